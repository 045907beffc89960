// The compressor: LZ77 over the 26,624-byte window with hash chains and
// lazy matching, tokens gathered into blocks whose boundaries are chosen by
// estimated cost, each block written with its own codes.
#include "maker/compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "maker/block_writer.h"

namespace zup {

namespace {

struct LevelParams {
    int good_length;   // a previous match this long: search the chain a quarter as far
    int max_lazy;      // a previous match this long is taken without a lazy look
    int nice_length;   // a match this long ends the search
    int max_chain;     // chain links followed per search
};

const LevelParams kLevels[10] = {
    {0, 0, 0, 0},      {4, 4, 8, 4},       {4, 5, 16, 8},      {4, 6, 32, 32},
    {4, 4, 16, 16},    {8, 16, 32, 32},    {8, 16, 128, 128},  {8, 32, 128, 256},
    {32, 128, 256, 1024}, {32, 256, 256, 4096},
};

constexpr int kHashBits = 15;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kChainSize = 32768;   // a power of two above the window
constexpr uint32_t kChainMask = kChainSize - 1;
constexpr uint32_t kMaxDistance = WINDOW_SIZE;

// Block gathering: tokens come in chunks; a chunk joins the current block
// when one block is estimated cheaper than two.
constexpr size_t kChunkTokens = 4096;

struct Stats {
    uint32_t symbols[SYMBOL_COUNT] = {};
    uint32_t slots[SLOT_COUNT] = {};
    uint64_t extra_bits = 0;
    uint32_t count = 0;

    void add(const Token &t) {
        symbols[t.symbol]++;
        count++;
        if (t.symbol >= 256) {
            slots[t.slot]++;
            if (t.slot >= 2) extra_bits += t.slot - 1;
        }
    }
    void add(const Stats &other) {
        for (int i = 0; i < SYMBOL_COUNT; i++) symbols[i] += other.symbols[i];
        for (int i = 0; i < SLOT_COUNT; i++) slots[i] += other.slots[i];
        extra_bits += other.extra_bits;
        count += other.count;
    }
};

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

class BlockGatherer {
public:
    explicit BlockGatherer(BitWriter &out) : out_(out) {
        block_.reserve(MAX_BLOCK_SYMBOLS);
        chunk_.reserve(kChunkTokens);
    }
    void add(const Token &t) {
        chunk_.push_back(t);
        chunk_stats_.add(t);
        if (chunk_.size() == kChunkTokens) take_chunk();
    }
    void finish() {
        if (!chunk_.empty()) take_chunk();
        flush_block();
    }

private:
    void take_chunk() {
        if (!block_.empty()) {
            bool fits = block_.size() + chunk_.size() <= size_t(MAX_BLOCK_SYMBOLS);
            bool merge = false;
            if (fits) {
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
    void flush_block() {
        if (block_.empty()) return;
        write_block(out_, plan_block(block_));
        block_.clear();
        block_stats_ = Stats{};
    }

    BitWriter &out_;
    std::vector<Token> block_, chunk_;
    Stats block_stats_, chunk_stats_;
};

class Compressor {
public:
    Compressor(const uint8_t *data, size_t size, const LevelParams &params, BlockGatherer &sink)
        : data_(data), size_(size), p_(params), sink_(sink), head_(kHashSize, 0), prev_(kChainSize, 0) {}

    void run() {
        size_t pos = 0;
        unsigned prev_length = 0, prev_distance = 0;
        bool pending = false;   // data_[pos - 1] waits as a literal or a match start
        while (pos < size_) {
            insert(pos);
            unsigned length = 0, distance = 0;
            if (prev_length < unsigned(p_.max_lazy) || !pending) {
                int chain = p_.max_chain;
                if (pending && prev_length >= unsigned(p_.good_length)) chain >>= 2;
                find(pos, pending ? prev_length : 0, chain, length, distance);
            }
            if (pending && prev_length >= MIN_MATCH && length <= prev_length) {
                sink_.add(match_token(prev_length, prev_distance));
                size_t end = pos - 1 + prev_length;
                for (size_t q = pos + 1; q < end; q++) insert(q);
                pos = end;
                pending = false;
                prev_length = 0;
                continue;
            }
            if (pending) sink_.add(literal_token(data_[pos - 1]));
            pending = true;
            prev_length = length;
            prev_distance = distance;
            pos++;
        }
        if (pending) sink_.add(literal_token(data_[pos - 1]));
    }

private:
    uint32_t hash(size_t pos) const {
        uint32_t v = uint32_t(data_[pos]) << 16 | uint32_t(data_[pos + 1]) << 8 | data_[pos + 2];
        return (v * 2654435761u) >> (32 - kHashBits);
    }
    void insert(size_t pos) {
        if (pos + MIN_MATCH > size_) return;
        uint32_t h = hash(pos);
        prev_[pos & kChainMask] = head_[h];
        head_[h] = uint32_t(pos + 1);
    }
    unsigned match_length(size_t a, size_t b, unsigned limit) const {
        unsigned n = 0;
        while (n + 8 <= limit) {
            uint64_t x, y;
            std::memcpy(&x, data_ + a + n, 8);
            std::memcpy(&y, data_ + b + n, 8);
            if (x != y) return n + unsigned(__builtin_ctzll(x ^ y) >> 3);
            n += 8;
        }
        while (n < limit && data_[a + n] == data_[b + n]) n++;
        return n;
    }
    // The longest match at pos longer than `better_than`, nearest first on ties.
    void find(size_t pos, unsigned better_than, int chain, unsigned &length, unsigned &distance) {
        size_t left = size_ - pos;
        unsigned limit = unsigned(std::min<size_t>(left, MAX_MATCH));
        if (limit < MIN_MATCH) return;
        unsigned best = std::max<unsigned>(better_than, MIN_MATCH - 1);
        if (best >= limit) return;
        unsigned nice = std::min<unsigned>(unsigned(p_.nice_length), limit);
        uint32_t link = prev_[pos & kChainMask];
        while (link != 0 && chain-- > 0) {
            size_t cand = link - 1;
            if (pos - cand > kMaxDistance) break;
            if (data_[cand + best] == data_[pos + best]) {
                unsigned n = match_length(cand, pos, limit);
                if (n > best && !(n == MIN_MATCH && pos - cand > 4096)) {
                    best = n;
                    length = n;
                    distance = unsigned(pos - cand);
                    if (n >= nice) break;
                }
            }
            uint32_t next = prev_[cand & kChainMask];
            if (next >= link) break;
            link = next;
        }
    }

    const uint8_t *data_;
    size_t size_;
    LevelParams p_;
    BlockGatherer &sink_;
    std::vector<uint32_t> head_, prev_;
};

}  // namespace

std::vector<uint8_t> compress(const uint8_t *data, size_t size, int level) {
    if (size == 0) return {};
    level = std::clamp(level, 1, 9);
    BitWriter out;
    out.bytes().reserve(size / 2 + 64);
    BlockGatherer blocks(out);
    Compressor(data, size, kLevels[level], blocks).run();
    blocks.finish();
    return out.finish();
}

}  // namespace zup
