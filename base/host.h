// The host layer: every operation the engine needs from the operating
// system and the C library. The engine calls nothing else. Paths handed in
// use '\' as separator; the host turns them into '/' before the OS sees them.
// Every operation reports failure as a result and never ends the run,
// except host_exit, which is the one way out.
#ifndef ZUPSFX_DRIVER_HOST_H
#define ZUPSFX_DRIVER_HOST_H

#include <stdint.h>

// Major version in the high byte, minor in the low byte (this host: 5.0).
unsigned host_dos_version();

// Fills buf with the path of the running executable; argv0 is the fallback
// when the host cannot tell. Returns 0 on success, -1 when no path is known.
int host_own_path(char *buf, int size, const char *argv0);

// Files. A handle is >= 0; -1 means failure.
int host_open_read(const char *path);      // "rb"
int host_open_update(const char *path);    // "r+b"; a directory cannot be opened
int host_create(const char *path);         // "w"/"wb": created or emptied
long host_read(int handle, void *buf, long count);         // 0 at end, -1 error
long host_write(int handle, const void *buf, long count);  // bytes written, -1 error
long host_seek(int handle, long offset, int whence);       // new position or -1
int host_close(int handle);
// Asks the file system for room for size bytes of a new file without
// changing the file's size (a hint: whole allocations write faster).
void host_reserve(int handle, long size);
enum { HOST_SEEK_SET = 0, HOST_SEEK_CUR = 1, HOST_SEEK_END = 2 };

// File time of last change as a DOS local stamp (time in the low 16 bits,
// date in the high 16 bits), through an open handle.
int host_get_stamp(int handle, uint32_t *stamp);
int host_set_stamp(int handle, uint32_t stamp);

// Path attributes and directories.
int host_exists(const char *path);                         // 1 file or directory, 0 none
int host_find_first(const char *path, unsigned *attributes);  // 0 found (0x10: directory)
int host_set_attributes(const char *path, unsigned attributes);  // 0 ok, -1 failure
int host_make_directory(const char *path);                 // 0 ok, -1 failure
void host_delete(const char *path);

// Unix facts. None of these follows a symbolic link at the path's last
// component.
int host_is_link(const char *path);                        // 1 a symbolic link, 0 anything else or nothing
// Makes path a symbolic link to target; a file (or link) already there is
// removed first, a folder stays and fails the call. 0 ok, -1 failure.
int host_make_link(const char *path, const char *target);
int host_open_folder(const char *path);    // a folder, for its facts; -1 also for a link
// Permission bits of an open file or folder: set-user-ID, set-group-ID and
// sticky dropped, less the umask.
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
// handler; the engine asks host_break_pending at its safe points.
void host_install_break();
void host_ignore_break();
int host_break_pending();

void host_sleep_seconds(int seconds);
void *host_alloc(unsigned size);

// Registers the one procedure that runs at every exit, then ends the run.
void host_at_exit(void (*procedure)());
[[noreturn]] void host_exit(int code);

#ifdef ZUPSFX_EXIT_HOOK
// Test and fuzz builds of the engine library only: called by host_exit after
// the exit procedure, in place of ending the process; it must not return
// (it jumps back into the harness).
extern void (*host_exit_hook)(int code);
#endif

#endif
