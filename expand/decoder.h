// The decoder's internals: the bit input, the decode tables and the block
// reading steps, shared by the three files of the compressed format.
#ifndef ZUPSFX_EXPAND_DECODER_H
#define ZUPSFX_EXPAND_DECODER_H

#include <stdint.h>

#include "archive/archive.h"
#include "expand/expand.h"

// Bits fetched and not consumed, left-aligned: the top 16 are the look-ahead,
// count says how many are valid (at least 16 between operations). Below
// them stand zeros or the next bits of the data, never anything else.
struct BitInput {
    uint64_t bits;
    int count;
};
extern BitInput bit_input;

inline unsigned lookahead() { return (unsigned)(bit_input.bits >> 48); }
void start_bit_input();
void skip_bits(int n);        // n from 0 to 17
unsigned read_bits(int n);    // n from 0 to 16
void refill_bits();           // 56 to 63 bits fetched ahead afterwards

enum { BRANCH_SIZE = 2 * SYMBOL_CODE_SIZE - 1 };
extern uint16_t zero_branch[BRANCH_SIZE], one_branch[BRANCH_SIZE];

[[noreturn]] void bad_file_data();
// Fills `fast`, the table for decoding in one lookup: each entry's code
// length in the low six bits and its symbol above, or FAST_WALK where the
// code is longer than b bits; there `table` holds the first branch node to
// walk.
void build_decode_table(unsigned n, const uint8_t *lengths, int b, uint16_t *table, unsigned size, uint16_t *fast);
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

// A symbol through the fast table, or by the walk where it says so.
unsigned decode_code(const uint16_t *fast, const uint16_t *table, int b, unsigned n, const uint8_t *lengths);
// With the length in the low six bits a shift by the entry takes it as
// its count.
enum { FAST_LENGTH = 63, FAST_WALK = 0xFFFF };

extern uint8_t symbol_lengths[SYMBOL_CODE_SIZE];
extern uint16_t symbol_table[4096];
extern uint8_t small_lengths[LENGTH_LIST_SIZE];
extern uint16_t small_table[256];
extern uint16_t symbol_fast[4096], slot_fast[256];
extern uint16_t block_symbols_left;

void start_decoder();
void read_small_code(unsigned m, int width, unsigned zero_run_after);
void read_symbol_code();

#endif
