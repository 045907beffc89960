// The sliding-window decoder: block heads with their three codes, literals
// and matches into the 26,624-byte window, written out eight windows at a
// time.
#include "archive/archive.h"
#include "expand/decoder.h"
#include "expand/expand.h"

enum { WINDOW = EXPAND_BUFFER_SIZE, RUN = DECODER_RUN };

PER_THREAD uint8_t symbol_lengths[SYMBOL_CODE_SIZE];
PER_THREAD uint16_t symbol_table[4096];
PER_THREAD uint8_t small_lengths[LENGTH_LIST_SIZE];
PER_THREAD uint16_t small_table[256];
PER_THREAD uint16_t symbol_fast[4096], slot_fast[256];
PER_THREAD uint16_t block_symbols_left;
PER_THREAD DistanceEntry distance_fast[256];
PER_THREAD bool short_distances;

void start_decoder() {
    block_symbols_left = 0;
    start_bit_input();
}

// A symbol through the fast table, or by the walk where it says so; here
// beside its callers, so that zup's build may inline it.
static unsigned decode_code(const uint16_t *fast, const uint16_t *table, int b, unsigned n, const uint8_t *lengths) {
    unsigned entry = fast[lookahead() >> (16 - b)];
    if (entry == FAST_WALK) {
        unsigned symbol = walk_bits(bit_input.bits, table, b, n);
        entry = symbol << 6 | lengths[symbol];
    }
    skip_bits(entry & FAST_LENGTH);
    return entry >> 6;
}

// Count 0 sends one symbol that every lookup gives without consuming bits.
static void fill_single(unsigned value, unsigned limit, uint8_t *lengths, unsigned n, unsigned size,
                        uint16_t *fast) {
    if (value >= limit) bad_file_data();
    __builtin_memset(lengths, 0, n);
    fill_entries(fast, size, (uint16_t)(value << 6));
}

// Lengths are 3 bits; 7 continues in unary (a run of 1 bits up to a 0).
unsigned read_small_code(unsigned m, int width, unsigned zero_run_after) {
    unsigned k = read_bits(width);
    if (!k) {
        fill_single(read_bits(width), m, small_lengths, m, 256, slot_fast);
        return 0;
    }
    if (k > m) bad_file_data();
    unsigned i = 0, count[17] = {0};
    while (i < k) {
        unsigned look = lookahead(), length = look >> 13;
        if (length == 7)
            for (unsigned bit = 1u << 12; look & bit; bit >>= 1) length++;
        if (length > MAX_CODE_LENGTH) bad_file_data();
        skip_bits(length < 7 ? 3 : length - 3);
        small_lengths[i++] = (uint8_t)length;
        count[length]++;
        if (i == zero_run_after)
            for (unsigned r = read_bits(2); r; r--) small_lengths[i++] = 0;
    }
    // i <= m: k <= m, and a zero run (after the third length) ends by the sixth.
    __builtin_memset(small_lengths + i, 0, m - i);
    return build_decode_table(m, m, small_lengths, count, SLOT_TABLE_BITS, small_table, slot_fast);
}

// Symbol lengths come through the length-list code: 0 one zero, 1 and 2
// runs of zeros, 3 to 18 the lengths 1 to 16.
void read_symbol_code() {
    unsigned k = read_bits(9);
    if (!k)
        return fill_single(read_bits(9), SYMBOL_CODE_SIZE, symbol_lengths, SYMBOL_CODE_SIZE,
                           4096, symbol_fast);
    if (k > SYMBOL_CODE_SIZE) bad_file_data();
    unsigned i = 0, count[17] = {0};
    while (i < k) {
        // From 32 counted bits on, a length from the fast table is consumed
        // in place: nothing to fetch.
        if (bit_input.count < 32) fetch_bits(16);
        unsigned c = slot_fast[lookahead() >> (16 - SLOT_TABLE_BITS)];
        if (c == FAST_WALK) {
            c = decode_code(slot_fast, small_table, SLOT_TABLE_BITS, LENGTH_LIST_SIZE, small_lengths);
        } else {
            bit_input.bits <<= c & FAST_LENGTH;
            bit_input.count -= c & FAST_LENGTH;
            c >>= 6;
        }
        if (c > 2) {
            symbol_lengths[i++] = (uint8_t)(c - 2);
            count[c - 2]++;
            continue;
        }
        unsigned run = c == 0 ? 1 : c == 1 ? read_bits(4) + 3 : read_bits(9) + 20;
        if (i + run > SYMBOL_CODE_SIZE) bad_file_data();
        __builtin_memset(symbol_lengths + i, 0, run);
        i += run;
    }
    // The lengths beyond the list are only read by a kept code's walk.
    if (!build_decode_table(SYMBOL_CODE_SIZE, i, symbol_lengths, count, SYMBOL_TABLE_BITS, symbol_table, symbol_fast))
        __builtin_memset(symbol_lengths + i, 0, SYMBOL_CODE_SIZE - i);
}

// All entries of one code get the same distance entry, computed once for
// the code's run of entries; entry by entry where the table holds no code
// length (a walk, or a kept table, whose lengths are 0). Returns the most
// bits a distance takes: the entries' own counts, and for a walk at most
// the slot code's longest length (0 for a kept code) and the extra bits.
unsigned build_distance_table(unsigned slot_longest) {
    unsigned most = 0;
    for (unsigned i = 0; i < 256;) {
        unsigned f = slot_fast[i], length = f & FAST_LENGTH;
        bool run = f != FAST_WALK && length;
        DistanceEntry e = f == FAST_WALK ? DistanceEntry{0, WALK_DISTANCE} : distance_entry(f >> 6, length, i >> (SLOT_TABLE_BITS - length));
        unsigned bits = f == FAST_WALK ? slot_longest + MAX_EXTRA_BITS : e.bits;
        if (bits > most) most = bits;
        for (unsigned end = i + (run ? 1u << (SLOT_TABLE_BITS - length) : 1); i < end; i++) distance_fast[i] = e;
    }
    return most;
}

// One symbol byte by byte, where the decoding loop cannot take a whole
// step: near the end of a block, of the stop or of the data in the stream
// buffer, and for garbled entries. A match is copied byte by byte, so it
// writes nothing past its end.
static void decode_symbol(unsigned &w, unsigned &left) {
    left--;
    unsigned c = decode_code(symbol_fast, symbol_table, SYMBOL_TABLE_BITS, SYMBOL_CODE_SIZE, symbol_lengths);
    if (c < 256) {
        expand_buffer[w++] = (uint8_t)c;
        return;
    }
    unsigned slot = decode_code(slot_fast, small_table, SLOT_TABLE_BITS, SLOT_CODE_SIZE, small_lengths);
    unsigned distance = slot < 2 ? slot + 1 : (1u << (slot - 1)) + 1 + read_bits((int)slot - 1);
    if (distance > WINDOW) bad_file_data();
#ifdef ZUPSFX_THREADS
    if (history_use.watching && w - distance < WINDOW) history_use.read = true;   // see decode_steps
#endif
    for (unsigned end = w + c - 253; w < end; w++) expand_buffer[w] = expand_buffer[w - distance];
}

// The block head replaces all three codes.
static void read_block_head() {
    block_symbols_left = (uint16_t)read_bits(16);
    read_small_code(LENGTH_LIST_SIZE, 5, 3);
    read_symbol_code();
    short_distances = build_distance_table(read_small_code(SLOT_CODE_SIZE, 5, 0)) <= SHORT_DISTANCE_BITS;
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
// match wraps, and a copy may run past its end into bytes not yet produced
// (the buffer's slack holds them, see COPY_REACH).
void expand_compressed() {
    uint8_t *window = expand_buffer;
#ifdef ZUPSFX_THREADS
    history_use.watching = true;
#endif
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
#ifdef ZUPSFX_THREADS
            history_use.watching = false;   // a whole window of its own behind every later match
#endif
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
        unsigned stop = (size < progress ? size : progress) - slid + WINDOW;
        decode_symbols(w, stop, left);
        while (w < stop && left) {
            decode_symbol(w, left);
            if (entry_window().count >= STEP_BYTES) break;   // whole steps again
        }
    }
    block_symbols_left = (uint16_t)left;
#ifdef ZUPSFX_THREADS
    history_use.written = w - WINDOW + slid < WINDOW ? w - WINDOW + slid : (unsigned)WINDOW;
#endif
    if (w > WINDOW) emit_block(window + WINDOW, w - WINDOW);
    // The next entry's history: the whole windows before the last partial
    // one are dropped, then that one slides into the circular places.
    unsigned whole = (w - WINDOW) / WINDOW * WINDOW;
    if (whole) slide_window(window, w, whole);
    slide_window(window, w - whole, WINDOW);
}
