// x86-64 Linux: system call numbers, the call primitive and the status
// layout of the static host.

enum {
    SYS_READ = 0,
    SYS_WRITE = 1,
    SYS_CLOSE = 3,
    SYS_LSEEK = 8,
    SYS_RT_SIGACTION = 13,
    SYS_IOCTL = 16,
    SYS_NANOSLEEP = 35,
    SYS_EXIT_GROUP = 231,
    SYS_OPENAT = 257,
    SYS_MKDIRAT = 258,
    SYS_NEWFSTATAT = 262,
    SYS_UNLINKAT = 263,
    SYS_READLINKAT = 267,
    SYS_RENAMEAT = 264,
    SYS_PPOLL = 271,
    SYS_UTIMENSAT = 280,
    SYS_FALLOCATE = 285,
    SYS_CLONE = 56,
    SYS_EXECVE = 59,
    SYS_WAIT4 = 61,
    SYS_CHDIR = 80,
    SYS_FCHMOD = 91,
    SYS_UMASK = 95,
    SYS_SYMLINKAT = 266,
    SYS_GETRANDOM = 318,
};

constexpr long OPEN_LARGE_FILE = 0, OPEN_DIRECTORY = 0200000, OPEN_NO_FOLLOW = 0400000;

// One system call; a result below 0 is the negated error number. Inline, so
// that each call site loads its arguments straight into the registers; the
// fourth argument's register is set only by the calls that take one.
static inline long kernel_call(long number, long a, long b = 0, long c = 0) {
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c)
                 : "rcx", "r11", "memory");
    return result;
}

static inline long kernel_call4(long number, long a, long b, long c, long d) {
    register long r10 asm("r10") = d;
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                 : "rcx", "r11", "memory");
    return result;
}

// The kernel's struct stat on x86-64.
struct KernelStat {
    unsigned long device, inode, links;
    unsigned mode, user, group, padding;
    unsigned long special;
    long size, block_size, blocks;
    long access_time, access_nanoseconds, modify_time, modify_nanoseconds, status_time, status_nanoseconds;
    long unused[3];
};
