// The host layer over POSIX and the C library: the dynamic build's backend.
#include "base/host.h"
#include "base/host_environment.h"
#include "base/per_thread.h"
#include "format/dos_stamp.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>  // renameat
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// Maps the engine's file, folder, console, process and signal requests onto POSIX calls and turns
// their failures into plain results. Paths of several names pass through os_path into this
// per-thread buffer, while single names go to the OS unchanged, relative to a folder handle.
// Signal handlers only set a flag, which the console read and the pause poll and the engine
// queries. The run ends through host_exit, which first calls the procedure the thread registered.
static PER_THREAD char os_path_buffer[1024];
// Set by the break handler on whichever thread takes the signal, read by
// every thread (zup tests on several): a lock-free atomic, which a handler may use.
static int break_pending;
// Relaxed order is enough, because the flag announces no other data that a reader would go on to
// use.
static int break_seen() { return __atomic_load_n(&break_pending, __ATOMIC_RELAXED); }
static int saved_stdout = -1;

// The engine's '\' separators become '/' for the OS.
static const char *os_path(const char *path) {
    unsigned i = 0;
    for (; path[i] && i < sizeof os_path_buffer - 1; i++)
        os_path_buffer[i] = path[i] == '\\' ? '/' : path[i];
    os_path_buffer[i] = 0;
    // The result lasts until the same thread's next os_path call, so callers hand it straight to
    // the system call.
    return os_path_buffer;
}

unsigned host_dos_version() { return 0x0500; }

int host_own_path(char *buf, int size, const char *argv0) {
    // readlink writes no terminating NUL; size - 1 keeps a byte for the one added below.
    long n = readlink("/proc/self/exe", buf, size - 1);
    if (n <= 0) {
        if (!argv0) return -1;
        for (n = 0; argv0[n] && n < size - 1; n++) buf[n] = argv0[n];
    }
    buf[n] = 0;
    return 0;
}

// An open file's facts: "" with AT_EMPTY_PATH names the handle itself
// (fstat's work, one C library function fewer).
static int facts_of(int handle, struct stat *st) { return fstatat(handle, "", st, AT_EMPTY_PATH); }

// A directory cannot be opened as a file.
int host_open_read(const char *path) {
    int handle = openat(AT_FDCWD, os_path(path), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // Opening a directory with O_RDONLY succeeds, so the type has to be checked on the open
    // handle.
    if (handle >= 0 && (facts_of(handle, &st) != 0 || S_ISDIR(st.st_mode))) {
        close(handle);
        return -1;
    }
    return handle;
}

long host_read(int handle, void *buf, long count) {
    long done = 0;
    while (done < count) {
        long n = read(handle, (char *)buf + done, count - done);
        // The break handlers are installed without restart, so a signal can interrupt a read that
        // must then be repeated.
        if (n < 0 && errno == EINTR) continue;
        // An error after some bytes shows as a short count: 100 bytes and then a failure return
        // 100, and -1 means nothing was read.
        if (n < 0) return done ? done : -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

long host_write(int handle, const void *buf, long count) {
    long done = 0;
    while (done < count) {
        long n = write(handle, (const char *)buf + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes also stops the loop, which would otherwise never advance.
        if (n <= 0) return done ? done : -1;
        done += n;
    }
    return done;
}

int64_t host_seek(int handle, int64_t offset, int whence) {
    return lseek(handle, offset, whence == HOST_SEEK_SET ? SEEK_SET : whence == HOST_SEEK_CUR ? SEEK_CUR : SEEK_END);
}

int host_close(int handle) { return close(handle); }

void host_reserve(int handle, long size) {
#if defined(__linux__)
    fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, size);
#else
    (void)handle, (void)size;
#endif
}

static int at(int folder) { return folder == HOST_CWD ? AT_FDCWD : folder; }

static uint32_t dos_stamp(time_t when) {
    struct tm t;
    if (!localtime_r(&when, &t)) return 0;
    // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    return dos_stamp_pack(DosTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec});
}

void host_look_up(int folder, const char *name, HostFileInfo *info) {
    struct stat st;
    *info = {};
    // On failure the cleared record stands, and its kind 0 is HOST_NOTHING. AT_EMPTY_PATH is what
    // lets an empty name mean the handle itself.
    if (fstatat(at(folder), name, &st, AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH) != 0) return;
    info->kind = S_ISREG(st.st_mode) ? HOST_FILE
                 : S_ISDIR(st.st_mode) ? HOST_FOLDER
                 : S_ISLNK(st.st_mode) ? HOST_LINK
                                       : HOST_OTHER;
    if (info->kind == HOST_FILE) {
        // Read-only means that no write bit is set for owner, group or others: 0444 is, 0644 is
        // not.
        info->read_only = !(st.st_mode & 0222);
        info->stamp = dos_stamp(st.st_mtime);
    }
    info->device = st.st_dev;
    info->inode = st.st_ino;
}

int host_open_folder(int folder, const char *path, bool follow_link) {
    // O_DIRECTORY makes the open fail on anything but a folder. O_NOFOLLOW guards only the last
    // name of a path, which is enough for a single name.
    return openat(at(folder), os_path(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
}

int host_make_folder(int folder, const char *name) { return mkdirat(at(folder), name, 0777) == 0 ? 0 : -1; }

int host_create_new(int folder, const char *name) {
    // O_CREAT with O_EXCL makes the check and the creation one step, so an existing file or link
    // gives EEXIST and is never opened.
    int handle = openat(at(folder), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return handle >= 0 ? handle : errno == EEXIST ? HOST_EXISTS : -1;
}

int host_make_link(int folder, const char *name, const char *target) {
    if (symlinkat(target, at(folder), name) == 0) return 0;
    return errno == EEXIST ? HOST_EXISTS : -1;
}

int host_rename(int folder, const char *from, const char *to) {
    return renameat(at(folder), from, at(folder), to) == 0 ? 0 : -1;
}

// With flags 0 files and links are removed but folders are not, and a failure goes unreported.
void host_remove(int folder, const char *name) { unlinkat(at(folder), name, 0); }

int host_set_stamp(int handle, uint32_t stamp) {
    DosTime d = dos_stamp_unpack(stamp);
    struct tm t = {};
    t.tm_year = d.year - 1900;
    t.tm_mon = d.month - 1;
    t.tm_mday = d.day;
    t.tm_hour = d.hour;
    t.tm_min = d.minute;
    t.tm_sec = d.second;
    // -1 lets mktime work out whether daylight saving time applied at that local time.
    t.tm_isdst = -1;
    // mktime carries fields that are out of range: a stored month of 15 becomes March of the next
    // year.
    time_t when = mktime(&t);
    if (when == (time_t)-1) return -1;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    return futimens(handle, times) == 0 ? 0 : -1;
}

int host_refuses_name(const char *) { return 0; }
int host_makes_links() { return 1; }

int host_set_attributes(int handle, unsigned attributes) {
    struct stat st;
    if (facts_of(handle, &st) != 0) return -1;
    mode_t mode = st.st_mode & 07777;
    // Bit 0 takes away every write permission, so 0644 becomes 0444; without it only the owner's
    // is added, so 0444 becomes 0644.
    mode = attributes & 1 ? mode & ~(mode_t)0222 : mode | S_IWUSR;
    return fchmod(handle, mode) == 0 ? 0 : -1;
}

int host_set_mode(int handle, unsigned mode) {
    // The umask can be read only by setting it, so it is put back at once. Mode 04775 under mask
    // 022 then ends as 0755.
    mode_t mask = umask(0);
    umask(mask);
    return fchmod(handle, mode & 0777 & ~mask) == 0 ? 0 : -1;
}

int host_set_utc_time(int handle, int64_t seconds, uint32_t nanoseconds) {
    struct timespec times[2] = {{(time_t)seconds, (long)nanoseconds}, {(time_t)seconds, (long)nanoseconds}};
    // futimens refuses nanoseconds above 999,999,999 that are not its special values, and that
    // comes back as -1.
    return futimens(handle, times) == 0 ? 0 : -1;
}

extern char **environ;

int host_make_temp_folder(char *buf, int size) {
    const char *base = environment_value(environ, "TMPDIR");
    if (!base || !*base) base = "/tmp";
    const char *parts[2] = {base, "/zupsfx-XXXXXX"};
    int n = 0;
    for (const char *part : parts)
        for (; *part; part++)
            if (n < size - 2) buf[n++] = *part;
    buf[n] = 0;
    // The copy stops at size - 2 to leave room for '/' and the NUL, and reaching that limit counts
    // as a cut path. "/tmp" gives 18 characters, so size 20 fails and 21 is enough. mkdtemp fills
    // in the X's in place.
    if (n == size - 2 || !mkdtemp(buf)) return -1;
    buf[n] = '/';
    buf[n + 1] = 0;
    return 0;
}

int host_run(const char *folder, const char *const *argv) {
    pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        // The child leaves by _exit so that the parent's exit procedure does not run a second
        // time; 127 reports a folder or program that could not be used.
        if (folder[0] && chdir(os_path(folder)) != 0) _exit(127);
        execve(argv[0], (char *const *)argv, environ);
        _exit(127);
    }
    int status;
    // A break signal interrupts the wait, which is resumed so that the child's status is still
    // collected.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return 127;
    // A child ended by signal 15 gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

unsigned host_stdin_info() {
    struct termios mode;
    if (tcgetattr(0, &mode) != 0) return 0;  // no terminal
    // A terminal in line mode gives 0x80; without line mode it gives 0xA0, the two bits on which
    // read_console_line refuses input. Piped input returned 0 above and is accepted.
    return mode.c_lflag & ICANON ? 0x80 : 0xA0;
}

void host_console_status() {}

// Waits in short slices so that a break that arrives just before the read
// is still seen at once; a pending break returns -1 without reading.
long host_read_stdin(void *buf, long count) {
    struct pollfd input = {0, POLLIN, 0};
    // poll returns 0 only when its 100 ms slice runs out; input, end of input or an interrupting
    // signal leaves the loop, and the break flag is checked again before the read.
    while (!break_seen() && poll(&input, 1, 100) == 0) {
    }
    if (break_seen()) return -1;
    return read(0, buf, count);
}

#ifdef ZUPSFX_THREADS
PER_THREAD void (*host_stdout_hook)(const void *buf, long count);
PER_THREAD void (*host_pause_hook)();
#endif

int host_write_stdout(const void *buf, long count) {
#ifdef ZUPSFX_THREADS
    if (host_stdout_hook) {
        host_stdout_hook(buf, count);
        return 0;
    }
#endif
    return host_write(1, buf, count) == count ? 0 : -1;
}

void host_stdout_to_null() {
    int null = openat(AT_FDCWD, "/dev/null", O_WRONLY);
    if (null < 0) return;
    saved_stdout = dup(1);
    dup2(null, 1);
    close(null);
}

void host_stdout_restore() {
    // -1 means that there is no saved output to put back, so a repeated call does nothing.
    if (saved_stdout < 0) return;
    dup2(saved_stdout, 1);
    close(saved_stdout);
    saved_stdout = -1;
}

static void record_break(int) { __atomic_store_n(&break_pending, 1, __ATOMIC_RELAXED); }

// The action starts all zero: an empty mask (on Linux the set of no
// signals is all zero bits), so none is blocked during the handler, and
// no restart, so that a blocking read returns and the break is seen.
static void set_handler(int number, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigaction(number, &action, nullptr);
}

static void set_break_handler(void (*handler)(int)) {
    set_handler(SIGINT, handler);
    set_handler(SIGTERM, handler);
    set_handler(SIGHUP, handler);
}

void host_install_break() {
    // Cleared before the handlers go in, so that a break they record is not wiped out.
    __atomic_store_n(&break_pending, 0, __ATOMIC_RELAXED);
    set_break_handler(record_break);
    set_handler(SIGXFSZ, SIG_IGN);
}
// Later signals are dropped, but a break already recorded stays pending.
void host_ignore_break() { set_break_handler(SIG_IGN); }
int host_break_pending() { return break_seen(); }

// Fuzz builds do not pause: the pauses before the damage messages would
// only slow the fuzzer down.
void host_sleep_seconds(int seconds) {
#ifdef ZUPSFX_FUZZ
    seconds = 0;
#endif
#ifdef ZUPSFX_THREADS
    if (host_pause_hook) host_pause_hook();
#endif
    // In tenths of a second, so that a break ends the pause at once.
    for (int tenth = 0; tenth < seconds * 10 && !break_seen(); tenth++) poll(nullptr, 0, 100);
}

void *host_alloc(unsigned size) { return malloc(size); }

static PER_THREAD void (*exit_procedure)();

// One procedure is kept for each thread; a later registration replaces the earlier one.
void host_at_exit(void (*procedure)()) { exit_procedure = procedure; }

#ifdef ZUPSFX_EXIT_HOOK
PER_THREAD void (*host_exit_hook)(int code);
#endif

void host_exit(int code) {
    if (exit_procedure) exit_procedure();
#ifdef ZUPSFX_EXIT_HOOK
    if (host_exit_hook) host_exit_hook(code);
#endif
    // _exit skips atexit handlers and the flushing of stdio buffers, so final work belongs in the
    // registered procedure.
    _exit(code);
}
