// Internals of the compressor shared by its parsers: the level settings,
// the block gatherer that takes tokens and writes blocks, and the parsers.
#ifndef ZUPSFX_MAKER_LZ_PARSE_H
#define ZUPSFX_MAKER_LZ_PARSE_H

#include <atomic>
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
    void add(const Token &t);
    void remove(const Token &t);
    void add(const Stats &other);
};

// The frequencies of a chunk, only those not zero.
struct ChunkCounts {
    explicit ChunkCounts(const Stats &s);
    std::vector<std::pair<uint16_t, uint32_t>> symbols, slots;
    uint64_t extra_bits;
};

// Takes tokens in order and writes them as blocks, cut where new codes pay
// for themselves by estimate. Tokens come in chunks; a chunk joins the
// current block when one block is estimated cheaper than two. Tokens whose
// blocks are already chosen can be handed over with their cuts instead.
class BlockGatherer {
public:
    static constexpr size_t kChunkTokens = 512;

    // `progress`, when given, grows by the bytes each chunk of tokens covers.
    explicit BlockGatherer(BitWriter &out, std::atomic<uint64_t> *progress = nullptr);
    void add(const Token &t) {
        chunk_.push_back(t);
        chunk_stats_.add(t);
        if (chunk_.size() == kChunkTokens) take_chunk();
    }
    // Writes the tokens as the blocks that `bounds` (the token positions of
    // the block starts, and the end) give, blocks longer than
    // MAX_BLOCK_SYMBOLS split evenly and each cut then moved to its cheapest
    // place nearby.
    void add_blocks(const std::vector<Token> &tokens, std::vector<size_t> bounds);
    void finish();

private:
    void take_chunk();
    void flush_block();
    void count_progress(const std::vector<Token> &tokens);

    BitWriter &out_;
    std::atomic<uint64_t> *progress_;
    std::vector<Token> held_, block_, chunk_;   // held_: the last block closed, not yet written
    Stats held_stats_, block_stats_, chunk_stats_;
    double block_cost_ = 0;   // estimated bits of the current block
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

// Token positions of the block starts for a run of tokens, and its end.
std::vector<size_t> block_bounds(const std::vector<Token> &tokens);
// Moves each inner cut of `bounds` to its cheapest place nearby; no block
// grows beyond MAX_BLOCK_SYMBOLS tokens.
void refine_cuts(const std::vector<Token> &tokens, std::vector<size_t> &bounds);
// Cuts every block of `bounds` longer than MAX_BLOCK_SYMBOLS tokens into
// equal parts that fit: a parse made after the blocks were chosen can be
// longer than its block.
void split_long_blocks(std::vector<size_t> &bounds);

void lazy_parse(const uint8_t *data, size_t size, const LevelParams &params, BlockGatherer &out);
void optimal_parse(const uint8_t *data, size_t size, const LevelParams &params, BlockGatherer &out);

}  // namespace zup::lz

#endif
