// Internals of the compressor shared by its parsers: the level settings,
// the choice of blocks and their writing, and the parsers.
#ifndef ZUPSFX_MAKER_LZ_PARSE_H
#define ZUPSFX_MAKER_LZ_PARSE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "maker/block_writer.h"

namespace zup::lz {

struct LevelParams {
    int good_length;   // lazy: a previous match this long shortens the next search
    int max_lazy;      // lazy: a previous match this long is taken at once
    int nice_length;   // a match this long ends the search
    int max_chain;     // chain links (lazy) or tree depth (optimal) per search
    int passes;        // optimal: parsing passes per segment; 0 selects the lazy parser
    bool thorough;     // blocks cut by a shortest path over a stretch, each parsed again
    bool priced;       // lazy: short matches must cost less than their literals
    bool second_look;  // lazy: a short match is also weighed against one two bytes on
};

// Frequencies of a run of tokens.
struct Stats {
    uint32_t symbols[SYMBOL_COUNT] = {};
    uint32_t slots[SLOT_COUNT] = {};
    uint64_t extra_bits = 0;
    void add(const Token &t) {
        symbols[t.symbol]++;
        if (t.symbol >= 256) {
            slots[t.slot]++;
            if (t.slot >= 2) extra_bits += t.slot - 1;
        }
    }
};

// The frequencies of a chunk, only those not zero.
struct ChunkCounts {
    explicit ChunkCounts(const Stats &s);
    std::vector<std::pair<uint16_t, uint32_t>> symbols, slots;
    uint64_t extra_bits;
};

// How many bytes a and b have in common from n on, at most limit.
inline unsigned common_length(const uint8_t *a, const uint8_t *b, unsigned n, unsigned limit) {
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + unsigned(__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) n++;
    return n;
}

inline int slot_of_offset(uint32_t offset) { return offset ? 32 - __builtin_clz(offset) : 0; }

// Token positions of the block starts for a run of tokens, and its end:
// the cheapest cut into blocks by estimated cost (bits, and the decoder's
// time for each block head) at multiples of `chunk_tokens`, each cut then
// moved to its cheapest place nearby.
std::vector<size_t> block_bounds(const std::vector<Token> &tokens, size_t chunk_tokens);
// Moves each inner cut of `bounds` to its cheapest place nearby; no block
// grows beyond MAX_BLOCK_SYMBOLS tokens.
void refine_cuts(const std::vector<Token> &tokens, std::vector<size_t> &bounds);
// Cuts every block of `bounds` longer than MAX_BLOCK_SYMBOLS tokens into
// equal parts that fit: a parse made after the blocks were chosen can be
// longer than its block.
void split_long_blocks(std::vector<size_t> &bounds);

// Writes the tokens as the blocks that `bounds` (the token positions of the
// block starts, and the end) give, blocks longer than MAX_BLOCK_SYMBOLS
// split evenly and each cut then moved to its cheapest place nearby; with
// `search_heads`, each block's symbol code is the one that also counts the
// bits of its head (plan_block).
void write_blocks(BitWriter &out, const std::vector<Token> &tokens, std::vector<size_t> bounds, bool search_heads);

// The parsers write blocks for data[first, size); the bytes before `first`
// are history that matches may reach into.
void lazy_parse(const uint8_t *data, size_t first, size_t size, const LevelParams &params, BitWriter &out);
void optimal_parse(const uint8_t *data, size_t first, size_t size, const LevelParams &params, BitWriter &out);

}  // namespace zup::lz

#endif
