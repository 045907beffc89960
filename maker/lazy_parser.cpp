// The fast parser: hash chains over the window and lazy matching (a match
// is held back one byte in case the next position starts a longer one).
#include <algorithm>
#include <cstring>

#include "maker/lz_parse.h"

namespace zup::lz {

namespace {

constexpr int kHashBits = 15;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kChainSize = 32768;   // a power of two above the window
constexpr uint32_t kChainMask = kChainSize - 1;
// A 3-byte match this far back costs more than three literals.
constexpr size_t kFarShortMatch = 4096;

class LazyParser {
public:
    LazyParser(const uint8_t *data, size_t size, const LevelParams &params, BlockGatherer &out)
        : data_(data), size_(size), p_(params), out_(out), head_(kHashSize, 0), prev_(kChainSize, 0) {}

    void run() {
        size_t pos = 0;
        unsigned prev_length = 0, prev_distance = 0;
        bool pending = false;   // data_[pos - 1] waits as a literal or a match start
        while (pos < size_) {
            insert(pos);
            unsigned length = 0, distance = 0;
            if (!pending || prev_length < unsigned(p_.max_lazy)) {
                int chain = p_.max_chain;
                if (pending && prev_length >= unsigned(p_.good_length)) chain >>= 2;
                find(pos, pending ? prev_length : 0, chain, length, distance);
            }
            if (pending && prev_length >= MIN_MATCH && length <= prev_length) {
                out_.add(match_token(prev_length, prev_distance));
                size_t end = pos - 1 + prev_length;
                for (size_t q = pos + 1; q < end; q++) insert(q);
                pos = end;
                pending = false;
                prev_length = 0;
                continue;
            }
            if (pending) out_.add(literal_token(data_[pos - 1]));
            pending = true;
            prev_length = length;
            prev_distance = distance;
            pos++;
        }
        if (pending) out_.add(literal_token(data_[pos - 1]));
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
        unsigned limit = unsigned(std::min<size_t>(size_ - pos, MAX_MATCH));
        unsigned best = std::max<unsigned>(better_than, MIN_MATCH - 1);
        if (best >= limit) return;
        unsigned nice = std::min<unsigned>(unsigned(p_.nice_length), limit);
        uint32_t link = prev_[pos & kChainMask];
        while (link != 0 && chain-- > 0) {
            size_t cand = link - 1;
            if (pos - cand > size_t(WINDOW_SIZE)) break;
            if (data_[cand + best] == data_[pos + best]) {
                unsigned n = match_length(cand, pos, limit);
                if (n > best && !(n == MIN_MATCH && pos - cand > kFarShortMatch)) {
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
    BlockGatherer &out_;
    std::vector<uint32_t> head_, prev_;
};

}  // namespace

void lazy_parse(const uint8_t *data, size_t size, const LevelParams &params, BlockGatherer &out) {
    LazyParser(data, size, params, out).run();
}

}  // namespace zup::lz
