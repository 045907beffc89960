// Fuzz target over the compressor: whatever it is given, at any level, it
// must write data that the engine's decoder expands back to the input, in
// blocks the format can hold. Input layout:
//   byte 0     the level (1 to 9: the byte modulo 9, plus 1)
//   byte 1     even: the rest is the data; odd: the rest is a vocabulary,
//              its pieces cut at its first byte, from which 128 KB are drawn
//              at random (seeded by the rest): many short matches, and
//              blocks filled to their symbol limit
#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "maker/compressor.h"
#include "maker/entry_check.h"

namespace {

fuzz::Bytes grown(const uint8_t *data, size_t size) {
    std::vector<fuzz::Bytes> pieces(1);
    for (size_t i = 1; i < size; i++) {
        if (data[i] == data[0]) pieces.emplace_back();
        else pieces.back().push_back(data[i]);
    }
    uint32_t state = zup::crc32(fuzz::Bytes(data, data + size)) | 1;
    fuzz::Bytes plain;
    while (plain.size() < (128u << 10)) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        const fuzz::Bytes &piece = pieces[state % pieces.size()];
        plain.insert(plain.end(), piece.begin(), piece.end());
        if (piece.empty()) plain.push_back(uint8_t(state >> 24));
    }
    return plain;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::init_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    int level = data[0] % 9 + 1;
    fuzz::Bytes plain = data[1] & 1 ? grown(data + 2, size - 2) : fuzz::Bytes(data + 2, data + size);
    fuzz::Bytes packed = zup::compress(plain.data(), plain.size(), level);
    if (!zup::decodes_to(packed, plain)) std::abort();
    return 0;
}
