// The bit stream writer's closing step.
#include "maker/bit_writer.h"

namespace zup {

std::vector<uint8_t> BitWriter::finish() {
    if (fill_ > 0) put(0, 8 - fill_);
    acc_ = 0;
    return std::move(out_);
}

}  // namespace zup
