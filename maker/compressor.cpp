// The compressor. First version: literals only, one planned block per
// 65,536 bytes.
#include "maker/compressor.h"

#include <algorithm>

#include "maker/block_writer.h"

namespace zup {

std::vector<uint8_t> compress(const uint8_t *data, size_t size, int level) {
    (void)level;
    BitWriter out;
    for (size_t start = 0; start < size; start += MAX_BLOCK_SYMBOLS) {
        size_t end = std::min(size, start + size_t(MAX_BLOCK_SYMBOLS));
        std::vector<Token> tokens;
        tokens.reserve(end - start);
        for (size_t i = start; i < end; i++) tokens.push_back(literal_token(data[i]));
        write_block(out, plan_block(std::move(tokens)));
    }
    return out.finish();
}

}  // namespace zup
