// i386 Linux: system call numbers, the call primitive, the status layout and
// the time setting of the static host. Times are 64-bit end to end: statx
// and utimensat_time64 where the kernel has them (4.11 and 5.1), else the
// older calls, which refuse what their 32-bit times cannot hold.

enum {
    SYS_READ = 3,
    SYS_WRITE = 4,
    SYS_CLOSE = 6,
    SYS_EXECVE = 11,
    SYS_CHDIR = 12,
    SYS_IOCTL = 54,
    SYS_UMASK = 60,
    SYS_FCHMOD = 94,
    SYS_WAIT4 = 114,
    SYS_CLONE = 120,
    SYS_LLSEEK = 140,
    SYS_NANOSLEEP = 162,
    SYS_RT_SIGACTION = 174,
    SYS_EXIT_GROUP = 252,
    SYS_OPENAT = 295,
    SYS_MKDIRAT = 296,
    SYS_FSTATAT64 = 300,
    SYS_UNLINKAT = 301,
    SYS_RENAMEAT = 302,
    SYS_SYMLINKAT = 304,
    SYS_READLINKAT = 305,
    SYS_PPOLL = 309,
    SYS_UTIMENSAT = 320,
    SYS_GETRANDOM = 355,
    SYS_STATX = 383,
    SYS_UTIMENSAT_TIME64 = 412,
};

constexpr long OPEN_LARGE_FILE = 0100000, OPEN_DIRECTORY = 0200000, OPEN_NO_FOLLOW = 0400000;  // large: files past 2 GB

// One system call through int 0x80: number in eax, arguments in ebx, ecx,
// edx, esi (and edi); a result below 0 is the negated error number.
static inline long kernel_call(long number, long a, long b = 0, long c = 0) {
    long result;
    asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
    return result;
}

static inline long kernel_call4(long number, long a, long b, long c, long d) {
    long result;
    asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d) : "memory");
    return result;
}

static inline long kernel_call5(long number, long a, long b, long c, long d, long e) {
    long result;
    asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e) : "memory");
    return result;
}

// struct statx, of which the host reads the mode, the change time and the
// file's identity, and the older struct stat64 (32-bit times) of kernels
// before 4.11.
struct KernelStatx {
    uint32_t mask, block_size;
    uint64_t attributes;
    uint32_t links, user, group;
    uint16_t mode, padding;
    uint64_t inode, size, blocks, attributes_mask;
    struct {
        int64_t seconds;
        uint32_t nanoseconds;
        int32_t reserved;
    } access, birth, status, modify;
    uint32_t special_major, special_minor, device_major, device_minor;
    uint32_t rest[28];
};

struct KernelStat64 {
    uint64_t device;
    unsigned char unused[8];
    unsigned mode;
    unsigned char unused2[44];
    unsigned access_time, access_nanoseconds, modify_time;
    unsigned char unused3[12];
    uint64_t inode;
};

static inline int kernel_stat(int dir, const char *path, int flags, FileStatus *facts) {
    enum { STATX_BASIC = 0x7ff };
    union {
        KernelStatx x;
        KernelStat64 old;
    } st;
    long result = kernel_call5(SYS_STATX, dir, (long)path, flags, STATX_BASIC, (long)&st.x);
    if (result != -KERNEL_ENOSYS) {
        facts->mode = st.x.mode;
        facts->modify_time = st.x.modify.seconds;
        facts->device = (uint64_t)st.x.device_major << 32 | st.x.device_minor;
        facts->inode = st.x.inode;
        return (int)result;
    }
    result = kernel_call4(SYS_FSTATAT64, dir, (long)path, (long)&st.old, flags);
    facts->mode = st.old.mode;
    facts->modify_time = (int32_t)st.old.modify_time;
    facts->device = st.old.device;
    facts->inode = st.old.inode;
    return (int)result;
}

static inline long kernel_set_times(int handle, int64_t when, uint32_t nanoseconds) {
    int64_t times[4] = {when, nanoseconds, when, nanoseconds};
    long result = kernel_call4(SYS_UTIMENSAT_TIME64, handle, 0, (long)times, 0);
    if (result != -KERNEL_ENOSYS) return result;
    if (when != (int32_t)when) return -1;
    long old_times[4] = {(long)when, (long)nanoseconds, (long)when, (long)nanoseconds};
    return kernel_call4(SYS_UTIMENSAT, handle, 0, (long)old_times, 0);
}

// Positions past 2 GB: _llseek takes the offset in two words and puts the
// new position in a 64-bit word.
static inline int64_t kernel_seek(int handle, int64_t offset, int whence) {
    int64_t position;
    long result = kernel_call5(SYS_LLSEEK, handle, (long)(offset >> 32), (long)offset, (long)&position, whence);
    return result < 0 ? result : position;
}

// fallocate takes six words here (64-bit offsets in pairs); the room is only
// a hint, so this host does without it.
static inline void kernel_reserve(int, long) {}
