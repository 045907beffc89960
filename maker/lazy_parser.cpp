// The fast parser: hash chains over the window and lazy matching (a match
// is held back one byte in case the next position starts a longer one; at
// the middle levels also two bytes, and short matches must cost less than
// their bytes as literals under the prices of the recent tokens).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "maker/lz_parse.h"

namespace zup::lz {

namespace {

// Chains link positions by their first four bytes; 3-byte matches come from
// a table of the last position of each 3-byte string.
constexpr int kHashBits = 15;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr int kHash3Bits = 14;
constexpr uint32_t kChainSize = 32768;   // a power of two above the window
constexpr uint32_t kChainMask = kChainSize - 1;
// A 3-byte match this far back costs more than three literals.
constexpr size_t kFarShortMatch = 4096;
// Priced: further, as each short match is weighed against its literals anyway.
constexpr size_t kPricedFarShortMatch = 16384;
// Priced: the prices follow the tokens of the last few thousand.
constexpr size_t kPriceTokens = 2048;
// Priced: matches up to this long are checked against their literals.
constexpr unsigned kPricedLength = 8;
// Second look: only matches up to this long are held back two bytes.
constexpr unsigned kSecondLookLength = 6;
// Blocks are cut by a shortest path over chunks this long.
constexpr size_t kCutChunkTokens = 2048;

class LazyParser {
public:
    LazyParser(const uint8_t *data, size_t size, const LevelParams &params, BitWriter &out)
        : data_(data), size_(size), p_(params), out_(out), head_(kHashSize, 0),
          head3_(size_t(1) << kHash3Bits, 0), prev_(kChainSize, 0) {}

    void run(size_t first) {
        for (size_t q = 0; q < first; q++) insert(q);
        size_t pos = first;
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
            bool held = pending && prev_length >= MIN_MATCH && pays(pos - 1, prev_length, prev_distance);
            if (held && !outweighs(length, distance, prev_length, prev_distance)) {
                if (second_look(pos, prev_length, prev_distance)) continue;
                emit(match_token(prev_length, prev_distance));
                size_t end = pos - 1 + prev_length;
                for (size_t q = pos + 1 + looked_; q < end; q++) insert(q);
                pos = end;
                pending = false;
                prev_length = 0;
                continue;
            }
            if (pending) emit(literal_token(data_[pos - 1]));
            pending = true;
            prev_length = length;
            prev_distance = distance;
            pos++;
        }
        if (pending) emit(literal_token(data_[pos - 1]));
        write_blocks(out_, tokens_, block_bounds(tokens_, kCutChunkTokens), false);
    }

private:
    // The match held at pos - 1 is about to be taken: when a match at pos + 1
    // beats it by enough to pay for two literals, those are written instead
    // and the match at pos + 1 is held. `looked_` tells whether pos + 1 was
    // inserted.
    bool second_look(size_t &pos, unsigned &held_length, unsigned &held_distance) {
        looked_ = false;
        if (!p_.second_look || held_length > kSecondLookLength || pos + 2 >= size_) return false;
        insert(pos + 1);
        looked_ = true;
        unsigned length = 0, distance = 0;
        find(pos + 1, held_length + 1, p_.max_chain >> 2, length, distance);
        if (length < held_length + 2 || !worth_distance(length - held_length - 1, distance, held_distance, 2))
            return false;
        emit(literal_token(data_[pos - 1]));
        emit(literal_token(data_[pos]));
        held_length = length;
        held_distance = distance;
        pos += 2;
        return true;
    }

    void emit(const Token &t) {
        tokens_.push_back(t);
        if (!p_.priced) return;
        recent_.add(t);
        if (++since_prices_ == kPriceTokens) update_prices();
    }

    // Ideal code lengths of the recent tokens; the counts are then halved,
    // so older tokens weigh less and less.
    void update_prices() {
        since_prices_ = 0;
        double symbols = 0, slots = 0;
        for (uint32_t n : recent_.symbols) symbols += n + 0.5;
        for (uint32_t n : recent_.slots) slots += n + 0.5;
        for (int i = 0; i < SYMBOL_COUNT; i++) {
            symbol_bits_[i] = float(std::log2(symbols / (recent_.symbols[i] + 0.5)));
            recent_.symbols[i] /= 2;
        }
        for (int i = 0; i < SLOT_COUNT; i++) {
            slot_bits_[i] = float(std::log2(slots / (recent_.slots[i] + 0.5))) + float(i >= 2 ? i - 1 : 0);
            recent_.slots[i] /= 2;
        }
        have_prices_ = true;
    }

    // Whether a match at `at` costs less than its bytes as literals; long
    // matches always do.
    bool pays(size_t at, unsigned length, unsigned distance) const {
        if (!have_prices_ || length > kPricedLength) return true;
        float literals = 0;
        for (unsigned i = 0; i < length; i++) literals += symbol_bits_[data_[at + i]];
        return symbol_bits_[length + 253] + slot_bits_[slot_of_offset(distance - 1)] < literals;
    }

    // Whether `gained` more bytes of match pay for going from distance `near`
    // to `far`: a byte of length counts as much as four extra bits.
    static bool worth_distance(unsigned gained, unsigned far, unsigned near, int handicap = 0) {
        return 4 * int(gained) - handicap > slot_of_offset(far - 1) - slot_of_offset(near - 1);
    }
    // Whether a match one byte later, after a literal, beats the match held
    // back: longer by enough to pay for its distance and the literal.
    static bool outweighs(unsigned length, unsigned distance, unsigned held_length, unsigned held_distance) {
        return length > held_length && worth_distance(length - held_length, distance, held_distance, 2);
    }

    uint32_t hash3(size_t pos) const {
        uint32_t v = uint32_t(data_[pos]) << 16 | uint32_t(data_[pos + 1]) << 8 | data_[pos + 2];
        return (v * 2654435761u) >> (32 - kHash3Bits);
    }
    uint32_t hash4(size_t pos) const {
        uint32_t v;
        std::memcpy(&v, data_ + pos, 4);
        return (v * 2654435761u) >> (32 - kHashBits);
    }
    // Positions are stored plus one, so that 0 ends a chain.
    void insert(size_t pos) {
        if (pos + MIN_MATCH > size_) return;
        uint32_t h3 = hash3(pos);
        before3_ = head3_[h3];
        head3_[h3] = uint32_t(pos + 1);
        if (pos + 4 > size_) return;
        uint32_t h = hash4(pos);
        prev_[pos & kChainMask] = head_[h];
        head_[h] = uint32_t(pos + 1);
    }
    // The longest match at pos (inserted just before) longer than
    // `better_than`, nearest first on ties.
    void find(size_t pos, unsigned better_than, int chain, unsigned &length, unsigned &distance) {
        unsigned limit = unsigned(std::min<size_t>(size_ - pos, MAX_MATCH));
        unsigned best = std::max<unsigned>(better_than, MIN_MATCH - 1);
        if (best >= limit) return;
        if (best < MIN_MATCH) {
            size_t cand = before3_ - 1;
            size_t far = p_.priced ? kPricedFarShortMatch : kFarShortMatch;
            if (before3_ != 0 && pos - cand <= far &&
                std::memcmp(data_ + cand, data_ + pos, MIN_MATCH) == 0) {
                best = length = MIN_MATCH;
                distance = unsigned(pos - cand);
            }
        }
        if (limit < 4) return;
        unsigned nice = std::min<unsigned>(unsigned(p_.nice_length), limit);
        uint32_t link = prev_[pos & kChainMask];
        while (link != 0 && chain-- > 0) {
            size_t cand = link - 1;
            if (pos - cand > size_t(WINDOW_SIZE)) break;
            if (data_[cand + best] == data_[pos + best]) {
                unsigned n = common_length(data_ + cand, data_ + pos, 0, limit);
                if (n > best && (length == 0 || worth_distance(n - length, unsigned(pos - cand), distance))) {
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
    BitWriter &out_;
    std::vector<Token> tokens_;
    std::vector<uint32_t> head_, head3_, prev_;
    uint32_t before3_ = 0;   // the last position inserted had this 3-byte predecessor
    bool looked_ = false;    // second_look inserted the position after the held match's second byte

    Stats recent_;           // priced: counts of the recent tokens
    size_t since_prices_ = 0;
    bool have_prices_ = false;
    float symbol_bits_[SYMBOL_COUNT] = {}, slot_bits_[SLOT_COUNT] = {};
};

}  // namespace

void lazy_parse(const uint8_t *data, size_t first, size_t size, const LevelParams &params, BitWriter &out) {
    LazyParser(data, size, params, out).run(first);
}

}  // namespace zup::lz
