// Fuzz target over the envelope check. Input layout:
//   byte 0     mode: even checks the file as given, odd seals it first
//   check:     bytes 1-2 the envelope position (little-endian), the rest
//              the file. verify_envelope must return 0, 1 or 2, put the
//              stream back after a complete check, and keep the text ended.
//   seal:      byte 1 the text length (at most 76), byte 2 where to damage
//              the file, then the text, the rest the file. The maker's
//              envelope over the file must verify and give back the text;
//              with one byte of the file changed it must not.
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "envelope/envelope.h"
#include "fuzz/fuzz_common.h"
#include "maker/seal.h"

namespace {

fuzz::MemFile &file() {
    static fuzz::MemFile memory("fuzz-envelope.exe");
    return memory;
}

struct Check {
    uint32_t position;
    char text[SIGNATURE_BUFFER_SIZE];
    int result;
};

void verify(void *context) {
    Check *check = static_cast<Check *>(context);
    check->result = verify_envelope(check->position, check->text);
}

// Whether the check gets past the record's place at the end of the file and
// its CRC (and so puts the stream back).
bool complete_check(const fuzz::Bytes &bytes, uint32_t position) {
    if (uint64_t(position) + ENVELOPE_SIZE != bytes.size()) return false;
    const uint8_t *record = bytes.data() + position, *stored = record + 116;
    uint32_t crc = stored[0] | stored[1] << 8 | stored[2] << 16 | uint32_t(stored[3]) << 24;
    return zup::crc32(record, 116) == crc;
}

// Verifies the file at `position`, the stream standing at `start`.
int check_file(const fuzz::Bytes &bytes, uint32_t position, long start, char *text_out) {
    file().assign(bytes.data(), bytes.size());
    if (stream_open(file().path().c_str()) != 0) std::abort();
    stream_seek(start);
    Check check{position, {}, -1};
    if (fuzz::call_engine(verify, &check) != -1) std::abort();  // it never ends the run
    if (check.result < 0 || check.result > 2) std::abort();
    if (complete_check(bytes, position) && stream_tell() != start) std::abort();
    for (int i = SIGNATURE_TEXT_SIZE; i < SIGNATURE_BUFFER_SIZE; i++)
        if (check.text[i]) std::abort();
    if (text_out) std::memcpy(text_out, check.text, sizeof check.text);
    stream_close();
    return check.result;
}

void seal_and_check(const uint8_t *data, size_t size) {
    size_t length = data[1] % (SIGNATURE_TEXT_SIZE + 1);
    if (size < 3 + length) return;
    std::string text(reinterpret_cast<const char *>(data + 3), length);
    fuzz::Bytes sealed(data + 3 + length, data + size);
    size_t position = sealed.size();
    fuzz::Bytes envelope = zup::make_envelope(sealed, text);
    sealed.insert(sealed.end(), envelope.begin(), envelope.end());
    char got[SIGNATURE_BUFFER_SIZE];
    if (check_file(sealed, uint32_t(position), long(position / 2), got) != 0) std::abort();
    if (std::strncmp(got, text.c_str(), SIGNATURE_TEXT_SIZE) != 0) std::abort();
    if (position == 0) return;
    sealed[data[2] * position / 256] ^= 0x5A;
    if (check_file(sealed, uint32_t(position), 0, nullptr) == 0) std::abort();
    envelope_valid = false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::init_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    if (data[0] & 1) {
        seal_and_check(data, size);
        return 0;
    }
    fuzz::Bytes bytes(data + 3, data + size);
    uint32_t position = data[1] | data[2] << 8;
    check_file(bytes, position, long(bytes.size() / 3), nullptr);
    envelope_valid = false;
    return 0;
}
