// The engine's decoder run on a compressed entry held in memory: the bytes
// go into a memory file that the archive stream reads, the output stage
// only computes the CRC (no output file), and a rejection, which ends a run
// of the engine, comes back here through the exit hook. Every thread has
// its own engine records, so checks run on several threads at once.
#include "maker/entry_check.h"

#include <csetjmp>
#include <sys/mman.h>
#include <unistd.h>

#include "archive/archive.h"
#include "base/host.h"
#include "base/run_state.h"
#include "expand/expand.h"
#include "maker/archive_writer.h"

namespace zup {

namespace {

thread_local std::jmp_buf rejected;

void back_to_check(int) { std::longjmp(rejected, 1); }
void no_console(const void *, long) {}

bool write_all(int fd, const uint8_t *data, size_t size) {
    while (size) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Expands the entry that the stream stands on; false when the engine
// rejected it.
bool expand_in_engine(int fd, const std::vector<uint8_t> &packed, const std::vector<uint8_t> &plain) {
    archive = ArchiveStream{};
    archive.handle = fd;
    header = BasicHeader{};
    header.pack_method = 1;
    header.compressed_size = int32_t(packed.size());
    header.original_size = int32_t(plain.size());
    descrambler.active = false;
    output_sink.stream = -1;
    crc_register = 0xFFFFFFFF;
    void (*saved_hook)(int) = host_exit_hook;
    void (*saved_console)(const void *, long) = host_stdout_hook;
    char saved_indicator = settings.switch_flags['I' - 'A'];
    settings.switch_flags['I' - 'A'] = 1;   // no progress figures
    host_exit_hook = back_to_check;
    host_stdout_hook = no_console;          // nor the rejection's message
    bool expanded = setjmp(rejected) == 0;
    if (expanded) expand_compressed();
    host_exit_hook = saved_hook;
    host_stdout_hook = saved_console;
    settings.switch_flags['I' - 'A'] = saved_indicator;
    archive.handle = -1;
    return expanded && ~crc_register == crc32(plain);
}

}  // namespace

bool decodes_to(const std::vector<uint8_t> &packed, const std::vector<uint8_t> &plain) {
    crc_ready();
    int fd = ::memfd_create("zup-check", MFD_CLOEXEC);
    if (fd < 0) throw MakeError("cannot check the compressed data: no memory file");
    bool good = write_all(fd, packed.data(), packed.size()) && ::lseek(fd, 0, SEEK_SET) == 0;
    if (good) good = expand_in_engine(fd, packed, plain);
    ::close(fd);
    return good;
}

}  // namespace zup
