// The host layer over the Linux kernel's system calls alone: the static
// stub's backend. No C library: local time comes from host_static_time.
#include "base/host.h"
#include "base/host_environment.h"
#include "base/host_static_kernel.h"
#include "base/host_static_time.h"
#include "base/run_state.h"
#include "base/text.h"

struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
};

enum {
    OPEN_READ = 0, OPEN_WRITE = 1, OPEN_CREATE = 0100, OPEN_EXCLUSIVE = 0200,
    MODE_TYPE = 0170000, MODE_DIRECTORY = 0040000, MODE_REGULAR = 0100000, MODE_LINK = 0120000,
    TCGETS = 0x5401, ICANON = 2, SA_RESTORER = 0x04000000, SIGNAL_FILE_SIZE = 25, SIGCHLD = 17,
};

char **kernel_environment;
static char os_path_buffer[1024];
static volatile int break_pending;
static bool stdout_muted;
static bool zone_ready;
static void (*exit_procedure)();

// The engine's '\' separators become '/' for the OS.
static long os_path(const char *path) {
    unsigned i = 0;
    for (; path[i] && i < sizeof os_path_buffer - 1; i++)
        os_path_buffer[i] = path[i] == '\\' ? '/' : path[i];
    os_path_buffer[i] = 0;
    return (long)os_path_buffer;
}

// "" names the folder handle itself; links are followed only with flags 0.
static int stat_at(int folder, const char *name, FileStatus *st, int flags) {
    return kernel_stat(folder, name, flags, st);
}

static const char *environment_value(const char *name) { return environment_value(kernel_environment, name); }

unsigned host_dos_version() { return 0x0500; }

// A name without '/' is looked for along PATH, as the shell found it.
static bool search_path(char *buf, int size, const char *name) {
    const char *dirs = environment_value("PATH");
    while (dirs && *dirs) {
        int n = 0;
        for (; *dirs && *dirs != ':'; dirs++)
            if (n < size) buf[n++] = *dirs;
        if (*dirs) dirs++;
        if (n == 0) buf[n++] = '.';
        if (buf[n - 1] != '/' && n < size) buf[n++] = '/';
        // Passed over when the name does not fit behind the folder.
        if (n == size || name[append_text(buf, n, size, name) - n]) continue;
        FileStatus st;
        if (stat_at(HOST_CWD, buf, &st, 0) == 0 && (st.mode & MODE_TYPE) == MODE_REGULAR && st.mode & 0111) return true;
    }
    return false;
}

int host_own_path(char *buf, int size, const char *argv0) {
    long n = kernel_call4(SYS_READLINKAT, HOST_CWD, (long)"/proc/self/exe", (long)buf, size - 1);
    if (n > 0) {
        buf[n] = 0;
        return 0;
    }
    if (!argv0) return -1;
    const char *c = argv0;
    while (*c && *c != '/') c++;
    if (!*c && search_path(buf, size, argv0)) return 0;
    append_text(buf, 0, size, argv0);
    return 0;
}

// A directory cannot be opened as a file.
int host_open_read(const char *path) {
    int handle = (int)kernel_call4(SYS_OPENAT, HOST_CWD, os_path(path), OPEN_READ | OPEN_LARGE_FILE, 0);
    FileStatus st;
    if (handle >= 0 && (stat_at(handle, "", &st, AT_EMPTY_PATH) != 0 || (st.mode & MODE_TYPE) == MODE_DIRECTORY)) {
        host_close(handle);
        return -1;
    }
    return handle < 0 ? -1 : handle;
}

// Whole transfers: partial reads and writes are continued, interruptions retried.
static long transfer(long number, int handle, char *buf, long count) {
    long done = 0;
    while (done < count) {
        long n = kernel_call(number, handle, (long)(buf + done), count - done);
        if (n == -KERNEL_EINTR) continue;
        if (n < 0 || (n == 0 && number == SYS_WRITE)) return done ? done : -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

long host_read(int handle, void *buf, long count) { return transfer(SYS_READ, handle, (char *)buf, count); }
long host_write(int handle, const void *buf, long count) { return transfer(SYS_WRITE, handle, (char *)buf, count); }

void host_reserve(int handle, long size) { kernel_reserve(handle, size); }

int64_t host_seek(int handle, int64_t offset, int whence) {
    int64_t position = kernel_seek(handle, offset, whence);
    return position < 0 ? -1 : position;
}

int host_close(int handle) { return kernel_call(SYS_CLOSE, handle) == 0 ? 0 : -1; }

static void load_zone_once() {
    if (zone_ready) return;
    zone_ready = true;
    zone_load(environment_value("TZ"));
}

void host_look_up(int folder, const char *name, HostFileInfo *info) {
    FileStatus st;
    *info = {};
    if (stat_at(folder, name, &st, AT_NO_FOLLOW | AT_EMPTY_PATH) != 0) return;
    // The kind by the mode's type, its top four bits: 4 a folder, 8 a
    // regular file, 10 a link; the rest are devices, FIFOs and sockets.
    static const uint8_t kinds[16] = {HOST_OTHER, HOST_OTHER,  HOST_OTHER, HOST_OTHER, HOST_FOLDER, HOST_OTHER,
                                      HOST_OTHER, HOST_OTHER,  HOST_FILE,  HOST_OTHER, HOST_LINK,   HOST_OTHER,
                                      HOST_OTHER, HOST_OTHER,  HOST_OTHER, HOST_OTHER};
    info->kind = kinds[(st.mode & MODE_TYPE) >> 12];
    if (info->kind == HOST_FILE) {
        info->read_only = !(st.mode & 0222);
        load_zone_once();
        info->stamp = dos_stamp_from_utc(st.modify_time);
    }
    info->device = st.device;
    info->inode = st.inode;
}

int host_open_folder(int folder, const char *path, bool follow_link) {
    long flags = OPEN_READ | OPEN_DIRECTORY | (follow_link ? 0 : OPEN_NO_FOLLOW);
    long handle = kernel_call4(SYS_OPENAT, folder, os_path(path), flags, 0);
    return handle < 0 ? -1 : (int)handle;
}

int host_make_folder(int folder, const char *name) {
    return kernel_call(SYS_MKDIRAT, folder, (long)name, 0777) == 0 ? 0 : -1;
}

// A new name's result: the call's own when it worked, HOST_EXISTS when the
// name is taken, else -1.
static int made_new(long result) { return result >= 0 ? (int)result : result == -KERNEL_EEXIST ? HOST_EXISTS : -1; }

int host_create_new(int folder, const char *name) {
    long flags = OPEN_WRITE | OPEN_CREATE | OPEN_EXCLUSIVE | OPEN_NO_FOLLOW | OPEN_LARGE_FILE;
    return made_new(kernel_call4(SYS_OPENAT, folder, (long)name, flags, 0666));
}

int host_rename(int folder, const char *from, const char *to) {
    return kernel_rename(folder, from, to) == 0 ? 0 : -1;
}

int host_refuses_name(const char *) { return 0; }
int host_makes_links() { return 1; }

int host_make_link(int folder, const char *name, const char *target) {
    return made_new(kernel_call(SYS_SYMLINKAT, (long)target, folder, (long)name));
}

void host_remove(int folder, const char *name) { kernel_call(SYS_UNLINKAT, folder, (long)name, 0); }

int host_set_stamp(int handle, uint32_t stamp) {
    load_zone_once();
    return kernel_set_times(handle, utc_from_dos_stamp(stamp), 0) == 0 ? 0 : -1;
}

int host_set_attributes(int handle, unsigned attributes) {
    FileStatus st;
    if (stat_at(handle, "", &st, AT_EMPTY_PATH) != 0) return -1;
    unsigned mode = st.mode & 07777;
    mode = attributes & 1 ? mode & ~0222u : mode | 0200;
    return kernel_call(SYS_FCHMOD, handle, mode) == 0 ? 0 : -1;
}

int host_set_mode(int handle, unsigned mode) {
    unsigned mask = (unsigned)kernel_call(SYS_UMASK, 0);
    kernel_call(SYS_UMASK, mask);
    return kernel_call(SYS_FCHMOD, handle, mode & 0777 & ~mask) == 0 ? 0 : -1;
}

int host_set_utc_time(int handle, int64_t seconds, uint32_t nanoseconds) {
    return kernel_set_times(handle, seconds, nanoseconds) == 0 ? 0 : -1;
}

// The name's last six characters come from the kernel's random source.
int host_make_temp_folder(char *buf, int size) {
    const char *base = environment_value("TMPDIR");
    int n = append_text(buf, 0, size - 1, base && *base ? base : "/tmp");
    n = append_text(buf, n, size - 1, "/zupsfx-XXXXXX");
    unsigned char random[6];
    if (n == size - 2 || kernel_call(SYS_GETRANDOM, (long)random, sizeof random, 0) != sizeof random) return -1;
    for (int i = 0; i < 6; i++) {
        int r = random[i] % 36;  // a letter or a digit
        buf[n - 6 + i] = (char)(r < 26 ? 'a' + r : '0' + r - 26);
    }
    if (kernel_call(SYS_MKDIRAT, HOST_CWD, (long)buf, 0700) != 0) return -1;
    append_text(buf, n, size, "/");
    return 0;
}

// clone with SIGCHLD alone is fork, which aarch64 has only in this form.
int host_run(const char *folder, const char *const *argv) {
    long child = kernel_call(SYS_CLONE, SIGCHLD, 0);
    if (child < 0) return 127;
    if (child == 0) {
        if (folder[0] && kernel_call(SYS_CHDIR, os_path(folder)) != 0) kernel_call(SYS_EXIT_GROUP, 127);
        kernel_call(SYS_EXECVE, (long)argv[0], (long)argv, (long)kernel_environment);
        for (;;) kernel_call(SYS_EXIT_GROUP, 127);
    }
    int status;
    long waited;
    while ((waited = kernel_call4(SYS_WAIT4, child, (long)&status, 0, 0)) == -KERNEL_EINTR) {
    }
    if (waited < 0) return 127;
    return (status & 0x7F) == 0 ? status >> 8 & 0xFF : 128 + (status & 0x7F);
}

// The kernel's terminal settings (struct termios), as TCGETS fills them.
struct KernelTermios {
    unsigned input_modes, output_modes, control_modes, local_modes;
    unsigned char line_discipline, control_characters[19];
};

unsigned host_stdin_info() {
    KernelTermios terminal;
    if (kernel_call(SYS_IOCTL, 0, TCGETS, (long)&terminal) != 0) return 0;
    return terminal.local_modes & ICANON ? 0x80 : 0xA0;
}

void host_console_status() {}

// Waits in short slices so that a break that arrives just before the read
// is still seen at once; a pending break returns -1 without reading.
long host_read_stdin(void *buf, long count) {
    struct {
        int fd;
        short events, revents;
    } input = {0, 1, 0};  // POLLIN
    long slice[2];
    do {
        slice[0] = 0, slice[1] = 100000000;  // 100 ms; ppoll counts it down
    } while (!break_pending && kernel_call4(SYS_PPOLL, (long)&input, 1, (long)slice, 0) == 0);
    if (break_pending) return -1;
    long n = kernel_call(SYS_READ, 0, (long)buf, count);
    return n < 0 ? -1 : n;
}

// With q and y the output is dropped here: the same as the null device,
// and it needs no /dev in a bare root.
int host_write_stdout(const void *buf, long count) {
    if (stdout_muted) return 0;
    return host_write(1, buf, count) == count ? 0 : -1;
}

void host_stdout_to_null() { stdout_muted = true; }
void host_stdout_restore() { stdout_muted = false; }

static void record_break(int) { break_pending = 1; }

// No restart: a blocking read returns, so that the break is seen.
static void set_handler(int signal, void (*handler)(int)) {
    KernelSigaction action = {handler, SA_RESTORER, kernel_signal_return, 0};
    kernel_call4(SYS_RT_SIGACTION, signal, (long)&action, 0, sizeof action.mask);
}

static void (*const ignore_signal)(int) = (void (*)(int))1;  // SIG_IGN

static void set_break_handler(void (*handler)(int)) {
    static const char signals[] = {2, 15, 1};  // SIGINT, SIGTERM, SIGHUP
    for (char signal : signals) set_handler(signal, handler);
}

// The stub installs the handler once, at the start of its one run.
void host_install_break() {
    set_break_handler(record_break);
    set_handler(SIGNAL_FILE_SIZE, ignore_signal);
}
void host_ignore_break() { set_break_handler(ignore_signal); }
int host_break_pending() { return break_pending; }

void host_sleep_seconds(int seconds) {
    long left[2] = {seconds, 0};
    while (!break_pending && kernel_call(SYS_NANOSLEEP, (long)left, (long)left) == -KERNEL_EINTR) {
    }
}

void host_at_exit(void (*procedure)()) { exit_procedure = procedure; }

void host_exit(int code) {
    if (exit_procedure) exit_procedure();
    for (;;) kernel_call(SYS_EXIT_GROUP, code);
}
