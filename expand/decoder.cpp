// The sliding-window decoder: block heads with their three codes, literals
// and matches into the 26,624-byte window, written out whenever it is full.
#include "archive/archive.h"
#include "expand/decoder.h"
#include "expand/expand.h"

uint8_t symbol_lengths[SYMBOL_CODE_SIZE];
uint16_t symbol_table[4096];
uint8_t small_lengths[LENGTH_LIST_SIZE];
uint16_t small_table[256];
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

unsigned next_symbol() {
    if (!block_symbols_left) {
        block_symbols_left = (uint16_t)read_bits(16);
        read_small_code(LENGTH_LIST_SIZE, 5, 3);
        read_symbol_code();
        read_small_code(SLOT_CODE_SIZE, 5, 0);
    }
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

void expand_compressed() {
    uint8_t *window = expand_buffer;
    start_decoder();
    show_progress(0);
    int32_t produced = 0;
    unsigned w = 0;
    while (produced < header.original_size) {
        unsigned c = next_symbol();
        if (c < 256) {
            produced++;
            window[w++] = (uint8_t)c;
            if (w == EXPAND_BUFFER_SIZE) w = 0, write_window(produced);
            continue;
        }
        unsigned length = c - 253;
        produced = (int32_t)((uint32_t)produced + length);
        unsigned offset = next_offset();
        if (offset >= EXPAND_BUFFER_SIZE) bad_file_data();
        unsigned from = w > offset ? w - offset - 1 : w + EXPAND_BUFFER_SIZE - offset - 1;
        if (w + length < EXPAND_BUFFER_SIZE && from + length <= EXPAND_BUFFER_SIZE) {
            // Neither end wraps: a plain forward copy (it may overlap itself).
            uint8_t *to = window + w, *source = window + from;
            w += length;
            while (length--) *to++ = *source++;
            continue;
        }
        while (length--) {
            window[w++] = window[from++];
            if (w == EXPAND_BUFFER_SIZE) w = 0, write_window(produced);
            if (from == EXPAND_BUFFER_SIZE) from = 0;
        }
    }
    if (w) emit_block(window, w);
}
