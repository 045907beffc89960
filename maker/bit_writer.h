// A bit stream writer: values go out most significant bit first, bytes in
// order, as the engine's bit input reads them.
#ifndef ZUPSFX_MAKER_BIT_WRITER_H
#define ZUPSFX_MAKER_BIT_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zup {

class BitWriter {
public:
    // Appends the low n bits of value (n from 0 to 32), the highest first.
    void put(uint32_t value, int n) {
        if (n <= 0) return;
        acc_ = (acc_ << n) | (uint64_t(value) & ((uint64_t(1) << n) - 1));
        fill_ += n;
        while (fill_ >= 8) {
            fill_ -= 8;
            out_.push_back(uint8_t(acc_ >> fill_));
        }
    }
    size_t bit_count() const { return out_.size() * 8 + fill_; }
    // Appends every bit the other writer holds, unpadded.
    void append(const BitWriter &other);
    // Pads the last byte with zero bits and hands over the bytes.
    std::vector<uint8_t> finish();
    std::vector<uint8_t> &bytes() { return out_; }

private:
    std::vector<uint8_t> out_;
    uint64_t acc_ = 0;
    int fill_ = 0;
};

}  // namespace zup

#endif
