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
void refill_bits();           // at least 56 bits fetched ahead afterwards

// How many bytes the word refill may take from the stream buffer as it
// stands: none for a garbled entry, never more than the entry has left.
inline int word_room() {
    if (descrambler.active) return 0;
    int room = archive.fill - archive.next;
    return room < header.compressed_size ? room : header.compressed_size;
}

// refill_bits for the decoding loop, with `room` from word_room. While it
// allows eight bytes they are taken as one word: all eight go below the
// valid bits and as many as fit are counted as fetched; the rest are the
// very bits that the next refill puts there again.
inline void refill_bits(BitInput &in, int &room) {
    if (room >= 8) {
        uint64_t word;
        __builtin_memcpy(&word, archive.buffer + archive.next, 8);
        int n = (63 - in.count) >> 3;
        in.bits |= __builtin_bswap64(word) >> in.count;
        archive.next += n;
        header.compressed_size -= n;
        room -= n;
        in.count += n * 8;
    } else {
        bit_input = in;
        refill_bits();
        in = bit_input;
        room = word_room();
    }
}

enum {
    SYMBOL_CODE_SIZE = 510, LENGTH_LIST_SIZE = 19, SLOT_CODE_SIZE = 17,
    BRANCH_SIZE = 2 * SYMBOL_CODE_SIZE - 1
};
extern uint16_t zero_branch[BRANCH_SIZE], one_branch[BRANCH_SIZE];

[[noreturn]] void bad_file_data();
// Fills the lookup table and, for decoding in one lookup, `fast`: each
// entry's symbol in the low 12 bits and its length above, or FAST_WALK
// where the branch nodes must be walked.
void build_decode_table(unsigned n, const uint8_t *lengths, int b, uint16_t *table, unsigned size, uint16_t *fast);
unsigned walk_code(const uint16_t *table, int b, unsigned n, const uint8_t *lengths);
enum { FAST_WALK = 0xF000 };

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
