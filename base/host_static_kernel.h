// The static host's view of the Linux kernel (x86-64): system call numbers,
// the one call primitive, and the environment handed over at start-up.
#ifndef ZUPSFX_DRIVER_HOST_STATIC_KERNEL_H
#define ZUPSFX_DRIVER_HOST_STATIC_KERNEL_H

#if !defined(__x86_64__)
#error "The static host backend is written for x86-64 Linux only."
#endif

enum {
    SYS_READ = 0,
    SYS_WRITE = 1,
    SYS_CLOSE = 3,
    SYS_POLL = 7,
    SYS_LSEEK = 8,
    SYS_RT_SIGACTION = 13,
    SYS_IOCTL = 16,
    SYS_NANOSLEEP = 35,
    SYS_CLONE = 56,
    SYS_EXECVE = 59,
    SYS_WAIT4 = 61,
    SYS_CHDIR = 80,
    SYS_FCHMOD = 91,
    SYS_UMASK = 95,
    SYS_EXIT_GROUP = 231,
    SYS_OPENAT = 257,
    SYS_MKDIRAT = 258,
    SYS_NEWFSTATAT = 262,
    SYS_UNLINKAT = 263,
    SYS_RENAMEAT = 264,
    SYS_SYMLINKAT = 266,
    SYS_READLINKAT = 267,
    SYS_UTIMENSAT = 280,
    SYS_FALLOCATE = 285,
    SYS_GETRANDOM = 318,
};

// Open flags whose values differ between architectures.
constexpr long OPEN_DIRECTORY = 0200000, OPEN_NO_FOLLOW = 0400000;

enum { KERNEL_EINTR = 4, KERNEL_EEXIST = 17 };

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

// Where a signal handler returns to: the rt_sigreturn call.
extern "C" void kernel_signal_return();

// The process environment as the kernel laid it out; null-terminated.
extern "C" char **kernel_environment;

#endif
