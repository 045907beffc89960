// The bit stream writer's joining and closing steps.
#include "maker/bit_writer.h"

#include <cstring>

namespace zup {

namespace {

uint64_t load_big_endian(const uint8_t *p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return __builtin_bswap64(word);
}

void store_big_endian(uint8_t *p, uint64_t word) {
    word = __builtin_bswap64(word);
    std::memcpy(p, &word, 8);
}

}  // namespace

void BitWriter::append(const BitWriter &other) {
    // Each byte of the other stream goes out behind the fill_ bits still
    // held here; its own low fill_ bits are then held. Eight bytes at a
    // time while they last, then byte by byte.
    size_t at = out_.size(), n = other.out_.size();
    out_.resize(at + n);
    const uint8_t *from = other.out_.data();
    uint8_t *to = out_.data() + at;
    uint64_t held = acc_ & ((uint64_t(1) << fill_) - 1);
    size_t i = 0;
    if (fill_ == 0) {
        if (n) std::memcpy(to, from, n);
        i = n;
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t word = load_big_endian(from + i);
        store_big_endian(to + i, held << (64 - fill_) | word >> fill_);
        held = word & ((uint64_t(1) << fill_) - 1);
    }
    for (; i < n; i++) {
        to[i] = uint8_t(held << (8 - fill_) | from[i] >> fill_);
        held = from[i] & ((1u << fill_) - 1);
    }
    acc_ = held;
    put(uint32_t(other.acc_), other.fill_);
}

std::vector<uint8_t> BitWriter::finish() {
    if (fill_ > 0) put(0, 8 - fill_);
    acc_ = 0;
    return std::move(out_);
}

}  // namespace zup
