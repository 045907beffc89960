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
    if (t.symbol >= 256) {
        slots[t.slot]++;
        if (t.slot >= 2) extra_bits += t.slot - 1;
    }
}

void Stats::add(const Stats &other) {
    for (int i = 0; i < SYMBOL_COUNT; i++) symbols[i] += other.symbols[i];
    for (int i = 0; i < SLOT_COUNT; i++) slots[i] += other.slots[i];
    extra_bits += other.extra_bits;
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

// Estimated bits of one code of a block: an ideal code for counts with this
// total, number of used symbols and sum of n log2 n, plus a rough price per
// used symbol for sending the code.
double code_bits(uint32_t total, int used, double sum, double table_bits_per_symbol) {
    if (used <= 1) return 10;
    return n_log_n(total) - sum + used * table_bits_per_symbol;
}

constexpr double kSymbolTableBits = 4.5, kSlotTableBits = 3.5, kBlockHeadBits = 80;

double code_bits(const uint32_t *freq, int n, double table_bits_per_symbol) {
    uint32_t total = 0;
    int used = 0;
    double sum = 0;
    for (int i = 0; i < n; i++)
        if (freq[i]) total += freq[i], used++, sum += n_log_n(freq[i]);
    return code_bits(total, used, sum, table_bits_per_symbol);
}

double block_cost(const Stats &s) {
    return kBlockHeadBits + code_bits(s.symbols, SYMBOL_COUNT, kSymbolTableBits) +
           code_bits(s.slots, SLOT_COUNT, kSlotTableBits) + double(s.extra_bits);
}

// block_cost of a run of chunks, grown one chunk at a time: only the
// symbols a chunk holds change the sums.
class RangeCost {
public:
    void add(const ChunkCounts &chunk) {
        for (auto [i, n] : chunk.symbols) symbols_.grow(i, n);
        for (auto [i, n] : chunk.slots) slots_.grow(i, n);
        extra_bits_ += chunk.extra_bits;
    }
    double cost() const {
        return kBlockHeadBits + symbols_.bits(kSymbolTableBits) + slots_.bits(kSlotTableBits) +
               double(extra_bits_);
    }

private:
    template <int N>
    struct Counts {
        uint32_t count[N] = {};
        uint32_t total = 0;
        int used = 0;
        double sum = 0;   // of n log2 n over the counts
        void grow(int i, uint32_t by) {
            sum += n_log_n(count[i] + by) - n_log_n(count[i]);
            used += count[i] == 0;
            total += by;
            count[i] += by;
        }
        double bits(double table_bits_per_symbol) const {
            return code_bits(total, used, sum, table_bits_per_symbol);
        }
    };

    Counts<SYMBOL_COUNT> symbols_;
    Counts<SLOT_COUNT> slots_;
    uint64_t extra_bits_ = 0;
};

}  // namespace

ChunkCounts::ChunkCounts(const Stats &s) : extra_bits(s.extra_bits) {
    for (int i = 0; i < SYMBOL_COUNT; i++)
        if (s.symbols[i]) symbols.push_back({uint16_t(i), s.symbols[i]});
    for (int i = 0; i < SLOT_COUNT; i++)
        if (s.slots[i]) slots.push_back({uint16_t(i), s.slots[i]});
}

BlockGatherer::BlockGatherer(BitWriter &out, bool thorough) : thorough_(thorough), out_(out) {
    block_.reserve(MAX_BLOCK_SYMBOLS);
    chunk_.reserve(kChunkTokens);
}

void BlockGatherer::finish() {
    if (!chunk_.empty()) take_chunk();
    if (thorough_) split_stretch();
    flush_block();
}

// Cheapest cut of the stretch into blocks at chunk boundaries, each block
// at most MAX_BLOCK_SYMBOLS tokens.
void BlockGatherer::split_stretch() {
    size_t n = stretch_chunks_.size();
    if (n == 0) return;
    constexpr size_t kMaxChunks = MAX_BLOCK_SYMBOLS / kChunkTokens;
    std::vector<double> best(n + 1, 0);
    std::vector<size_t> from(n + 1, 0);
    for (size_t end = 1; end <= n; end++) {
        RangeCost range;
        best[end] = -1;
        for (size_t start = end; start-- > 0 && end - start <= kMaxChunks;) {
            range.add(stretch_chunks_[start]);
            double cost = best[start] + range.cost();
            if (best[end] < 0 || cost < best[end]) best[end] = cost, from[end] = start;
        }
    }
    std::vector<size_t> cuts;
    for (size_t end = n; end > 0; end = from[end]) cuts.push_back(end);
    size_t first = 0;
    for (size_t k = cuts.size(); k-- > 0;) {
        size_t last = std::min(cuts[k] * kChunkTokens, stretch_.size());
        block_.assign(stretch_.begin() + first * kChunkTokens, stretch_.begin() + last);
        flush_block();
        first = cuts[k];
    }
    stretch_.clear();
    stretch_chunks_.clear();
}

void BlockGatherer::take_chunk() {
    if (thorough_) {
        stretch_.insert(stretch_.end(), chunk_.begin(), chunk_.end());
        stretch_chunks_.push_back(ChunkCounts(chunk_stats_));
        chunk_.clear();
        chunk_stats_ = Stats{};
        if (stretch_chunks_.size() == kStretchChunks) split_stretch();
        return;
    }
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
// searching deeper, parsing each stretch twice and cutting blocks thoroughly.
//   good, lazy, nice, chain or tree depth, passes, thorough
const lz::LevelParams kLevels[10] = {
    {0, 0, 0, 0, 0, false},       {4, 4, 8, 4, 0, false},      {4, 4, 16, 8, 0, false},
    {4, 4, 16, 16, 0, false},     {4, 6, 32, 32, 0, false},    {8, 16, 32, 32, 0, false},
    {8, 16, 64, 64, 0, false},    {8, 16, 128, 128, 0, false}, {0, 0, 64, 16, 1, false},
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
    lz::BlockGatherer blocks(out, params.thorough);
    if (params.passes == 0)
        lz::lazy_parse(data, size, params, blocks);
    else
        lz::optimal_parse(data, size, params, blocks);
    blocks.finish();
    return out.finish();
}

}  // namespace zup
