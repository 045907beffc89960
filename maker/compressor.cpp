// The compressor: a parser turns the data into tokens (literals and
// matches within the 26,624-byte window), the block gatherer chooses block
// boundaries by estimated cost and writes each block with its own codes.
#include "maker/compressor.h"

#include <algorithm>
#include <cmath>

#include "maker/lz_parse.h"

namespace zup {

namespace lz {

void Stats::add(const Token &t) {
    symbols[t.symbol]++;
    count++;
    if (t.symbol >= 256) {
        slots[t.slot]++;
        if (t.slot >= 2) extra_bits += t.slot - 1;
    }
}

void Stats::add(const Stats &other) {
    for (int i = 0; i < SYMBOL_COUNT; i++) symbols[i] += other.symbols[i];
    for (int i = 0; i < SLOT_COUNT; i++) slots[i] += other.slots[i];
    extra_bits += other.extra_bits;
    count += other.count;
}

namespace {

// Bits of an ideal code for the frequencies plus a rough price for sending it.
double code_cost(const uint32_t *freq, int n, double per_symbol_table_bits) {
    uint64_t total = 0;
    int used = 0;
    for (int i = 0; i < n; i++) total += freq[i], used += freq[i] != 0;
    if (used <= 1) return 10;
    double bits = 0, log_total = std::log2(double(total));
    for (int i = 0; i < n; i++)
        if (freq[i]) bits += freq[i] * (log_total - std::log2(double(freq[i])));
    return bits + used * per_symbol_table_bits;
}

double block_cost(const Stats &s) {
    return 80 + code_cost(s.symbols, SYMBOL_COUNT, 4.5) + code_cost(s.slots, SLOT_COUNT, 3.5) +
           double(s.extra_bits);
}

}  // namespace

BlockGatherer::BlockGatherer(BitWriter &out) : out_(out) {
    block_.reserve(MAX_BLOCK_SYMBOLS);
    chunk_.reserve(kChunkTokens);
}

void BlockGatherer::finish() {
    if (!chunk_.empty()) take_chunk();
    flush_block();
}

void BlockGatherer::take_chunk() {
    if (!block_.empty()) {
        bool merge = false;
        if (block_.size() + chunk_.size() <= size_t(MAX_BLOCK_SYMBOLS)) {
            Stats merged = block_stats_;
            merged.add(chunk_stats_);
            merge = block_cost(merged) <= block_cost(block_stats_) + block_cost(chunk_stats_);
        }
        if (!merge) flush_block();
    }
    block_.insert(block_.end(), chunk_.begin(), chunk_.end());
    block_stats_.add(chunk_stats_);
    chunk_.clear();
    chunk_stats_ = Stats{};
}

void BlockGatherer::flush_block() {
    if (block_.empty()) return;
    write_block(out_, plan_block(block_));
    block_.clear();
    block_stats_ = Stats{};
}

}  // namespace lz

namespace {

// Levels 1 to 7 parse lazily over hash chains, searching further as the
// level rises; 8 and 9 take the near-optimal parse, over hash chains and
// over a binary tree with a second pass.
//   good, lazy, nice, chain or depth, passes, tree
const lz::LevelParams kLevels[10] = {
    {0, 0, 0, 0, 0, false},        {4, 4, 8, 4, 0, false},     {4, 4, 16, 8, 0, false},
    {4, 4, 16, 16, 0, false},      {4, 6, 32, 32, 0, false},   {8, 16, 32, 32, 0, false},
    {8, 16, 64, 64, 0, false},     {8, 16, 128, 128, 0, false}, {0, 0, 64, 16, 1, false},
    {0, 0, 256, 64, 2, true},
};

}  // namespace

int method_for_level(int level) {
    level = std::clamp(level, 1, 9);
    return level >= 8 ? 1 : level >= 4 ? 2 : 3;
}

std::vector<uint8_t> compress(const uint8_t *data, size_t size, int level) {
    if (size == 0) return {};
    lz::LevelParams params = kLevels[std::clamp(level, 1, 9)];
    BitWriter out;
    out.bytes().reserve(size / 2 + 64);
    lz::BlockGatherer blocks(out);
    if (params.passes == 0)
        lz::lazy_parse(data, size, params, blocks);
    else
        lz::optimal_parse(data, size, params, blocks);
    blocks.finish();
    return out.finish();
}

}  // namespace zup
