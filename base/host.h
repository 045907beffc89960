// The host layer: every operation the engine needs from the operating
// system and the C library. The engine calls nothing else. Paths handed in
// use '\' as separator; the host turns them into '/' before the OS sees them.
// Every operation reports failure as a result and never ends the run,
// except host_exit, which is the one way out.
#ifndef ZUPSFX_DRIVER_HOST_H
#define ZUPSFX_DRIVER_HOST_H

#include <stdint.h>

#include "base/per_thread.h"

// Major version in the high byte, minor in the low byte (this host: 5.0).
unsigned host_dos_version();

// Fills buf with the path of the running executable; argv0 is the fallback
// when the host cannot tell. Returns 0 on success, -1 when no path is known.
int host_own_path(char *buf, int size, const char *argv0);

// Files. A handle is >= 0; -1 means failure.
int host_open_read(const char *path);      // "rb"; a directory cannot be opened
long host_read(int handle, void *buf, long count);         // 0 at end, -1 error
long host_write(int handle, const void *buf, long count);  // bytes written, -1 error
int64_t host_seek(int handle, int64_t offset, int whence);  // new position or -1
int host_close(int handle);
// Asks the file system for room for size bytes of a new file without
// changing the file's size (a hint: whole allocations write faster).
void host_reserve(int handle, long size);
enum { HOST_SEEK_SET = 0, HOST_SEEK_CUR = 1, HOST_SEEK_END = 2 };

// Folders and the files in them, named one at a time relative to an open
// folder handle (HOST_CWD: the current folder); no name holds a separator,
// but for host_open_folder. A link is never followed where a call does not
// say so. Folder handles are closed with host_close.
enum { HOST_CWD = -100, HOST_EXISTS = -2 };  // HOST_CWD: Linux's own value
enum { HOST_NOTHING, HOST_FILE, HOST_FOLDER, HOST_LINK, HOST_OTHER };
struct HostFileInfo {
    int kind;                // HOST_FILE: a regular file; HOST_OTHER: a FIFO, device or socket
    bool read_only;          // a file without write permission
    uint32_t stamp;          // a file's time of last change as a DOS local stamp; 0 for other kinds
    uint64_t device, inode;  // the same pair: the same file
};
// What `name` in `folder` is (kind HOST_NOTHING when it cannot be told);
// "" stands for the handle itself, which may be any open file.
void host_look_up(int folder, const char *name, HostFileInfo *info);
// A folder's handle. Only with follow_link may `path` be a path of several
// names (separators '\' or '/'): a target folder as the user typed it.
int host_open_folder(int folder, const char *path, bool follow_link);
int host_make_folder(int folder, const char *name);      // 0 ok, -1 failure
// A new regular file for writing, never an existing one nor through a link:
// the handle, HOST_EXISTS when the name is taken, -1 on another failure.
int host_create_new(int folder, const char *name);
// A symbolic link to `target` (any text) under a new name: 0, HOST_EXISTS
// when the name is taken, -1 on another failure.
int host_make_link(int folder, const char *name, const char *target);
int host_rename(int folder, const char *from, const char *to);  // 0 ok; replaces `to`, never its target
void host_remove(int folder, const char *name);

// Through the file's own handle: the time of last change from a DOS local
// stamp (time in the low 16 bits, date in the high 16 bits), and the DOS
// attributes (read-only clears the write permissions).
int host_set_stamp(int handle, uint32_t stamp);
int host_set_attributes(int handle, unsigned attributes);  // 0 ok, -1 failure

// 1 when the host's own rules refuse a relative name that the engine's
// rules let through (Windows: device names, ':', trailing dots), else 0.
int host_refuses_name(const char *name);
// 1 where this host makes symbolic links (POSIX), 0 where it does not.
int host_makes_links();

// Unix facts, through an open file's or folder's handle. The permission
// bits lose set-user-ID, set-group-ID and sticky, and the umask's bits.
int host_set_mode(int handle, unsigned mode);
int host_set_utc_time(int handle, int64_t seconds, uint32_t nanoseconds);

// Installers. A fresh folder (mode 0700) under $TMPDIR or /tmp; its path,
// ending in '/', is put in buf. 0 ok, -1 failure.
int host_make_temp_folder(char *buf, int size);
// Runs the program argv[0] (a full path) with argv in folder (the current
// one when empty), with this process's environment, and waits for it. Its
// exit code, 128 + the signal that ended it, or 127 when it could not run.
int host_run(const char *folder, const char *const *argv);

// Console. The device information word of standard input: bit 7 character
// device, bit 5 raw mode; all bits set when the request fails.
unsigned host_stdin_info();
void host_console_status();
long host_read_stdin(void *buf, long count);               // 0 at end, -1 error
int host_write_stdout(const void *buf, long count);
void host_stdout_to_null();
void host_stdout_restore();

// Breaks: SIGINT, SIGTERM and SIGHUP are recorded, never acted on in the
// handler; the engine asks host_break_pending at its safe points. Installing
// also ignores SIGXFSZ: a write past a file size limit fails like a full disk.
void host_install_break();
void host_ignore_break();
int host_break_pending();

void host_sleep_seconds(int seconds);
void *host_alloc(unsigned size);

// Registers the one procedure that runs at every exit, then ends the run.
void host_at_exit(void (*procedure)());
// C linkage: the static backends' entry code calls it by name.
extern "C" [[noreturn]] void host_exit(int code);

#ifdef ZUPSFX_EXIT_HOOK
// Test and fuzz builds of the engine library only: called by host_exit after
// the exit procedure, in place of ending the process; it must not return
// (it jumps back into the harness).
extern PER_THREAD void (*host_exit_hook)(int code);
#endif

#ifdef ZUPSFX_THREADS
// zup's build only: where set, the thread's console output goes to it
// instead of standard output (a thread testing an entry for the run on
// another thread collects the entry's lines).
extern PER_THREAD void (*host_stdout_hook)(const void *buf, long count);
// zup's build only: where set, called as a pause starts (that thread hands
// the lines it holds over, so that they show during the pause).
extern PER_THREAD void (*host_pause_hook)();
#endif

#endif
