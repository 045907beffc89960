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

void Stats::remove(const Token &t) {
    symbols[t.symbol]--;
    if (t.symbol >= 256) {
        slots[t.slot]--;
        if (t.slot >= 2) extra_bits -= t.slot - 1;
    }
}

void Stats::add(const Stats &other) {
    for (int i = 0; i < SYMBOL_COUNT; i++) symbols[i] += other.symbols[i];
    for (int i = 0; i < SLOT_COUNT; i++) slots[i] += other.slots[i];
    extra_bits += other.extra_bits;
}

namespace {

// n log2 n for the counts a block can hold (at most 65,536 tokens).
const std::vector<float> n_log_n_table = [] {
    std::vector<float> t(MAX_BLOCK_SYMBOLS + 1, 0.0f);
    for (uint32_t i = 2; i <= uint32_t(MAX_BLOCK_SYMBOLS); i++) t[i] = float(i * std::log2(double(i)));
    return t;
}();

inline double n_log_n(uint32_t n) {
    return n <= uint32_t(MAX_BLOCK_SYMBOLS) ? n_log_n_table[n] : n * std::log2(double(n));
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

// block_cost of a run of tokens, kept up to date as chunks or single
// tokens join or leave it: only the symbols that change touch the sums.
class RangeCost {
public:
    RangeCost() = default;
    explicit RangeCost(const Stats &s) {
        for (int i = 0; i < SYMBOL_COUNT; i++)
            if (s.symbols[i]) symbols_.grow(i, int32_t(s.symbols[i]));
        for (int i = 0; i < SLOT_COUNT; i++)
            if (s.slots[i]) slots_.grow(i, int32_t(s.slots[i]));
        extra_bits_ = int64_t(s.extra_bits);
    }
    void add(const ChunkCounts &chunk) {
        for (auto [i, n] : chunk.symbols) symbols_.grow(i, int32_t(n));
        for (auto [i, n] : chunk.slots) slots_.grow(i, int32_t(n));
        extra_bits_ += int64_t(chunk.extra_bits);
    }
    // Adds (by 1) or removes (by -1) one token.
    void change(const Token &t, int by) {
        symbols_.grow(t.symbol, by);
        if (t.symbol < 256) return;
        slots_.grow(t.slot, by);
        if (t.slot >= 2) extra_bits_ += by * (t.slot - 1);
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
        void grow(int i, int32_t by) {
            uint32_t after = count[i] + by;
            sum += n_log_n(after) - n_log_n(count[i]);
            used += (after != 0) - (count[i] != 0);
            total += by;
            count[i] = after;
        }
        double bits(double table_bits_per_symbol) const {
            return code_bits(total, used, sum, table_bits_per_symbol);
        }
    };

    Counts<SYMBOL_COUNT> symbols_;
    Counts<SLOT_COUNT> slots_;
    int64_t extra_bits_ = 0;
};

// Moves the cut between the blocks [first, cut) and [cut, last) to the
// cheapest place within kReach tokens, in steps of kStep tokens. The
// frequencies of the two blocks are counted, or taken from `left_stats` and
// `right_stats` when given.
size_t refine_cut(const std::vector<Token> &tokens, size_t first, size_t cut, size_t last,
                  const Stats *left_stats = nullptr, const Stats *right_stats = nullptr) {
    constexpr size_t kReach = 512, kStep = 16;
    size_t low = std::max({first + 1, cut > kReach ? cut - kReach : 0,
                           last - std::min<size_t>(last, MAX_BLOCK_SYMBOLS)});
    size_t high = std::min({last - 1, cut + kReach, first + MAX_BLOCK_SYMBOLS});
    if (low >= high) return cut;
    RangeCost left, right;
    if (left_stats) {
        left = RangeCost(*left_stats);
        right = RangeCost(*right_stats);
        for (size_t i = low; i < cut; i++) left.change(tokens[i], -1), right.change(tokens[i], 1);
    } else {
        for (size_t i = first; i < low; i++) left.change(tokens[i], 1);
        for (size_t i = low; i < last; i++) right.change(tokens[i], 1);
    }
    size_t best = cut;
    double best_cost = -1;
    for (size_t p = low; p <= high; p++) {
        if ((p - low) % kStep == 0 || p == cut) {
            double c = left.cost() + right.cost();
            if (best_cost < 0 || c < best_cost) best_cost = c, best = p;
        }
        if (p < high) left.change(tokens[p], 1), right.change(tokens[p], -1);
    }
    return best;
}

}  // namespace

ChunkCounts::ChunkCounts(const Stats &s) : extra_bits(s.extra_bits) {
    for (int i = 0; i < SYMBOL_COUNT; i++)
        if (s.symbols[i]) symbols.push_back({uint16_t(i), s.symbols[i]});
    for (int i = 0; i < SLOT_COUNT; i++)
        if (s.slots[i]) slots.push_back({uint16_t(i), s.slots[i]});
}

BlockGatherer::BlockGatherer(BitWriter &out, std::atomic<uint64_t> *progress) : out_(out), progress_(progress) {
    block_.reserve(MAX_BLOCK_SYMBOLS);
    chunk_.reserve(kChunkTokens);
}

void BlockGatherer::finish() {
    if (!chunk_.empty()) take_chunk();
    flush_block();
    if (!held_.empty()) write_block(out_, plan_block(std::move(held_)));
    held_.clear();
}

void refine_cuts(const std::vector<Token> &tokens, std::vector<size_t> &bounds) {
    for (size_t k = 1; k + 1 < bounds.size(); k++)
        bounds[k] = refine_cut(tokens, bounds[k - 1], bounds[k], bounds[k + 1]);
}

void split_long_blocks(std::vector<size_t> &bounds) {
    std::vector<size_t> fitting{bounds.front()};
    for (size_t k = 1; k < bounds.size(); k++) {
        size_t first = bounds[k - 1], length = bounds[k] - first;
        size_t parts = (length + MAX_BLOCK_SYMBOLS - 1) / MAX_BLOCK_SYMBOLS;
        for (size_t part = 1; part <= parts; part++) fitting.push_back(first + length * part / parts);
    }
    bounds.swap(fitting);
}

void BlockGatherer::add_blocks(const std::vector<Token> &tokens, std::vector<size_t> bounds) {
    count_progress(tokens);
    finish();
    split_long_blocks(bounds);
    refine_cuts(tokens, bounds);
    for (size_t k = 1; k < bounds.size(); k++)
        write_block(out_, plan_block(std::vector<Token>(tokens.begin() + bounds[k - 1], tokens.begin() + bounds[k])));
}

// Cheapest cut into blocks at chunk boundaries, each block at most
// MAX_BLOCK_SYMBOLS tokens, then each cut moved to its cheapest place nearby.
std::vector<size_t> block_bounds(const std::vector<Token> &tokens) {
    std::vector<ChunkCounts> chunks;
    for (size_t i = 0; i < tokens.size(); i += BlockGatherer::kChunkTokens) {
        Stats s;
        size_t end = std::min(tokens.size(), i + BlockGatherer::kChunkTokens);
        for (size_t j = i; j < end; j++) s.add(tokens[j]);
        chunks.push_back(ChunkCounts(s));
    }
    size_t n = chunks.size();
    constexpr size_t kMaxChunks = MAX_BLOCK_SYMBOLS / BlockGatherer::kChunkTokens;
    std::vector<double> best(n + 1, 0);
    std::vector<size_t> from(n + 1, 0);
    for (size_t end = 1; end <= n; end++) {
        RangeCost range;
        best[end] = -1;
        for (size_t start = end; start-- > 0 && end - start <= kMaxChunks;) {
            range.add(chunks[start]);
            double cost = best[start] + range.cost();
            if (best[end] < 0 || cost < best[end]) best[end] = cost, from[end] = start;
        }
    }
    std::vector<size_t> bounds;   // token positions of the block starts, and the end
    for (size_t end = n; end > 0; end = from[end])
        bounds.push_back(std::min(end * BlockGatherer::kChunkTokens, tokens.size()));
    bounds.push_back(0);
    std::reverse(bounds.begin(), bounds.end());
    refine_cuts(tokens, bounds);
    return bounds;
}

void BlockGatherer::count_progress(const std::vector<Token> &tokens) {
    if (!progress_) return;
    uint64_t bytes = 0;
    for (const Token &t : tokens) bytes += t.symbol < 256 ? 1 : t.symbol - 253u;
    progress_->fetch_add(bytes, std::memory_order_relaxed);
}

void BlockGatherer::take_chunk() {
    count_progress(chunk_);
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

// The block just closed is held back until the next one closes, so that the
// cut between them can move to its cheapest place first.
void BlockGatherer::flush_block() {
    if (block_.empty()) return;
    if (!held_.empty()) {
        size_t closed = held_.size();
        held_.insert(held_.end(), block_.begin(), block_.end());
        size_t cut = refine_cut(held_, 0, closed, held_.size(), &held_stats_, &block_stats_);
        write_block(out_, plan_block(std::vector<Token>(held_.begin(), held_.begin() + cut)));
        // The block held next is the one just closed, with the tokens the
        // cut moved.
        for (size_t i = cut; i < closed; i++) block_stats_.add(held_[i]);
        for (size_t i = closed; i < cut; i++) block_stats_.remove(held_[i]);
        held_.erase(held_.begin(), held_.begin() + cut);
    } else {
        held_.swap(block_);
    }
    held_stats_ = block_stats_;
    block_.clear();
    block_stats_ = Stats{};
}

}  // namespace lz

namespace {

// Levels 1 to 7 parse lazily over hash chains, searching further as the
// level rises, 5 to 7 also pricing short matches and looking two bytes on;
// 8 and 9 take the near-optimal parse over a binary tree, 9 searching
// deeper, parsing each segment twice, cutting blocks by a shortest path and
// parsing each block again under its own code.
const lz::LevelParams kLevels[10] = {
    // good, lazy, nice, chain or tree depth, passes, thorough, priced, second look
    {0, 0, 0, 0, 0, false, false, false},
    {4, 4, 8, 4, 0, false, false, false},
    {4, 4, 16, 8, 0, false, false, false},
    {4, 4, 16, 16, 0, false, false, false},
    {4, 6, 32, 32, 0, false, false, false},
    {8, 16, 32, 32, 0, false, true, true},
    {8, 16, 64, 64, 0, false, true, true},
    {8, 16, 128, 128, 0, false, true, true},
    {0, 0, 64, 16, 1, false, false, false},
    {0, 0, 256, 64, 2, true, false, false},
};

}  // namespace

int method_for_level(int level) {
    level = std::clamp(level, 1, 9);
    return level >= 8 ? 1 : level >= 4 ? 2 : 3;
}

std::vector<uint8_t> compress(const uint8_t *data, size_t size, int level, std::atomic<uint64_t> *progress) {
    if (size == 0) return {};
    lz::LevelParams params = kLevels[std::clamp(level, 1, 9)];
    BitWriter out;
    out.bytes().reserve(size / 2 + 64);
    lz::BlockGatherer blocks(out, progress);
    if (params.passes == 0)
        lz::lazy_parse(data, size, params, blocks);
    else
        lz::optimal_parse(data, size, params, blocks);
    blocks.finish();
    return out.finish();
}

}  // namespace zup
