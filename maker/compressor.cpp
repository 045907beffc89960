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

// n log2 n for the counts a block can hold (at most 65,536 tokens).
double n_log_n(uint32_t n) {
    static const std::vector<float> table = [] {
        std::vector<float> t(MAX_BLOCK_SYMBOLS + 1, 0.0f);
        for (uint32_t i = 2; i <= uint32_t(MAX_BLOCK_SYMBOLS); i++) t[i] = float(i * std::log2(double(i)));
        return t;
    }();
    return n < table.size() ? table[n] : n * std::log2(double(n));
}

// Bits of an ideal code for the frequencies plus a rough price for sending it.
double code_cost(const uint32_t *freq, int n, double per_symbol_table_bits) {
    uint32_t total = 0;
    int used = 0;
    double sum = 0;
    for (int i = 0; i < n; i++)
        if (freq[i]) total += freq[i], used++, sum += n_log_n(freq[i]);
    if (used <= 1) return 10;
    return n_log_n(total) - sum + used * per_symbol_table_bits;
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
    double chunk_cost = block_cost(chunk_stats_);
    bool merge = false;
    if (!block_.empty() && block_.size() + chunk_.size() <= size_t(MAX_BLOCK_SYMBOLS)) {
        Stats merged = block_stats_;
        merged.add(chunk_stats_);
        double merged_cost = block_cost(merged);
        merge = merged_cost <= block_cost_ + chunk_cost;
        if (merge) chunk_cost = merged_cost;
    }
    if (!merge) flush_block();
    block_.insert(block_.end(), chunk_.begin(), chunk_.end());
    block_stats_.add(chunk_stats_);
    block_cost_ = chunk_cost;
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
// level rises; 8 and 9 take the near-optimal parse over a binary tree, 9
// searching deeper and parsing each stretch twice.
//   good, lazy, nice, chain or tree depth, passes
const lz::LevelParams kLevels[10] = {
    {0, 0, 0, 0, 0},       {4, 4, 8, 4, 0},      {4, 4, 16, 8, 0},     {4, 4, 16, 16, 0},
    {4, 6, 32, 32, 0},     {8, 16, 32, 32, 0},   {8, 16, 64, 64, 0},   {8, 16, 128, 128, 0},
    {0, 0, 64, 16, 1},     {0, 0, 256, 64, 2},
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
