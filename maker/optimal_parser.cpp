// The thorough parser: a binary tree of the window's strings gives, at each
// position, the nearest match of every length; a shortest-path pass over
// each segment then picks the cheapest sequence of literals and matches
// under prices taken from the segment's own previous parse. The input is
// then cut into blocks by a shortest path over their estimated costs; the
// thorough level cuts a stretch at a time, in finer steps, and parses each
// block again under its tokens' ideal code lengths and then under the code
// that parse gets, keeping the parse that writes smallest; it cuts and
// parses twice, the second cut over the new parses, and chooses each
// block's symbol code also by what its head costs to send.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "maker/lz_parse.h"

namespace zup::lz {

namespace {

constexpr int kHashBits = 16;
// Wide enough that the window's 3-byte strings seldom share an entry: each
// collision loses a short match (14 bits cost binaries 0.15%).
constexpr int kHash3Bits = 18;
constexpr uint32_t kTreeSize = 32768;   // a power of two above the window
constexpr uint32_t kTreeMask = kTreeSize - 1;
constexpr size_t kSegment = 32768;      // bytes per shortest-path pass
constexpr size_t kStretch = 1 << 20;    // thorough: bytes whose match lists are kept at once
constexpr int kScale = 16;              // prices in sixteenths of a bit
constexpr int kBlockRounds = 2;         // thorough: parses of each block under its own prices
constexpr int kCutRounds = 2;           // thorough: rounds of cutting a stretch and parsing its blocks again
constexpr int kHistoryDepth = 4;        // tree depth for the bytes before the data
constexpr size_t kCutChunkTokens = 2048; // blocks: cut by a shortest path over chunks this long
constexpr size_t kThoroughCutChunkTokens = 256;  // the same, at the thorough level

struct Match {
    uint16_t length;
    uint16_t distance;
};

class TreeMatcher {
public:
    TreeMatcher(const uint8_t *data, size_t size)
        : data_(data), size_(size), head_(size_t(1) << kHashBits, -1), child_(2 * kTreeSize, -1),
          head3_(size_t(1) << kHash3Bits, 0) {}

    // Inserts pos; with `out`, also lists its matches (longer ones later,
    // each the nearest of its length). Returns the number listed.
    int advance(size_t pos, unsigned nice, int depth, Match *out) {
        unsigned max_len = unsigned(std::min<size_t>(size_ - pos, MAX_MATCH));
        if (max_len < MIN_MATCH) return 0;
        nice = std::min(nice, max_len);
        const uint8_t *here = data_ + pos;
        if (max_len > 4) {
            // The next position's table entries, loaded while this one searches.
            __builtin_prefetch(&head3_[hash3(here + 1)], 1);
            __builtin_prefetch(&head_[hash4(here + 1)], 1);
        }
        // 3-byte matches come from a table of the last position of each
        // 3-byte string; the tree holds the strings by their first four bytes.
        uint32_t h3 = hash3(here);
        size_t back3 = uint16_t(pos - head3_[h3]);
        head3_[h3] = uint16_t(pos);
        unsigned best = MIN_MATCH - 1;
        int found = 0;
        if (out && back3 && back3 <= std::min<size_t>(pos, WINDOW_SIZE) && std::memcmp(here - back3, here, 3) == 0) {
            best = MIN_MATCH;
            out[found++] = Match{MIN_MATCH, uint16_t(back3)};
        }
        if (max_len < 4) return found;
        uint32_t h = hash4(here);
        int32_t cur = head_[h];
        head_[h] = int32_t(pos);
        int32_t *lt = &child_[2 * (pos & kTreeMask)], *gt = lt + 1;
        unsigned best_lt = 0, best_gt = 0;
        for (;;) {
            if (cur < 0 || pos - size_t(cur) > size_t(WINDOW_SIZE) || depth-- <= 0) {
                *lt = *gt = -1;
                return found;
            }
            const uint8_t *there = data_ + cur;
            unsigned len = std::min(best_lt, best_gt);
            if (there[len] == here[len]) {
                len = common_length(there, here, len + 1, max_len);
                if (out && len > best) {
                    best = len;
                    out[found++] = Match{uint16_t(len), uint16_t(pos - cur)};
                }
                if (len >= nice) {
                    *lt = child_[2 * (cur & kTreeMask)];
                    *gt = child_[2 * (cur & kTreeMask) + 1];
                    return found;
                }
            }
            if (there[len] < here[len]) {
                *lt = cur;
                lt = &child_[2 * (cur & kTreeMask) + 1];
                best_lt = len;
                cur = *lt;
            } else {
                *gt = cur;
                gt = &child_[2 * (cur & kTreeMask)];
                best_gt = len;
                cur = *gt;
            }
        }
    }

private:
    static uint32_t three_bytes(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
    static uint32_t hash3(const uint8_t *p) { return (three_bytes(p) * 2654435761u) >> (32 - kHash3Bits); }
    static uint32_t hash4(const uint8_t *p) {
        return ((three_bytes(p) | uint32_t(p[3]) << 24) * 2654435761u) >> (32 - kHashBits);
    }

    const uint8_t *data_;
    size_t size_;
    std::vector<int32_t> head_, child_;
    // The low 16 bits of each position: the bytes are compared anyway, so
    // a position 64 KiB older that a newer one left behind only finds
    // another 3-byte string, and the table takes half the cache.
    std::vector<uint16_t> head3_;
};

struct Prices {
    uint32_t symbol[SYMBOL_COUNT];
    uint32_t slot[SLOT_COUNT];

    uint32_t distance(unsigned d) const {
        int s = slot_of_offset(d - 1);
        return slot[s] + (s >= 2 ? uint32_t(s - 1) * kScale : 0);
    }
};

// Prices from the frequencies of the last parse: the ideal code length of
// each symbol in sixteenths of a bit, a symbol not seen counting as half an
// occurrence. (Fractional prices parse slightly better than the whole-bit
// lengths of the Huffman code the block will get.)
void set_prices(uint32_t *price, const uint32_t *freq, int n) {
    double total = 0;
    for (int i = 0; i < n; i++) total += freq[i] + 0.5;
    for (int i = 0; i < n; i++) {
        double bits = std::log2(total / (freq[i] + 0.5));
        price[i] = uint32_t(std::min(bits, 20.0) * kScale + 0.5);
    }
}

Prices prices_of(const Stats &s) {
    Prices p;
    set_prices(p.symbol, s.symbols, SYMBOL_COUNT);
    set_prices(p.slot, s.slots, SLOT_COUNT);
    return p;
}

// Prices from the lengths of the code a block with these frequencies gets;
// a symbol outside the code costs a little more than the longest code.
void set_code_prices(uint32_t *price, const uint32_t *freq, int n) {
    std::vector<uint8_t> lengths = huffman_lengths(freq, n, MAX_CODE_LENGTH);
    for (int i = 0; i < n; i++) price[i] = uint32_t(lengths[i] ? lengths[i] : MAX_CODE_LENGTH + 1) * kScale;
}

Prices code_prices_of(const Stats &s) {
    Prices p;
    set_code_prices(p.symbol, s.symbols, SYMBOL_COUNT);
    set_code_prices(p.slot, s.slots, SLOT_COUNT);
    return p;
}

// Before any parse: literals about 8 bits, short matches cheap, far slots dear.
Prices default_prices() {
    Prices p;
    for (int i = 0; i < 256; i++) p.symbol[i] = 8 * kScale;
    for (int i = 256; i < SYMBOL_COUNT; i++) p.symbol[i] = uint32_t((6 + (i - 256) / 32) * kScale);
    for (int s = 0; s < SLOT_COUNT; s++) p.slot[s] = uint32_t((3 + s / 4) * kScale);
    return p;
}

class OptimalParser {
public:
    OptimalParser(const uint8_t *data, size_t size, const LevelParams &params, BitWriter &out)
        : data_(data), size_(size), p_(params), out_(out), tree_(data, size), prices_(default_prices()) {}

    // Thorough: a stretch's matches are found once; after the segment-wise
    // parse the stretch is cut into blocks and every block parsed again
    // under the prices of its own tokens.
    void run(size_t first) {
        // The history only has to be found, not to find: it goes into the
        // tree with a shallow walk.
        for (size_t pos = 0; pos < first; pos++)
            tree_.advance(pos, unsigned(p_.nice_length), std::min(p_.max_chain, kHistoryDepth), nullptr);
        size_t stretch = p_.thorough ? kStretch : kSegment;
        std::vector<Token> part;
        for (size_t start = first; start < size_; start += stretch) {
            size_t end = std::min(size_, start + stretch);
            find_matches(start, end);
            stretch_tokens_.clear();
            for (size_t from = start; from < end; from += kSegment) {
                size_t to = std::min(end, from + kSegment);
                for (int pass = 0; pass < p_.passes; pass++) {
                    shortest_path(from, to);
                    prices_ = prices_of(stats_of(tokens_));
                }
                stretch_tokens_.insert(stretch_tokens_.end(), tokens_.begin(), tokens_.end());
            }
            if (p_.thorough)
                parse_blocks_again(start);
            else
                part.insert(part.end(), stretch_tokens_.begin(), stretch_tokens_.end());
        }
        // Plain optimal symbol codes: weighing what each code's lengths cost
        // to send saves about 0.01% (text) to 0.04% (binaries) here, for a
        // fifth more time on binaries.
        if (!part.empty()) write_blocks(out_, part, block_bounds(part, kCutChunkTokens), false);
    }

private:
    // The bits of the tokens as a block, or as the blocks it is split into
    // when it is too long for one.
    static size_t written_bits(const std::vector<Token> &tokens) {
        std::vector<size_t> bounds{0, tokens.size()};
        split_long_blocks(bounds);
        BitWriter out;
        for (size_t k = 1; k < bounds.size(); k++)
            write_block(out, plan_block(std::vector<Token>(tokens.begin() + bounds[k - 1], tokens.begin() + bounds[k])));
        return out.bit_count();
    }

    static Stats stats_of(const std::vector<Token> &tokens) {
        Stats stats;
        for (const Token &t : tokens) stats.add(t);
        return stats;
    }

    // The stretch cut into blocks and every block parsed again, kCutRounds
    // times (each cut made over the parses of the round before), then written.
    void parse_blocks_again(size_t start) {
        std::vector<size_t> bounds;
        for (int round = 0; round < kCutRounds; round++) bounds = parse_each_block(start);
        write_blocks(out_, stretch_tokens_, std::move(bounds), true);
    }

    // Cuts the stretch's tokens into blocks and parses each again, first
    // under the ideal code lengths of its tokens, then under the code of
    // that parse; the parse that writes smallest is kept. Returns the bounds.
    std::vector<size_t> parse_each_block(size_t start) {
        std::vector<size_t> bounds = block_bounds(stretch_tokens_, kThoroughCutChunkTokens);
        std::vector<Token> old;
        old.swap(stretch_tokens_);
        size_t pos = start;
        for (size_t k = 1; k < bounds.size(); k++) {
            std::vector<Token> block(old.begin() + bounds[k - 1], old.begin() + bounds[k]);
            size_t from = pos;
            for (const Token &t : block) pos += t.symbol < 256 ? 1 : t.symbol - 253;
            std::vector<Token> best = block;
            size_t best_bits = written_bits(block);
            for (int round = 0; round < kBlockRounds; round++) {
                prices_ = round ? code_prices_of(stats_of(tokens_)) : prices_of(stats_of(block));
                shortest_path(from, pos);
                size_t bits = written_bits(tokens_);
                if (bits < best_bits) best_bits = bits, best = tokens_;
            }
            tokens_.swap(best);
            bounds[k - 1] = stretch_tokens_.size();
            stretch_tokens_.insert(stretch_tokens_.end(), tokens_.begin(), tokens_.end());
        }
        bounds.back() = stretch_tokens_.size();
        return bounds;
    }

    // The match lists of the stretch; a match of the nice length makes the
    // positions it covers plain insertions.
    void find_matches(size_t start, size_t end) {
        size_t n = end - start;
        base_ = start;
        first_.resize(n + 1);
        // A position lists at most one match per length; the list is
        // written in place, room for a whole one kept at its end.
        constexpr size_t kMostListed = MAX_MATCH - MIN_MATCH + 1;
        size_t listed = 0, skip = 0;
        for (size_t i = 0; i < n; i++) {
            first_[i] = uint32_t(listed);
            size_t pos = start + i;
            if (skip) {
                tree_.advance(pos, unsigned(p_.nice_length), p_.max_chain, nullptr);
                skip--;
                continue;
            }
            if (matches_.size() < listed + kMostListed) matches_.resize(2 * (listed + kMostListed));
            Match *found = matches_.data() + listed;
            int count = tree_.advance(pos, unsigned(p_.nice_length), p_.max_chain, found);
            listed += size_t(count);
            if (count && found[count - 1].length >= unsigned(p_.nice_length))
                skip = found[count - 1].length - 1;
        }
        first_[n] = uint32_t(listed);
    }

    void shortest_path(size_t start, size_t end) {
        size_t n = end - start;
        // A node holds the cheapest way found to its position: the cost in
        // the high half, then the step's length and distance. The length is
        // kept inverted, so that of equal costs the longer step, found
        // first, stays.
        auto step = [](uint32_t cost, unsigned length, unsigned distance) {
            return uint64_t(cost) << 32 | uint64_t(0xFFFF - length) << 16 | distance;
        };
        uint64_t length_step[MAX_MATCH + 1];
        for (unsigned length = MIN_MATCH; length <= MAX_MATCH; length++)
            length_step[length] = step(prices_.symbol[length + 253], length, 0);
        nodes_.assign(n + 1, UINT64_MAX);
        nodes_[0] = 0;
        uint64_t *node = nodes_.data();
        const uint8_t *data = data_ + start;
        const uint32_t *first = first_.data() + (start - base_);
        for (size_t i = 0; i < n; i++, node++) {
            uint32_t base = uint32_t(node[0] >> 32);
            uint64_t c = step(base + prices_.symbol[data[i]], 1, 0);
            if (c < node[1]) node[1] = c;
            unsigned length = MIN_MATCH;
            for (uint32_t m = first[i]; m < first[i + 1]; m++) {
                unsigned top = unsigned(std::min<size_t>(matches_[m].length, n - i));
                unsigned distance = matches_[m].distance;
                uint64_t from = uint64_t(base + prices_.distance(distance)) << 32 | distance;
                for (; length <= top; length++) {
                    uint64_t t = from + length_step[length];
                    if (t < node[length]) node[length] = t;
                }
            }
        }
        tokens_.clear();
        for (size_t j = n; j > 0;) {
            unsigned length = 0xFFFF - unsigned(nodes_[j] >> 16 & 0xFFFF);
            if (length == 1)
                tokens_.push_back(literal_token(data[j - 1]));
            else
                tokens_.push_back(match_token(length, unsigned(nodes_[j] & 0xFFFF)));
            j -= length;
        }
        std::reverse(tokens_.begin(), tokens_.end());
    }

    const uint8_t *data_;
    size_t size_;
    LevelParams p_;
    BitWriter &out_;
    TreeMatcher tree_;
    Prices prices_;
    size_t base_ = 0;   // where the stretch of the match lists starts
    std::vector<uint32_t> first_;
    std::vector<Match> matches_;
    std::vector<uint64_t> nodes_;
    std::vector<Token> tokens_, stretch_tokens_;
};

}  // namespace

void optimal_parse(const uint8_t *data, size_t first, size_t size, const LevelParams &params, BitWriter &out) {
    OptimalParser(data, size, params, out).run(first);
}

}  // namespace zup::lz
