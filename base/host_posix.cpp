// The host layer over POSIX and the C library: the dynamic build's backend.
#include "base/host.h"
#include "format/dos_stamp.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static char os_path_buffer[1024];
static volatile sig_atomic_t break_pending;
static int saved_stdout = -1;

// The engine's '\' separators become '/' for the OS.
static const char *os_path(const char *path) {
    unsigned i = 0;
    for (; path[i] && i < sizeof os_path_buffer - 1; i++)
        os_path_buffer[i] = path[i] == '\\' ? '/' : path[i];
    os_path_buffer[i] = 0;
    return os_path_buffer;
}

unsigned host_dos_version() { return 0x0500; }

int host_own_path(char *buf, int size, const char *argv0) {
    long n = readlink("/proc/self/exe", buf, size - 1);
    if (n <= 0) {
        if (!argv0) return -1;
        for (n = 0; argv0[n] && n < size - 1; n++) buf[n] = argv0[n];
    }
    buf[n] = 0;
    return 0;
}

static int open_file(const char *path, int flags) {
    int handle = open(os_path(path), flags | O_CLOEXEC, 0666);
    if (handle < 0) return -1;
    struct stat st;
    if (fstat(handle, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(handle);
        return -1;
    }
    return handle;
}

int host_open_read(const char *path) { return open_file(path, O_RDONLY); }
int host_open_update(const char *path) { return open_file(path, O_RDWR); }
// A file without write permission is read-only and cannot be replaced, as on
// DOS; also for a user whom POSIX would let through (root). A symbolic link
// at the path is never followed.
int host_create(const char *path) {
    struct stat st;
    if (lstat(os_path(path), &st) == 0 && !(st.st_mode & 0222)) return -1;
    return open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
}

long host_read(int handle, void *buf, long count) {
    long done = 0;
    while (done < count) {
        long n = read(handle, (char *)buf + done, count - done);
        if (n < 0 && errno == EINTR) continue;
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
        if (n <= 0) return done ? done : -1;
        done += n;
    }
    return done;
}

long host_seek(int handle, long offset, int whence) {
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

int host_get_stamp(int handle, uint32_t *stamp) {
    struct stat st;
    struct tm t;
    if (fstat(handle, &st) != 0 || !localtime_r(&st.st_mtime, &t)) return -1;
    *stamp = dos_stamp_pack(DosTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec});
    return 0;
}

int host_set_stamp(int handle, uint32_t stamp) {
    DosTime d = dos_stamp_unpack(stamp);
    struct tm t = {};
    t.tm_year = d.year - 1900;
    t.tm_mon = d.month - 1;
    t.tm_mday = d.day;
    t.tm_hour = d.hour;
    t.tm_min = d.minute;
    t.tm_sec = d.second;
    t.tm_isdst = -1;
    time_t when = mktime(&t);
    if (when == (time_t)-1) return -1;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    return futimens(handle, times) == 0 ? 0 : -1;
}

// A symbolic link, dangling or not, is something that exists.
int host_exists(const char *path) {
    struct stat st;
    return lstat(os_path(path), &st) == 0;
}

int host_find_first(const char *path, unsigned *attributes) {
    struct stat st;
    if (stat(os_path(path), &st) != 0) return -1;
    *attributes = S_ISDIR(st.st_mode) ? 0x10 : (st.st_mode & S_IWUSR ? 0x20 : 0x21);
    return 0;
}

int host_set_attributes(const char *path, unsigned attributes) {
    struct stat st;
    const char *p = os_path(path);
    if (stat(p, &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return 0;  // read-only is never applied to directories
    mode_t mode = st.st_mode & 07777;
    mode = attributes & 1 ? mode & ~(mode_t)0222 : mode | S_IWUSR;
    return chmod(p, mode) == 0 ? 0 : -1;
}

int host_make_directory(const char *path) { return mkdir(os_path(path), 0777) == 0 ? 0 : -1; }

void host_delete(const char *path) { unlink(os_path(path)); }

int host_is_link(const char *path) {
    struct stat st;
    return lstat(os_path(path), &st) == 0 && S_ISLNK(st.st_mode);
}

int host_make_link(const char *path, const char *target) {
    const char *p = os_path(path);
    struct stat st;
    if (lstat(p, &st) == 0 && !S_ISDIR(st.st_mode)) unlink(p);
    return symlink(target, p) == 0 ? 0 : -1;
}

int host_open_folder(const char *path) {
    return open(os_path(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int host_set_mode(int handle, unsigned mode) {
    mode_t mask = umask(0);
    umask(mask);
    return fchmod(handle, mode & 0777 & ~mask) == 0 ? 0 : -1;
}

int host_set_utc_time(int handle, int64_t seconds, uint32_t nanoseconds) {
    struct timespec times[2] = {{(time_t)seconds, (long)nanoseconds}, {(time_t)seconds, (long)nanoseconds}};
    return futimens(handle, times) == 0 ? 0 : -1;
}

int host_make_temp_folder(char *buf, int size) {
    const char *base = getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    const char *parts[2] = {base, "/zupsfx-XXXXXX"};
    int n = 0;
    for (const char *part : parts)
        for (; *part; part++)
            if (n < size - 2) buf[n++] = *part;
    buf[n] = 0;
    if (n == size - 2 || !mkdtemp(buf)) return -1;
    buf[n] = '/';
    buf[n + 1] = 0;
    return 0;
}

extern char **environ;

int host_run(const char *folder, const char *const *argv) {
    pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        if (folder[0] && chdir(os_path(folder)) != 0) _exit(127);
        execve(argv[0], (char *const *)argv, environ);
        _exit(127);
    }
    int status;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

unsigned host_stdin_info() {
    struct termios mode;
    if (!isatty(0)) return 0;
    if (tcgetattr(0, &mode) != 0) return 0xFFFF;
    return mode.c_lflag & ICANON ? 0x80 : 0xA0;
}

void host_console_status() {}

// Waits in short slices so that a break that arrives just before the read
// is still seen at once; a pending break returns -1 without reading.
long host_read_stdin(void *buf, long count) {
    struct pollfd input = {0, POLLIN, 0};
    while (!break_pending && poll(&input, 1, 100) == 0) {
    }
    if (break_pending) return -1;
    return read(0, buf, count);
}

int host_write_stdout(const void *buf, long count) { return host_write(1, buf, count) == count ? 0 : -1; }

void host_stdout_to_null() {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0) return;
    saved_stdout = dup(1);
    dup2(null, 1);
    close(null);
}

void host_stdout_restore() {
    if (saved_stdout < 0) return;
    dup2(saved_stdout, 1);
    close(saved_stdout);
    saved_stdout = -1;
}

static void record_break(int) { break_pending = 1; }

static void set_break_handler(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocking read returns so the break is seen
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void host_install_break() {
    break_pending = 0;
    set_break_handler(record_break);
}
void host_ignore_break() { set_break_handler(SIG_IGN); }
int host_break_pending() { return break_pending; }

// Fuzz builds do not pause: the pauses before the damage messages would
// only slow the fuzzer down.
void host_sleep_seconds(int seconds) {
#ifdef ZUPSFX_FUZZ
    seconds = 0;
#endif
    struct timespec left = {seconds, 0};
    while (!break_pending && nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void *host_alloc(unsigned size) { return malloc(size); }

static void (*exit_procedure)();

void host_at_exit(void (*procedure)()) { exit_procedure = procedure; }

#ifdef ZUPSFX_EXIT_HOOK
void (*host_exit_hook)(int code);
#endif

void host_exit(int code) {
    if (exit_procedure) exit_procedure();
#ifdef ZUPSFX_EXIT_HOOK
    if (host_exit_hook) host_exit_hook(code);
#endif
    _exit(code);
}
