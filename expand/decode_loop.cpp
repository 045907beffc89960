// The decoding loop, the hot path of the program: literals and matches into
// the window with the bit input held in registers. CMake compiles this file
// for speed, also in the stub.
#include "archive/archive.h"
#include "expand/decoder.h"
#include "expand/expand.h"

enum { WINDOW = EXPAND_BUFFER_SIZE };

// The loop's copy of the bit input. Only the low six bits of `count` are
// the count: the table entries are subtracted whole, their higher bits
// are multiples of 64. A refill reads the eight bytes at `in` as one word.
struct LoopState {
    uint64_t bits;
    unsigned count;
    const uint8_t *in;
};

__attribute__((always_inline)) static inline void refill_word(LoopState &s) {
    s.bits |= stream_word(s.in) >> (s.count & 63);
    s.in += (~s.count & 63) >> 3;
    s.count |= REFILL_BITS;
}

__attribute__((always_inline)) static inline void consume(LoopState &s, unsigned entry) {
    s.bits <<= entry & FAST_LENGTH;
    s.count -= entry;
}

// The symbol of a fast-table entry, by the walk over the branch nodes
// where the entry says so; its code is consumed.
__attribute__((always_inline)) static inline unsigned take_symbol(LoopState &s, unsigned entry) {
    if (entry == FAST_WALK) {
        unsigned symbol = walk_bits(s.bits, symbol_table, SYMBOL_TABLE_BITS, SYMBOL_CODE_SIZE);
        entry = symbol << 6 | symbol_lengths[symbol];
    }
    consume(s, entry);
    return entry >> 6;
}

__attribute__((always_inline)) static inline unsigned next_entry(const LoopState &s) {
    return symbol_fast[s.bits >> (BUFFER_BITS - SYMBOL_TABLE_BITS)];
}

// A match's distance: the slot and its extra bits in one lookup, two
// shifts and one add (see distance_entry). A slot code longer than the
// table gives WALK_DISTANCE and consumes nothing; walk_distance walks it.
__attribute__((always_inline)) static inline unsigned apply_distance(LoopState &s, DistanceEntry e) {
    unsigned distance = e.base + ((unsigned)(s.bits >> 33) >> (~e.bits & 31));
    s.bits <<= e.bits;
    s.count -= e.bits;
    return distance;
}

__attribute__((always_inline)) static inline unsigned take_distance(LoopState &s) {
    return apply_distance(s, distance_fast[s.bits >> (BUFFER_BITS - SLOT_TABLE_BITS)]);
}

static inline unsigned walk_distance(LoopState &s) {
    unsigned slot = walk_bits(s.bits, small_table, SLOT_TABLE_BITS, SLOT_CODE_SIZE);
    unsigned length = small_lengths[slot];   // its code: the top `length` bits, none for 0
    return apply_distance(s, distance_entry(slot, length, (unsigned)(s.bits >> 33) >> (31 - length)));
}

// Copies a match of a distance within the window by words (see
// COPY_REACH). From a distance of a word on, each word's source is already
// written. Below it the match repeats its first `distance` bytes: they make
// one word of the pattern (a multiply puts copies of them side by side),
// stored at every multiple of the period that fits a word, with no loads of
// bytes the copy itself writes.
__attribute__((always_inline)) static inline void copy_match(uint8_t *to, unsigned distance, unsigned length) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a word's first byte is its lowest");
    static_assert(COPY_AHEAD_WORDS == 3, "the words copied whatever the length");
    const uint8_t *from = to - distance;
    if (distance < COPY_WORD) {
        static const uint64_t side_by_side[COPY_WORD] = {0, 0x0101010101010101, 0x0001000100010001, 0x0001000001000001,
                                                         0x0000000100000001, 0x0000010000000001, 0x0001000000000001,
                                                         0x0100000000000001};
        static const uint8_t step[COPY_WORD] = {0, 8, 8, 6, 8, 5, 6, 7};
        uint64_t word;
        __builtin_memcpy(&word, from, 8);
        word = (word & ((1ull << 8 * distance) - 1)) * side_by_side[distance];
        for (unsigned i = 0; i < length; i += step[distance]) __builtin_memcpy(to + i, &word, 8);
        return;
    }
    move8(to, from);
    move8(to + 8, from + 8);
    move8(to + 16, from + 16);
    for (unsigned i = COPY_AHEAD; i < length; i += COPY_PAIR) {
        move8(to + i, from + i);
        move8(to + i + 8, from + i + 8);
    }
}

// No calls, so that the state stays in registers; block heads, full windows
// and single symbols are the caller's. Each symbol's table entry is looked
// up as soon as the bits before it are consumed, ahead of a refill and of a
// match's copy, so that it waits for neither: the bit budget
// (LITERALS_BITS, MATCH_BITS) keeps those bits stream bits.
//
// Only whole steps run here: where two word refills are sure to fit (each
// moves on at most seven bytes) and a whole step's symbols fit the block
// and the stop. Those bounds only tighten as the loop goes, so the loop
// ends at the first step that does not fit; decode_symbol takes the
// symbols from there.
//
// With `watch` (zup's build, in the entry's first window, see HistoryUse)
// each match's source is checked: the entry's output starts at the window's
// end there, and a source below it lies in what the entries before left.
template <bool watch = false>
__attribute__((always_inline)) static inline void decode_steps(unsigned &write_index, unsigned stop_w,
                                                               unsigned &symbols_left) {
    StreamWindow in = entry_window();
    LoopState s;
    s.bits = bit_input.bits;
    s.count = (unsigned)bit_input.count;
    s.in = in.bytes;
    const uintptr_t fast_end = (uintptr_t)in.bytes + in.count - STEP_BYTES;
    uint8_t *out = expand_buffer + write_index, *const out_end = expand_buffer + stop_w - STEP_SYMBOLS;
    unsigned left = symbols_left;
    const bool far_match = !short_distances;   // see SHORT_DISTANCE_BITS
    unsigned entry = next_entry(s);
    // The steps that surely fit the stream buffer and the block are counted
    // down, so that each step tests only the stop and the count, both at its
    // end; when they are used up they are counted again from where the loop
    // is (by shifts: a step moves on at most 16 bytes and takes at most 4
    // symbols).
    static_assert(STEP_MOVE <= 16 && STEP_SYMBOLS <= 4, "the count of sure steps by shifts");
    while (out <= out_end && (uintptr_t)s.in <= fast_end && left >= STEP_SYMBOLS) {
        unsigned by_bytes = (unsigned)((fast_end - (uintptr_t)s.in) >> 4);
        unsigned by_symbols = (left - STEP_SYMBOLS) >> 2;
        unsigned sure = (by_bytes < by_symbols ? by_bytes : by_symbols) + 1;
        do {
            refill_word(s);
            unsigned length;
            if (entry < FAST_LITERALS) {
                left--;
                consume(s, entry);
                *out++ = (uint8_t)(entry >> 6);
                entry = next_entry(s);
                bool refill = far_match;
                if (entry < FAST_LITERALS) {
                    left--;
                    consume(s, entry);
                    *out++ = (uint8_t)(entry >> 6);
                    entry = next_entry(s);
                    if (entry < FAST_LITERALS) {
                        left--;
                        consume(s, entry);
                        *out++ = (uint8_t)(entry >> 6);
                        entry = next_entry(s);
                        continue;
                    }
                    refill = true;
                }
                if (entry == FAST_WALK) continue;
                // A match's length from the table, then the refill for its
                // distance where the bits left may not hold it.
                left--;
                consume(s, entry);
                length = (entry >> 6) - 253;
                if (refill) refill_word(s);
            } else {
                left--;
                unsigned c = take_symbol(s, entry);
                if (c < 256) {
                    *out++ = (uint8_t)c;
                    entry = next_entry(s);
                    continue;
                }
                length = c - 253;
            }
            unsigned distance = take_distance(s);
            entry = next_entry(s);
            // One test finds the rare cases: a distance below a word, a walked
            // slot code and one beyond the window (damaged data).
            if (distance - COPY_WORD > (unsigned)WINDOW - COPY_WORD) {
                if (distance == WALK_DISTANCE) {
                    distance = walk_distance(s);
                    entry = next_entry(s);
                }
                if (distance > WINDOW) bad_file_data();
            }
#ifdef ZUPSFX_THREADS
            if (watch && out - distance < expand_buffer + WINDOW) history_use.read = true;
#endif
            copy_match(out, distance, length);
            out += length;
        } while (out <= out_end && --sure);
    }
    bit_input.bits = s.bits;
    bit_input.count = (int)(s.count & 63);
    take_entry_bytes((int)(s.in - in.bytes));
    write_index = (unsigned)(out - expand_buffer);
    symbols_left = left;
}

#if defined(ZUPSFX_DECODE_BMI2)
// zup's build also holds the loop for processors with BMI2 and MOVBE:
// shifts by a register without the count register, and the byte swap in
// the load. The stub holds one loop only.
__attribute__((target("bmi2,movbe"))) static void decode_steps_bmi2(unsigned &write_index, unsigned stop_w,
                                                                    unsigned &symbols_left) {
    decode_steps(write_index, stop_w, symbols_left);
}

// An entry's first window is decoded by the watching loop (one copy: it is
// a small part of the work).
void decode_symbols(unsigned &write_index, unsigned stop_w, unsigned &symbols_left) {
    static const bool bmi2 = __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("movbe");
    if (history_use.watching)
        decode_steps<true>(write_index, stop_w, symbols_left);
    else if (bmi2)
        decode_steps_bmi2(write_index, stop_w, symbols_left);
    else
        decode_steps(write_index, stop_w, symbols_left);
}
#else
void decode_symbols(unsigned &write_index, unsigned stop_w, unsigned &symbols_left) {
#ifdef ZUPSFX_THREADS
    if (history_use.watching) return decode_steps<true>(write_index, stop_w, symbols_left);
#endif
    decode_steps(write_index, stop_w, symbols_left);
}
#endif
