// The compressor: a parser turns the data into tokens (literals and
// matches within the 26,624-byte window), block boundaries are chosen by
// estimated cost and each block is written with its own codes.
#include "maker/compressor.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "maker/lz_parse.h"

namespace zup {

namespace lz {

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

constexpr double kSymbolTableBits = 4.5, kSlotTableBits = 3.5;
// A block head also costs the decoder time: reading it and building three
// tables takes the stub about 24,000 instructions. Time is priced at one
// bit per 100 instructions (decoding spends about 5 per compressed bit, so
// a bit is valued some 20 times its decoding time): a new block must save
// some 320 bits.
constexpr double kHeadInstructions = 24000, kInstructionsPerBit = 100;
constexpr double kBlockHeadBits = 80 + kHeadInstructions / kInstructionsPerBit;

// The estimated bits of a run of tokens as one block, kept up to date as
// chunks or single tokens join or leave it: only the symbols that change
// touch the sums.
class RangeCost {
public:
    void add(const ChunkCounts &chunk) {
        symbols_.add(chunk.symbols);
        slots_.add(chunk.slots);
        extra_bits_ += int64_t(chunk.extra_bits);
    }
    void add(const Stats &stats) {
        symbols_.add(stats.symbols);
        slots_.add(stats.slots);
        extra_bits_ += int64_t(stats.extra_bits);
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
        // Adds counts, the sums kept in registers meanwhile (the hot loop of
        // the block cut). A range holds at most MAX_BLOCK_SYMBOLS tokens, so
        // every count is in the table.
        void add(const std::vector<std::pair<uint16_t, uint32_t>> &counts) {
            const float *table = n_log_n_table.data();
            double s = sum;
            int u = used;
            for (auto [i, n] : counts) {
                uint32_t before = count[i], after = before + n;
                s += double(table[after]) - double(table[before]);
                u += before == 0;
                total += n;
                count[i] = after;
            }
            sum = s;
            used = u;
        }
        // Adds the counts of every symbol.
        void add(const uint32_t (&counts)[N]) {
            for (int i = 0; i < N; i++)
                if (counts[i]) grow(i, int32_t(counts[i]));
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
// cheapest place within kReach tokens, in steps of kStep tokens.
size_t refine_cut(const std::vector<Token> &tokens, size_t first, size_t cut, size_t last) {
    constexpr size_t kReach = 512, kStep = 16;
    size_t low = std::max({first + 1, cut > kReach ? cut - kReach : 0,
                           last - std::min<size_t>(last, MAX_BLOCK_SYMBOLS)});
    size_t high = std::min({last - 1, cut + kReach, first + MAX_BLOCK_SYMBOLS});
    if (low >= high) return cut;
    // The two sides start from plain counts: cheaper than a token at a
    // time through change().
    Stats left_counts, right_counts;
    for (size_t i = first; i < low; i++) left_counts.add(tokens[i]);
    for (size_t i = low; i < last; i++) right_counts.add(tokens[i]);
    RangeCost left, right;
    left.add(left_counts);
    right.add(right_counts);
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

void write_blocks(BitWriter &out, const std::vector<Token> &tokens, std::vector<size_t> bounds, bool search_heads) {
    split_long_blocks(bounds);
    refine_cuts(tokens, bounds);
    for (size_t k = 1; k < bounds.size(); k++)
        write_block(out, plan_block(std::vector<Token>(tokens.begin() + bounds[k - 1], tokens.begin() + bounds[k]),
                                    search_heads));
}

// Cheapest cut into blocks at the boundaries of chunks of `chunk_tokens`,
// each block at most MAX_BLOCK_SYMBOLS tokens, then each cut moved to its
// cheapest place nearby.
std::vector<size_t> block_bounds(const std::vector<Token> &tokens, size_t chunk_tokens) {
    std::vector<ChunkCounts> chunks;
    for (size_t i = 0; i < tokens.size(); i += chunk_tokens) {
        Stats s;
        size_t end = std::min(tokens.size(), i + chunk_tokens);
        for (size_t j = i; j < end; j++) s.add(tokens[j]);
        chunks.push_back(ChunkCounts(s));
    }
    size_t n = chunks.size();
    const size_t max_chunks = MAX_BLOCK_SYMBOLS / chunk_tokens;
    std::vector<double> best(n + 1, 0);
    std::vector<size_t> from(n + 1, 0);
    for (size_t end = 1; end <= n; end++) {
        RangeCost range;
        best[end] = -1;
        for (size_t start = end; start-- > 0 && end - start <= max_chunks;) {
            range.add(chunks[start]);
            double cost = best[start] + range.cost();
            if (best[end] < 0 || cost < best[end]) best[end] = cost, from[end] = start;
        }
    }
    std::vector<size_t> bounds;   // token positions of the block starts, and the end
    for (size_t end = n; end > 0; end = from[end])
        bounds.push_back(std::min(end * chunk_tokens, tokens.size()));
    bounds.push_back(0);
    std::reverse(bounds.begin(), bounds.end());
    refine_cuts(tokens, bounds);
    return bounds;
}

}  // namespace lz

namespace {

// Levels 1 to 7 parse lazily over hash chains, searching further as the
// level rises, 5 to 7 also pricing short matches and looking two bytes on;
// 8 and 9 take the near-optimal parse over a binary tree and cut blocks by
// a shortest path, 9 searching deeper, parsing each segment twice, cutting
// in finer steps, parsing each block again under its own prices and
// pricing the block heads in its codes.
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

namespace {

// The blocks of data[start, end), the window's worth of bytes before start
// available to its matches.
BitWriter compress_part(const uint8_t *data, size_t start, size_t end, int level) {
    lz::LevelParams params = kLevels[std::clamp(level, 1, 9)];
    size_t history = std::min<size_t>(start, WINDOW_SIZE);
    BitWriter out;
    out.bytes().reserve((end - start) / 2 + 64);
    if (params.passes == 0)
        lz::lazy_parse(data + start - history, history, end - start + history, params, out);
    else
        lz::optimal_parse(data + start - history, history, end - start + history, params, out);
    return out;
}

}  // namespace

std::vector<size_t> part_bounds(size_t size) {
    std::vector<size_t> bounds;
    size_t tail = size > 2 * kTailBytes ? (size - kTailBytes) / kPartBytes * kPartBytes : size;
    for (size_t start = 0; start < tail; start += kPartBytes) bounds.push_back(start);
    for (size_t start = tail; start < size; start += kPartBytes / 4) bounds.push_back(start);
    bounds.push_back(size);
    return bounds;
}

std::vector<uint8_t> compress(const uint8_t *data, size_t size, int level, std::atomic<uint64_t> *progress,
                              TaskRunner *runner, const std::function<void(size_t)> &wait_for,
                              const PartHook &after_part) {
    if (size == 0) return {};
    std::vector<size_t> bounds = part_bounds(size);
    size_t parts = bounds.size() - 1;
    std::vector<BitWriter> streams(parts);
    // The parts' streams are joined in order while later parts are still
    // being compressed: whoever ends a part joins what is ready, unless
    // another thread is at it, so little is left to join at the end.
    BitWriter out;
    out.bytes().reserve(size / 2 + 64);
    std::mutex join_mutex;
    std::vector<char> done(parts, 0);
    size_t joined = 0;
    bool joining = false;
    auto join_ready = [&](size_t k) {
        std::unique_lock<std::mutex> lock(join_mutex);
        done[k] = 1;
        if (joining) return;
        joining = true;
        while (joined < parts && done[joined]) {
            lock.unlock();
            out.append(streams[joined]);
            streams[joined] = BitWriter();
            lock.lock();
            joined++;
        }
        joining = false;
    };
    auto part = [&](size_t k) {
        size_t start = bounds[k], end = bounds[k + 1];
        if (wait_for) wait_for(end);
        streams[k] = compress_part(data, start, end, level);
        if (after_part) after_part(data, start, end, streams[k]);
        if (progress) progress->fetch_add(end - start, std::memory_order_relaxed);
        join_ready(k);
    };
    if (runner && parts > 1)
        runner->run_tasks(parts, part);
    else
        for (size_t k = 0; k < parts; k++) part(k);
    return out.finish();
}

}  // namespace zup
