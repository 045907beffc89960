// The bit stream writer's joining and closing steps.
#include "maker/bit_writer.h"

namespace zup {

void BitWriter::append(const BitWriter &other) {
    // Each byte of the other stream goes out behind the fill_ bits still
    // held here; its own low fill_ bits are then held.
    size_t at = out_.size();
    out_.resize(at + other.out_.size());
    uint8_t *to = out_.data() + at;
    unsigned mask = (1u << fill_) - 1, held = unsigned(acc_) & mask;
    for (uint8_t byte : other.out_) {
        *to++ = uint8_t(held << (8 - fill_) | byte >> fill_);
        held = byte & mask;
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
