// aarch64 Linux: system call numbers (the generic table: only the *at forms
// and ppoll), the call primitive, and the status layout of the static host.

enum {
    SYS_FALLOCATE = 47,
    SYS_OPENAT = 56,
    SYS_CLOSE = 57,
    SYS_LSEEK = 62,
    SYS_READ = 63,
    SYS_WRITE = 64,
    SYS_PPOLL = 73,
    SYS_READLINKAT = 78,
    SYS_NEWFSTATAT = 79,
    SYS_UTIMENSAT = 88,
    SYS_EXIT_GROUP = 94,
    SYS_NANOSLEEP = 101,
    SYS_RT_SIGACTION = 134,
    SYS_IOCTL = 29,
    SYS_MKDIRAT = 34,
    SYS_UNLINKAT = 35,
    SYS_SYMLINKAT = 36,
    SYS_CHDIR = 49,
    SYS_FCHMOD = 52,
    SYS_UMASK = 166,
    SYS_CLONE = 220,
    SYS_EXECVE = 221,
    SYS_WAIT4 = 260,
    SYS_RENAMEAT2 = 276,
    SYS_GETRANDOM = 278,
};

// Large files are implied on 64-bit kernels; the folder and link flags are
// this architecture's own.
constexpr long OPEN_LARGE_FILE = 0, OPEN_DIRECTORY = 040000, OPEN_NO_FOLLOW = 0100000;

// One system call: number in x8, arguments from x0, result in x0 (below 0:
// the negated error number).
static inline long kernel_call4(long number, long a, long b, long c, long d) {
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
}

static inline long kernel_call(long number, long a, long b = 0, long c = 0) {
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
    return x0;
}

// renameat2 without flags: the renameat of the other architectures.
static inline long kernel_rename(int folder, const char *from, const char *to) {
    register long x8 asm("x8") = SYS_RENAMEAT2;
    register long x0 asm("x0") = folder;
    register long x1 asm("x1") = (long)from;
    register long x2 asm("x2") = folder;
    register long x3 asm("x3") = (long)to;
    register long x4 asm("x4") = 0;
    asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
    return x0;
}

// The kernel's generic struct stat (aarch64).
struct KernelStat {
    unsigned long device, inode;
    unsigned mode, links, user, group;
    unsigned long special, padding;
    long size;
    int block_size, padding2;
    long blocks;
    long access_time, access_nanoseconds, modify_time, modify_nanoseconds, status_time, status_nanoseconds;
    unsigned unused[2];
};
