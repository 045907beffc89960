// The engine's decoder run on compressed data held in memory: the bytes go
// into a memory file that the archive stream reads, the output stage only
// computes the CRC (no output file), and a rejection, which ends a run of
// the engine, comes back here through the exit hook. Every thread has its
// own engine records, so checks run on several threads at once.
#include "maker/entry_check.h"

#include <csetjmp>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "archive/archive.h"
#include "base/host.h"
#include "base/run_state.h"
#include "expand/decoder.h"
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

// Expands `packed_size` compressed bytes from the stream as an entry of
// `size` bytes, the output only counted into the CRC; false when the engine
// rejected them. The decoder's records stay for the caller to read.
bool expand_in_engine(int fd, size_t packed_size, size_t size) {
    archive = ArchiveStream{};
    archive.handle = fd;
    header = BasicHeader{};
    header.pack_method = 1;
    header.compressed_size = int32_t(packed_size);
    header.original_size = int32_t(size);
    descrambler.active = false;
    output_sink.stream = -1;
    crc_register = 0xFFFFFFFF;
    history_use = HistoryUse{};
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
    return expanded;
}

// Runs expand_in_engine over the bytes, held in a memory file.
bool expand_bytes(const std::vector<uint8_t> &packed, size_t size) {
    crc_ready();
    int fd = ::memfd_create("zup-check", MFD_CLOEXEC);
    if (fd < 0) throw MakeError("cannot check the compressed data: no memory file");
    bool good = write_all(fd, packed.data(), packed.size()) && ::lseek(fd, 0, SEEK_SET) == 0;
    if (good) good = expand_in_engine(fd, packed.size(), size);
    ::close(fd);
    return good;
}

}  // namespace

bool decodes_to(const std::vector<uint8_t> &packed, const std::vector<uint8_t> &plain) {
    return expand_bytes(packed, plain.size()) && ~crc_register == crc32(plain);
}

bool part_decodes_to(const BitWriter &blocks, const uint8_t *history, const uint8_t *plain, size_t size) {
    // Eight zero bytes behind the blocks: the decoder reads ahead of what
    // it takes (at most 63 bits), and so never past what it is given.
    // Reading on beyond the blocks then shows as more bits taken.
    BitWriter padded = blocks;
    padded.put(0, 32);
    padded.put(0, 32);
    std::vector<uint8_t> packed = padded.finish();
    if (history) std::memcpy(expand_buffer, history, WINDOW_SIZE);
    if (!expand_bytes(packed, size) || crc_register != crc32(plain, size)) return false;   // both unfinished
    uint64_t bits_taken = uint64_t(stream_tell()) * 8 - uint64_t(bit_input.count);
    bool own_code = history ? !history_use.kept_code : !history_use.read;
    return block_symbols_left == 0 && bits_taken == blocks.bit_count() && own_code;
}

}  // namespace zup
