// The decoder's internals: the bit input, the decode tables and the block
// reading steps, shared by the three files of the compressed format.
#ifndef ZUPSFX_EXPAND_DECODER_H
#define ZUPSFX_EXPAND_DECODER_H

#include <stdint.h>

#include "archive/archive.h"
#include "expand/expand.h"

// Bits fetched and not consumed, left-aligned: the top 16 are the look-ahead,
// count says how many are counted (at least 16 between byte-wise
// operations; the decoding loop may leave fewer, but then the whole word
// it last loaded stands behind them, see MATCH_BITS). Below them stand
// zeros or the next bits of the data, never anything else.
struct BitInput {
    uint64_t bits;
    int count;
};
extern PER_THREAD BitInput bit_input;

inline unsigned lookahead() { return (unsigned)(bit_input.bits >> 48); }
void start_bit_input();
// Fetches at least as far as the look-ahead needs after a skip of n bits.
void fetch_bits(int n);
inline void skip_bits(int n) {   // n from 0 to 17
    if (bit_input.count < n + 16) fetch_bits(n);
    bit_input.bits <<= n;
    bit_input.count -= n;
}
unsigned read_bits(int n);    // n from 0 to 16

// The entry's data that the decoding loop may read in place as words: none
// for a garbled entry (each byte is descrambled as it is fetched), never
// past the entry's data. take_entry_bytes moves the stream and the entry's
// countdown on by the bytes used.
StreamWindow entry_window();
void take_entry_bytes(int taken);

// The decoding loop's bit budget. A word refill puts eight bytes below the
// counted bits and counts the whole ones that fit: afterwards all 64 bits of
// the buffer are bits of the stream, REFILL_BITS to 63 of them counted
// (count | REFILL_BITS, as count stays below 64). A step starts on a refill
// and takes up to three literals, one of them walked and the others from
// the fast table, or such literals and a match, refilling once more after
// the match's length. Whatever a step takes was counted, and the lookup of
// the next symbol after it still reads bits of the stream.
enum {
    BUFFER_BITS = 64, REFILL_BITS = BUFFER_BITS - 8,
    SYMBOL_TABLE_BITS = 12, SLOT_TABLE_BITS = 8, MAX_EXTRA_BITS = SLOT_CODE_SIZE - 2,   // slot s has s - 1
    STEP_SYMBOLS = 3,
    LITERALS_BITS = MAX_CODE_LENGTH + (STEP_SYMBOLS - 1) * SYMBOL_TABLE_BITS,   // before a refill
    DISTANCE_BITS = MAX_CODE_LENGTH + MAX_EXTRA_BITS,
    MATCH_BITS = MAX_CODE_LENGTH + DISTANCE_BITS,
};
static_assert(REFILL_BITS % 8 == 0 && (REFILL_BITS | 7) == BUFFER_BITS - 1, "count | REFILL_BITS counts whole bytes");
static_assert(LITERALS_BITS <= REFILL_BITS && LITERALS_BITS + SYMBOL_TABLE_BITS <= BUFFER_BITS,
              "three literals, or two and a match's length, from one refill");
static_assert(MATCH_BITS <= REFILL_BITS && MATCH_BITS + SYMBOL_TABLE_BITS <= BUFFER_BITS,
              "a whole match from one refill");
static_assert(DISTANCE_BITS <= REFILL_BITS && DISTANCE_BITS + SYMBOL_TABLE_BITS <= BUFFER_BITS,
              "a distance from the refill after its length");

enum { BRANCH_SIZE = 2 * SYMBOL_CODE_SIZE - 1 };
extern PER_THREAD uint16_t zero_branch[BRANCH_SIZE], one_branch[BRANCH_SIZE];

// The eight bytes at `from` as a word whose top byte is the first: the
// bit order of the stream, for a refill below the counted bits.
inline uint64_t stream_word(const uint8_t *from) {
    uint64_t word;
    __builtin_memcpy(&word, from, 8);
    return __builtin_bswap64(word);
}

inline void move8(uint8_t *to, const uint8_t *from) {
    uint64_t word;
    __builtin_memcpy(&word, from, 8);
    __builtin_memcpy(to, &word, 8);
}

[[noreturn]] void bad_file_data();
// The one routine for all three codes: from the code lengths of n symbols
// (each 0 to 16; the callers check them), of which the first `used` are
// in `lengths` and the others 0, and count[l], the number of lengths l
// from 1 to 16, it fills `fast`, the table of 2^b entries for
// decoding in one lookup: each entry's code length in the low six bits
// and its symbol above, or FAST_WALK where the code is longer than b
// bits; there `table` holds the first branch node to walk. Only complete
// codes are accepted (bad_file_data otherwise). An all-zero list passes
// and leaves the tables of the code before in place, read without
// consuming bits (the caller clears the lengths beyond `used`). Returns
// the longest code length (0 for a kept code): no lookup consumes more
// than the lengths list says.
unsigned build_decode_table(unsigned n, unsigned used, const uint8_t *lengths, const unsigned *count, int b,
                            uint16_t *table, uint16_t *fast);
void fill_entries(uint16_t *to, unsigned count, uint16_t value);

// The symbol of a code longer than b bits, whose first bit is bit 63 of
// `bits`: from the table entry on, one branch node per bit. A walk longer
// than 16 bits can only come from stale tables of damaged data.
inline unsigned walk_bits(uint64_t bits, const uint16_t *table, int b, unsigned n) {
    unsigned value = table[bits >> (64 - b)];
    for (uint64_t bit = 1ull << (63 - b); value >= n; bit >>= 1) {
        if (bit < 1ull << 48) bad_file_data();
        value = (bits & bit) ? one_branch[value] : zero_branch[value];
    }
    return value;
}

// With the length in the low six bits a shift by the entry takes it as
// its count; entries below FAST_LITERALS are literals from the table alone.
enum { FAST_LENGTH = 63, FAST_WALK = 0xFFFF, FAST_LITERALS = 256 << 6 };

extern PER_THREAD uint8_t symbol_lengths[SYMBOL_CODE_SIZE];
extern PER_THREAD uint16_t symbol_table[4096];
extern PER_THREAD uint8_t small_lengths[LENGTH_LIST_SIZE];
extern PER_THREAD uint16_t small_table[256];
extern PER_THREAD uint16_t symbol_fast[4096], slot_fast[256];
extern PER_THREAD uint16_t block_symbols_left;

// The slot code as distances: one entry per slot-table index. Where the
// code is longer than the table the entry consumes nothing and gives
// WALK_DISTANCE, far beyond the window, so that the loop's one test for
// rare distances finds it (walk the code there). Otherwise `bits` holds
// the count of the code's and the extra bits, `base` the slot's base
// distance less the code shifted over the extra bits: added to the code
// and extra bits read as one number that gives the distance (modulo
// 2^32). The count itself is the shift that consumes them, so the next
// lookup waits for nothing more. Code and extra bits stand in the top 31
// bits of the buffer, so they are read from its top half in 32-bit
// arithmetic, shifted right by 31 less their count.
static_assert(DISTANCE_BITS <= 31, "a distance's bits within the buffer's top half");
struct DistanceEntry {
    uint32_t bits, base;
};
enum : uint32_t { WALK_DISTANCE = 0xFFFFFFFF };
static_assert((1ull << (SLOT_CODE_SIZE - 1)) < WALK_DISTANCE, "every slot's distances lie below WALK_DISTANCE");
extern PER_THREAD DistanceEntry distance_fast[256];
inline DistanceEntry distance_entry(unsigned slot, unsigned length, unsigned code) {
    unsigned extra = slot < 2 ? 0 : slot - 1, base = slot < 2 ? slot + 1 : (1u << extra) + 1;
    return {length + extra, base - (code << extra)};
}
unsigned build_distance_table(unsigned slot_longest);

// After one literal a step takes a match's length from the fast table and
// its distance without a second refill when the block's distances have at
// most this many bits (code and extra bits): the literal, the length and
// the distance then stay within the counted bits and leave the next
// lookup stream bits.
enum { SHORT_DISTANCE_BITS = BUFFER_BITS - 3 * SYMBOL_TABLE_BITS };
static_assert(2 * SYMBOL_TABLE_BITS + SHORT_DISTANCE_BITS <= REFILL_BITS, "a literal, a length and a short distance counted");
extern PER_THREAD bool short_distances;

// The decoding loop: whole steps into the window from the write index on,
// while a step's symbols fit the block and stop_w, and STEP_BYTES of the
// entry's data are in the stream buffer (two word refills, each moving on
// at most seven bytes: STEP_MOVE).
enum { STEP_MOVE = 2 * 7, STEP_BYTES = 7 + 8 };
void decode_symbols(unsigned &write_index, unsigned stop_w, unsigned &symbols_left);

void start_decoder();
unsigned read_small_code(unsigned m, int width, unsigned zero_run_after);   // the longest code length
void read_symbol_code();

#endif
