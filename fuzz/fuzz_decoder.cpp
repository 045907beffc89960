// Fuzz target over the decoder alone: expand_entry on fuzzed header fields
// and compressed bytes, the stream standing on the data as a header read
// would leave it. Input layout:
//   byte 0     flags: 1 garbled, 2 text entry, 4 from another OS, 8 write to
//              a file (else test), 16 no progress figure, 32 stored
//              (method 0), 64 round trip (below)
//   byte 1     garble modifier (round trip: also the compression level)
//   bytes 2-4  original size, 18 bits (ten windows at most, to keep it fast)
//   byte 5     compressed size: 0 the data's length, else the length plus
//              the byte as a signed number (not below 0)
//   the rest   the entry's data
// The expansion must end with a verdict or one of its two fatal messages,
// and leave the stream behind the entry's data (when the file holds it all).
// Round trip: the rest is compressed by the maker and must expand to
// itself with the verdict OK.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "archive/archive.h"
#include "base/host.h"
#include "base/run_state.h"
#include "expand/expand.h"
#include "fuzz/fuzz_common.h"
#include "maker/compressor.h"

namespace {

constexpr size_t kHead = 6;
char password[16];

fuzz::MemFile &data_file() {
    static fuzz::MemFile file("fuzz-decoder.dat");
    return file;
}

fuzz::MemFile &out_file() {
    static fuzz::MemFile file("fuzz-decoder.out");
    return file;
}

void expand(void *) { expand_entry(); }

void set_switch(char letter, bool on) { settings.switch_flags[letter - 'A'] = on; }

// The header fields as load_header leaves them for an entry.
void set_header(uint8_t flags, uint8_t modifier, int32_t original, int32_t compressed) {
    header = BasicHeader{};
    std::strcpy(header.stored_name, "FUZZ.DAT");
    header.base_name = header.stored_name;
    header.garbled = flags & 1;
    header.garble_modifier = modifier;
    header.entry_type = flags & 2 ? 1 : 0;
    header.host_system = flags & 4 ? 2 : 0;
    header.pack_method = flags & 32 ? 0 : 1;
    header.original_size = original;
    header.compressed_size = compressed;
}

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// How the engine may stop an expansion: damaged code data, or a stored
// entry's data cut short by the end of the file.
bool stopped_properly(int code) {
    std::string out = fuzz::engine_output();
    return code == 1 && (ends_with(out, "\nBad file data\n") || ends_with(out, "\nCan't read file!  Damaged file?\n"));
}

// Runs expand_entry over `bytes`; returns the exit code (-1: it returned)
// and, when it returned, whether the verdict was OK.
int run_expand(const fuzz::Bytes &bytes, uint8_t flags, bool *ok) {
    data_file().assign(bytes.data(), bytes.size());
    out_file().assign(nullptr, 0);
    if (stream_open(data_file().path().c_str()) != 0) std::abort();
    set_switch('I', flags & 16);
    output_sink.stream = -1;
    if (flags & 8) output_sink.stream = dup(out_file().fd());
    uint64_t errors_before = error_count;
    int32_t size = header.compressed_size;
    int code = fuzz::call_engine(expand, nullptr);
    if (code >= 0 && !stopped_properly(code)) std::abort();
    if (code < 0) {
        if (header.compressed_size != 0) std::abort();
        if (size <= int32_t(bytes.size()) && stream_tell() != size) std::abort();
    }
    *ok = error_count == errors_before;
    if (output_sink.stream >= 0) host_close(output_sink.stream);
    output_sink.stream = -1;
    stream_close();
    return code;
}

void round_trip(const uint8_t *data, size_t size, uint8_t flags, uint8_t level) {
    fuzz::Bytes plain(data, data + size);
    fuzz::Bytes packed = zup::compress(plain.data(), plain.size(), level % 9 + 1);
    flags = uint8_t((flags & ~(2 | 4 | 32)) | 8);
    set_header(flags, level, int32_t(size), int32_t(packed.size()));
    header.data_crc = zup::crc32(plain);
    if (header.garbled) packed = zup::garble(packed, password, level);
    bool ok = false;
    if (run_expand(packed, flags, &ok) != -1 || !ok || out_file().contents() != plain) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::init_process();
    std::strcpy(password, fuzz::kPassword);
    settings.password = password;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kHead) return 0;
    uint8_t flags = data[0];
    if (flags & 64) {
        round_trip(data + kHead, size - kHead, flags, data[1]);
        return 0;
    }
    int32_t original = int32_t(data[2] | data[3] << 8 | (data[4] & 0x03) << 16);
    int32_t compressed = int32_t(size - kHead);
    if (data[5]) compressed += int8_t(data[5]);
    if (compressed < 0) compressed = 0;
    set_header(flags, data[1], original, compressed);
    header.data_crc = 0;
    bool ok;
    run_expand(fuzz::Bytes(data + kHead, data + size), flags, &ok);
    return 0;
}
