// The sliding-window decoder: block heads with their three codes, literals
// and matches into the 26,624-byte window, written out whenever it is full.
#include "archive/archive.h"
#include "expand/decoder.h"
#include "expand/expand.h"

uint8_t symbol_lengths[SYMBOL_CODE_SIZE];
uint16_t symbol_table[4096];
uint8_t small_lengths[LENGTH_LIST_SIZE];
uint16_t small_table[256];
uint16_t symbol_fast[4096], slot_fast[256];
uint16_t block_symbols_left;

void start_decoder() {
    block_symbols_left = 0;
    start_bit_input();
}

// Count 0 sends one symbol that every lookup gives without consuming bits.
static void fill_single(unsigned value, unsigned limit, uint8_t *lengths, unsigned n, uint16_t *table,
                        unsigned size) {
    if (value >= limit) bad_file_data();
    for (unsigned i = 0; i < n; i++) lengths[i] = 0;
    for (unsigned i = 0; i < size; i++) table[i] = (uint16_t)value;
}

// Lengths are 3 bits; 7 continues in unary (a run of 1 bits up to a 0).
void read_small_code(unsigned m, int width, unsigned zero_run_after) {
    unsigned k = read_bits(width);
    if (!k) return fill_single(read_bits(width), m, small_lengths, m, small_table, 256);
    if (k > m) bad_file_data();
    unsigned i = 0;
    while (i < k) {
        unsigned look = lookahead(), length = look >> 13;
        if (length == 7)
            for (unsigned bit = 1u << 12; look & bit; bit >>= 1) length++;
        skip_bits(length < 7 ? 3 : length - 3);
        small_lengths[i++] = (uint8_t)length;
        if (i == zero_run_after)
            for (unsigned r = read_bits(2); r; r--) small_lengths[i++] = 0;
    }
    while (i < m) small_lengths[i++] = 0;
    build_decode_table(m, small_lengths, 8, small_table, 256);
}

// Symbol lengths come through the length-list code: 0 one zero, 1 and 2
// runs of zeros, 3 to 18 the lengths 1 to 16.
void read_symbol_code() {
    unsigned k = read_bits(9);
    if (!k)
        return fill_single(read_bits(9), SYMBOL_CODE_SIZE, symbol_lengths, SYMBOL_CODE_SIZE,
                           symbol_table, 4096);
    if (k > SYMBOL_CODE_SIZE) bad_file_data();
    unsigned i = 0;
    while (i < k) {
        unsigned c = walk_code(small_table, 8, LENGTH_LIST_SIZE, small_lengths);
        if (c > 2) {
            symbol_lengths[i++] = (uint8_t)(c - 2);
            continue;
        }
        unsigned run = c == 0 ? 1 : c == 1 ? read_bits(4) + 3 : read_bits(9) + 20;
        if (i + run > SYMBOL_CODE_SIZE) bad_file_data();
        while (run--) symbol_lengths[i++] = 0;
    }
    while (i < SYMBOL_CODE_SIZE) symbol_lengths[i++] = 0;
    build_decode_table(SYMBOL_CODE_SIZE, symbol_lengths, 12, symbol_table, 4096);
}

// The block head replaces all three codes; the one-lookup tables follow.
static void read_block_head() {
    block_symbols_left = (uint16_t)read_bits(16);
    read_small_code(LENGTH_LIST_SIZE, 5, 3);
    read_symbol_code();
    read_small_code(SLOT_CODE_SIZE, 5, 0);
    derive_fast_table(symbol_table, 12, SYMBOL_CODE_SIZE, symbol_lengths, symbol_fast);
    derive_fast_table(small_table, 8, SLOT_CODE_SIZE, small_lengths, slot_fast);
}

unsigned next_symbol() {
    if (!block_symbols_left) read_block_head();
    block_symbols_left--;
    return walk_code(symbol_table, 12, SYMBOL_CODE_SIZE, symbol_lengths);
}

unsigned next_offset() {
    unsigned slot = walk_code(small_table, 8, SLOT_CODE_SIZE, small_lengths);
    if (!slot) return 0;
    return (1u << (slot - 1)) + read_bits(slot - 1);
}

static void write_window(int32_t produced) {
    show_progress(produced);
    emit_block(expand_buffer, EXPAND_BUFFER_SIZE);
}

// The source index of a match; a distance beyond the window is damage.
static unsigned match_source(unsigned w, unsigned offset) {
    if (offset >= EXPAND_BUFFER_SIZE) bad_file_data();
    return w > offset ? w - offset - 1 : w + EXPAND_BUFFER_SIZE - offset - 1;
}

static inline void move8(uint8_t *to, const uint8_t *from) {
    uint64_t word;
    __builtin_memcpy(&word, from, 8);
    __builtin_memcpy(to, &word, 8);
}

static inline void move4(uint8_t *to, const uint8_t *from) {
    uint32_t word;
    __builtin_memcpy(&word, from, 4);
    __builtin_memcpy(to, &word, 4);
}

// A match that wraps neither end, with source and destination at least 8
// bytes apart: word moves give the bytes of the byte-by-byte copy, since no
// word reads a byte before the copy has written it. The last word ends
// exactly at the match's end and rewrites a few bytes with their own
// values; nothing behind the match is touched, as it may still be read.
static inline void copy_apart(uint8_t *to, const uint8_t *from, unsigned length) {
    if (length >= 8) {
        for (unsigned i = 0; i + 8 < length; i += 8) move8(to + i, from + i);
        move8(to + length - 8, from + length - 8);
    } else if (length >= 4) {
        move4(to, from);
        move4(to + length - 4, from + length - 4);
    } else {
        to[0] = from[0], to[1] = from[1], to[2] = from[2];
    }
}

// A match whose destination does not reach the window's end.
static void copy_match(uint8_t *window, unsigned w, unsigned from, unsigned length) {
    uint8_t *to = window + w;
    const uint8_t *source = window + from;
    unsigned apart = from < w ? w - from : from - w;
    if (from + length > EXPAND_BUFFER_SIZE) {
        while (length--) {
            *to++ = window[from++];
            if (from == EXPAND_BUFFER_SIZE) from = 0;
        }
    } else if (apart >= 8) {
        copy_apart(to, source, length);
    } else if (apart == 1 && from < w && length >= 8) {
        uint64_t run = *source * 0x0101010101010101ull;
        for (unsigned i = 0; i + 8 < length; i += 8) __builtin_memcpy(to + i, &run, 8);
        __builtin_memcpy(to + length - 8, &run, 8);
    } else {
        while (length--) *to++ = *source++;
    }
}

enum { FAST_END = EXPAND_BUFFER_SIZE - 256 };

// The symbols of the current block while the window has room for the
// longest match: each symbol and slot from one lookup where its code is
// short, the bits kept in registers and refilled once per symbol (a symbol,
// its slot and extra bits take at most 47). Returns the write index.
static unsigned decode_fast(unsigned w, int32_t *produced_io) {
    uint8_t *window = expand_buffer;
    int32_t produced = *produced_io, size = header.original_size;
    unsigned left = block_symbols_left;
    BitInput in = bit_input;
    while (w < FAST_END && produced < size && left) {
        if (in.count < 48) refill_bits(in);
        left--;
        unsigned entry = symbol_fast[in.bits >> 52], c = entry & 0xFFF;
        if (entry == FAST_WALK) {
            bit_input = in;
            c = walk_code(symbol_table, 12, SYMBOL_CODE_SIZE, symbol_lengths);
            in = bit_input;
        } else {
            in.bits <<= entry >> 12;
            in.count -= entry >> 12;
        }
        if (c < 256) {
            window[w++] = (uint8_t)c;
            produced++;
            continue;
        }
        unsigned length = c - 253;
        produced = (int32_t)((uint32_t)produced + length);
        entry = slot_fast[in.bits >> 56];
        unsigned slot = entry & 0xFFF;
        if (entry == FAST_WALK) {
            bit_input = in;
            slot = walk_code(small_table, 8, SLOT_CODE_SIZE, small_lengths);
            in = bit_input;
        } else {
            in.bits <<= entry >> 12;
            in.count -= entry >> 12;
        }
        unsigned offset = slot;
        if (slot >= 2) {
            offset = (1u << (slot - 1)) + (unsigned)(in.bits >> (65 - slot));
            in.bits <<= slot - 1;
            in.count -= slot - 1;
        }
        copy_match(window, w, match_source(w, offset), length);
        w += length;
    }
    bit_input = in;
    block_symbols_left = (uint16_t)left;
    *produced_io = produced;
    return w;
}

// Near the window's end, and at every block head, one symbol at a time
// with the wrap checks of both ends.
void expand_compressed() {
    uint8_t *window = expand_buffer;
    start_decoder();
    show_progress(0);
    int32_t produced = 0;
    unsigned w = 0;
    while (produced < header.original_size) {
        if (block_symbols_left && w < FAST_END) {
            w = decode_fast(w, &produced);
            continue;
        }
        unsigned c = next_symbol();
        if (c < 256) {
            produced++;
            window[w++] = (uint8_t)c;
            if (w == EXPAND_BUFFER_SIZE) w = 0, write_window(produced);
            continue;
        }
        unsigned length = c - 253;
        produced = (int32_t)((uint32_t)produced + length);
        unsigned from = match_source(w, next_offset());
        while (length--) {
            window[w++] = window[from++];
            if (w == EXPAND_BUFFER_SIZE) w = 0, write_window(produced);
            if (from == EXPAND_BUFFER_SIZE) from = 0;
        }
    }
    if (w) emit_block(window, w);
}
