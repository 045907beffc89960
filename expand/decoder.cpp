// The sliding-window decoder: block heads with their three codes, literals
// and matches into the 26,624-byte window, written out eight windows at a
// time.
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
static void fill_single(unsigned value, unsigned limit, uint8_t *lengths, unsigned n, unsigned size,
                        uint16_t *fast) {
    if (value >= limit) bad_file_data();
    for (unsigned i = 0; i < n; i++) lengths[i] = 0;
    fill_entries(fast, size, (uint16_t)(value << 6));
}

// Lengths are 3 bits; 7 continues in unary (a run of 1 bits up to a 0).
void read_small_code(unsigned m, int width, unsigned zero_run_after) {
    unsigned k = read_bits(width);
    if (!k) return fill_single(read_bits(width), m, small_lengths, m, 256, slot_fast);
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
                           4096, symbol_fast);
    if (k > SYMBOL_CODE_SIZE) bad_file_data();
    unsigned i = 0;
    while (i < k) {
        unsigned c = decode_code(slot_fast, small_table, 8, LENGTH_LIST_SIZE, small_lengths);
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

// The decoding loop's copy of the bit input. `at` indexes archive.buffer;
// while at <= word_end a refill may read the eight bytes there as one
// word: never for a garbled entry, never past the buffer's fill or the
// entry's data.
struct LoopState {
    uint64_t bits;
    int count;
    int at, word_end;
};

// 56 to 63 valid bits afterwards: a symbol, its slot and extra bits take
// at most 47. All eight bytes of a word go below the valid bits and the
// whole ones that fit are counted as fetched; the rest are the very bits
// that the next refill puts there again.
__attribute__((always_inline)) static inline void refill_word(LoopState &s) {
    if (s.at <= s.word_end) {
        uint64_t word;
        __builtin_memcpy(&word, archive.buffer + s.at, 8);
        s.bits |= __builtin_bswap64(word) >> s.count;
        s.at += (63 - s.count) >> 3;
        s.count |= 56;
    }
}

// The symbol of a fast-table entry, by the walk over the branch nodes
// where the entry says so; its code is consumed.
__attribute__((always_inline)) static inline unsigned take_entry(LoopState &s, unsigned entry, const uint16_t *table,
                                                                 int b, unsigned n, const uint8_t *lengths) {
    if (entry == FAST_WALK) {
        unsigned symbol = walk_bits(s.bits, table, b, n);
        entry = symbol << 6 | lengths[symbol];
    }
    s.bits <<= entry & FAST_LENGTH;
    s.count -= entry & FAST_LENGTH;
    return entry >> 6;
}

enum { WINDOW = EXPAND_BUFFER_SIZE, RUN = DECODER_RUN };

// Copies a match by words. Below a distance of 8 the first eight bytes go
// one by one; from there on the bytes repeat with a period of at least 8
// (a multiple of the distance), so each word's source is already written.
__attribute__((always_inline)) static inline void copy_match(uint8_t *to, unsigned distance, unsigned length) {
    static const uint8_t period[8] = {0, 8, 8, 9, 8, 10, 12, 14};
    unsigned i = 0;
    if (distance < 8) {
        for (const uint8_t *from = to - distance; i < 8; i++) to[i] = from[i];
        distance = period[distance];
    }
    // Three words before the loop: most matches need no loop branch.
    for (unsigned k = i + 24; i < k; i += 8) move8(to + i, to + i - distance);
    for (; i < length; i += 8) move8(to + i, to + i - distance);
}

// The hot loop, with no calls so that its state stays in registers. It
// takes the bit input from bit_input and the stream and gives it back
// there. It returns when the write index reaches stop_w (a full window, the
// end of the entry), when the block has no symbols left, or when the bits
// need the byte-wise refill. Each symbol's table entry is looked up at the
// end of the step before, ahead of that step's refill and of a match's
// copy, so that it waits for neither: after a word refill the bit buffer
// holds 64 bits of the stream (the ones not counted too), of which a step
// takes at most 47, so the top 12 bits are right; without word refills the
// loop ends before an entry looked up from fewer bits is used. Compiled for
// speed even in the stub (about 10% faster than for size, for some 130
// bytes), without code alignment.
__attribute__((noinline, optimize("O2", "no-align-loops", "no-align-jumps", "no-align-labels", "no-align-functions")))
static void decode_symbols(unsigned &write_index, unsigned stop_w, unsigned &symbols_left) {
    LoopState s;
    s.bits = bit_input.bits;
    s.count = bit_input.count;
    s.at = archive.next;
    int room = archive.fill - archive.next;
    if (room > header.compressed_size) room = header.compressed_size;
    if (descrambler.active) room = 0;
    s.word_end = archive.next + room - 8;
    unsigned w = write_index, left = symbols_left;
    uint8_t *window = expand_buffer;
    refill_word(s);
    unsigned entry = symbol_fast[s.bits >> 52];
    while (w < stop_w && left && s.count >= 48) {
        left--;
        unsigned c = take_entry(s, entry, symbol_table, 12, SYMBOL_CODE_SIZE, symbol_lengths);
        if (c < 256) {
            window[w++] = (uint8_t)c;
            entry = symbol_fast[s.bits >> 52];
            refill_word(s);
            continue;
        }
        unsigned length = c - 253;
        unsigned slot = take_entry(s, slot_fast[s.bits >> 56], small_table, 8, SLOT_CODE_SIZE, small_lengths);
        unsigned distance = slot + 1;
        if (slot >= 2) {
            distance = (1u << (slot - 1)) + 1 + (unsigned)(s.bits >> (65 - slot));
            s.bits <<= slot - 1;
            s.count -= slot - 1;
        }
        if (distance > WINDOW) bad_file_data();
        entry = symbol_fast[s.bits >> 52];
        refill_word(s);
        copy_match(window + w, distance, length);
        w += length;
    }
    bit_input.bits = s.bits;
    bit_input.count = s.count;
    header.compressed_size -= s.at - archive.next;
    archive.next = s.at;
    write_index = w;
    symbols_left = left;
}

// Moves the bytes from `shift` (a multiple of WINDOW) up to the write
// index down by `shift`: every byte keeps its place in a circular window.
static void slide_window(uint8_t *window, unsigned w, unsigned shift) {
    unsigned long n = w - shift;
#if defined(__x86_64__)
    // A forward string move: the processor's fastest copy, and right for
    // the overlap here (the destination lies below the source).
    const uint8_t *from = window + shift;
    asm volatile("rep movsb" : "+D"(window), "+S"(from), "+c"(n) : : "memory");
#else
    unsigned i = 0;
    for (; i + 8 <= n; i += 8) move8(window + i, window + shift + i);
    for (; i < n; i++) window[i] = window[shift + i];
#endif
}

// The window runs linearly: the 26,624 bytes in front of the write index
// are the history (at the start of an entry the old ExpandBuffer, as in a
// circular window), the output goes from index WINDOW on. Each time a
// window's worth is produced the progress figure is shown; when a run of
// eight windows is full it is written out in one piece and slid down. So no
// match wraps, and a copy may run up to 29 bytes past its end, into bytes
// not yet produced (the buffer's slack holds them).
void expand_compressed() {
    uint8_t *window = expand_buffer;
    start_decoder();
    show_progress(0);
    const uint32_t size = header.original_size > 0 ? (uint32_t)header.original_size : 0;
    // Counted unsigned: a last match near 2^31 bytes must not wrap (a
    // symbol overshoots the size by at most 255).
    uint32_t slid = 0, progress = WINDOW;
    unsigned w = WINDOW, left = 0;
    for (;;) {
        uint32_t produced = w - WINDOW + slid;
        if (produced >= progress) {
            show_progress((int32_t)produced);
            progress += WINDOW;
            if (w >= WINDOW + RUN) {
                emit_block(window + WINDOW, RUN);
                slide_window(window, w, RUN);
                w -= RUN;
                slid += RUN;
            }
            continue;
        }
        if (produced >= size) break;
        if (!left) {
            read_block_head();
            left = block_symbols_left ? block_symbols_left : 65536;   // 0 stands for 65,536
        }
        if (bit_input.count < 48) refill_bits();
        decode_symbols(w, (size < progress ? size : progress) - slid + WINDOW, left);
    }
    block_symbols_left = (uint16_t)left;
    if (w > WINDOW) emit_block(window + WINDOW, w - WINDOW);
    // The next entry's history: the whole windows before the last partial
    // one are dropped, then that one slides into the circular places.
    unsigned whole = (w - WINDOW) / WINDOW * WINDOW;
    if (whole) slide_window(window, w, whole);
    slide_window(window, w - whole, WINDOW);
}
