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
                        unsigned size, uint16_t *fast) {
    if (value >= limit) bad_file_data();
    for (unsigned i = 0; i < n; i++) lengths[i] = 0;
    for (unsigned i = 0; i < size; i++) table[i] = fast[i] = (uint16_t)value;
}

// Lengths are 3 bits; 7 continues in unary (a run of 1 bits up to a 0).
void read_small_code(unsigned m, int width, unsigned zero_run_after) {
    unsigned k = read_bits(width);
    if (!k) return fill_single(read_bits(width), m, small_lengths, m, small_table, 256, slot_fast);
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
    build_decode_table(m, small_lengths, 8, small_table, 256, slot_fast);
}

// Symbol lengths come through the length-list code: 0 one zero, 1 and 2
// runs of zeros, 3 to 18 the lengths 1 to 16.
void read_symbol_code() {
    unsigned k = read_bits(9);
    if (!k)
        return fill_single(read_bits(9), SYMBOL_CODE_SIZE, symbol_lengths, SYMBOL_CODE_SIZE,
                           symbol_table, 4096, symbol_fast);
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
    build_decode_table(SYMBOL_CODE_SIZE, symbol_lengths, 12, symbol_table, 4096, symbol_fast);
}

// The block head replaces all three codes.
static void read_block_head() {
    block_symbols_left = (uint16_t)read_bits(16);
    read_small_code(LENGTH_LIST_SIZE, 5, 3);
    read_symbol_code();
    read_small_code(SLOT_CODE_SIZE, 5, 0);
}

static inline void move8(uint8_t *to, const uint8_t *from) {
    uint64_t word;
    __builtin_memcpy(&word, from, 8);
    __builtin_memcpy(to, &word, 8);
}

// A symbol from one lookup where its code is short, otherwise by the walk
// over the branch nodes.
__attribute__((always_inline)) static inline unsigned decode_symbol(BitInput &in, int &room, const uint16_t *fast,
                                                                    const uint16_t *table, int b, unsigned n,
                                                                    const uint8_t *lengths) {
    unsigned entry = fast[in.bits >> (64 - b)];
    if (entry == FAST_WALK) {
        bit_input = in;
        unsigned symbol = walk_code(table, b, n, lengths);
        in = bit_input;
        room = word_room();
        return symbol;
    }
    in.bits <<= entry >> 12;
    in.count -= entry >> 12;
    return entry & 0xFFF;
}

enum { WINDOW = EXPAND_BUFFER_SIZE };

// Moves the bytes from WINDOW up to the write index down by WINDOW: the
// last full window becomes the history, and every byte stands where a
// circular window would hold it (the next entry starts on that content).
static void slide_window(uint8_t *window, unsigned w) {
    unsigned i = 0, n = w - WINDOW;
    for (; i + 8 <= n; i += 8) move8(window + i, window + WINDOW + i);
    for (; i < n; i++) window[i] = window[WINDOW + i];
}

// The window runs linearly: the 26,624 bytes in front of the write index
// are the history (at the start of an entry the old ExpandBuffer, as in a
// circular window), the output of the current window goes from index
// WINDOW on. When it reaches 2 WINDOW the full window is written out and
// slid down. So no match wraps, and a copy may run up to 7 bytes past its
// end, into bytes not yet produced.
void expand_compressed() {
    uint8_t *window = expand_buffer;
    start_decoder();
    show_progress(0);
    // Counted unsigned: a last match near 2^31 bytes must not wrap the count.
    uint32_t produced = 0;
    unsigned w = WINDOW;
    const uint32_t size = header.original_size > 0 ? (uint32_t)header.original_size : 0;
    BitInput in = bit_input;
    uint16_t left = 0;   // block_symbols_left, kept in a register
    int room = word_room();
    while (produced < size) {
        if (!left) {
            bit_input = in;
            read_block_head();
            in = bit_input;
            left = block_symbols_left;
            room = word_room();
        }
        left--;
        if (in.count < 48) refill_bits(in, room);
        // A symbol, its slot and extra bits take at most 47 bits.
        unsigned c = decode_symbol(in, room, symbol_fast, symbol_table, 12, SYMBOL_CODE_SIZE, symbol_lengths);
        if (c < 256) {
            produced++;
            window[w++] = (uint8_t)c;
        } else {
            unsigned length = c - 253;
            produced += length;
            unsigned slot = decode_symbol(in, room, slot_fast, small_table, 8, SLOT_CODE_SIZE, small_lengths);
            unsigned distance = slot + 1;
            if (slot >= 2) {
                distance = (1u << (slot - 1)) + 1 + (unsigned)(in.bits >> (65 - slot));
                in.bits <<= slot - 1;
                in.count -= slot - 1;
            }
            if (distance > WINDOW) bad_file_data();
            uint8_t *to = window + w;
            const uint8_t *from = to - distance;
            w += length;
            if (distance >= 8) {
                // Word moves read no byte before the copy has written it.
                for (unsigned i = 0; i < length; i += 8) move8(to + i, from + i);
            } else {
                while (length--) *to++ = *from++;
            }
        }
        if (w >= 2 * WINDOW) {
            show_progress(produced);
            emit_block(window + WINDOW, WINDOW);
            slide_window(window, w);
            w -= WINDOW;
        }
    }
    bit_input = in;
    block_symbols_left = left;
    if (w > WINDOW) emit_block(window + WINDOW, w - WINDOW);
    slide_window(window, w);
}
