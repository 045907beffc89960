// The static host's view of the Linux kernel: what every architecture
// shares, and the architecture's own system call numbers, call primitive,
// file facts and time setting (host_static_kernel_ARCH.h).
#ifndef ZUPSFX_BASE_HOST_STATIC_KERNEL_H
#define ZUPSFX_BASE_HOST_STATIC_KERNEL_H

#include <stdint.h>

// What the host reads of a file's status, whatever the kernel's layout.
struct FileStatus {
    unsigned mode;
    int64_t modify_time;
    uint64_t device, inode;
};

enum { KERNEL_EINTR = 4, KERNEL_EEXIST = 17, KERNEL_ENOSYS = 38 };
enum { AT_NO_FOLLOW = 0x100, AT_EMPTY_PATH = 0x1000 };

#if defined(__x86_64__)
#include "base/host_static_kernel_x86_64.h"
#elif defined(__aarch64__)
#include "base/host_static_kernel_aarch64.h"
#elif defined(__i386__)
#include "base/host_static_kernel_i386.h"
#else
#error "The static host backend knows x86-64, aarch64 and i386 Linux only."
#endif

#if !defined(__aarch64__)
// aarch64 has renameat2 only (its own header).
static inline long kernel_rename(int folder, const char *from, const char *to) {
    return kernel_call4(SYS_RENAMEAT, folder, (long)from, folder, (long)to);
}
#endif

#if defined(__x86_64__) || defined(__aarch64__)
// 64-bit kernels: struct stat and timespec hold 64-bit times already.
static inline int kernel_stat(int dir, const char *path, int flags, FileStatus *facts) {
    KernelStat st;
    long result = kernel_call4(SYS_NEWFSTATAT, dir, (long)path, (long)&st, flags);
    facts->mode = st.mode;
    facts->modify_time = st.modify_time;
    facts->device = st.device;
    facts->inode = st.inode;
    return (int)result;
}

static inline long kernel_set_times(int handle, int64_t when, uint32_t nanoseconds) {
    long times[4] = {when, nanoseconds, when, nanoseconds};
    return kernel_call4(SYS_UTIMENSAT, handle, 0, (long)times, 0);
}

static inline int64_t kernel_seek(int handle, int64_t offset, int whence) {
    return kernel_call(SYS_LSEEK, handle, offset, whence);
}

static inline void kernel_reserve(int handle, long size) {
    enum { FALLOC_KEEP_SIZE = 1 };
    kernel_call4(SYS_FALLOCATE, handle, FALLOC_KEEP_SIZE, 0, size);
}
#endif

// Where a signal handler returns to: the architecture's signal return call.
extern "C" void kernel_signal_return();

// The process environment as the kernel laid it out; null-terminated.
extern "C" char **kernel_environment;

#endif
