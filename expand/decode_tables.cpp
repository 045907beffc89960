// Huffman decode tables: a lookup table on the leading look-ahead bits and,
// for longer codes, branch nodes; built from a list of code lengths.
#include "base/run_state.h"
#include "expand/decoder.h"
#include "expand/expand.h"

PER_THREAD uint16_t zero_branch[BRANCH_SIZE], one_branch[BRANCH_SIZE];

void bad_file_data() {
    if (descrambler.active) pause_seconds(5);
    stop_with_error("Bad file data");
}

// Sets count entries to value, four at a time.
void fill_entries(uint16_t *to, unsigned count, uint16_t value) {
    uint64_t word = value * 0x0001000100010001ull;
    unsigned i = 0;
    for (; i + 4 <= count; i += 4) __builtin_memcpy(to + i, &word, 8);
    for (; i < count; i++) to[i] = value;
}

// Sets the run of one code, 2^k entries that start at a multiple of the
// run: one or two entries, one word of four, otherwise pairs of words.
static inline void fill_range(uint16_t *to, unsigned run, uint16_t value) {
    if (run < 4) {
        to[0] = to[run >> 1] = value;
        return;
    }
    uint64_t word = value * 0x0001000100010001ull;
    if (run == 4) {
        __builtin_memcpy(to, &word, 8);
        return;
    }
    do {
        __builtin_memcpy(to, &word, 8);
        __builtin_memcpy(to + 4, &word, 8);
        to += 8;
        run -= 8;
    } while (run);
}

// A complete code of n symbols needs fewer than n nodes, so node numbers
// stay below 2n - 1 and inside the branch arrays. `table` is read only
// where `fast` says FAST_WALK, so only those entries are written. The
// symbols are taken in the order of their codes, by length: the fast
// table then fills from its start, each length's codes with runs of one
// size (so the fills' loops are taken alike), and the codes longer than b
// follow.
unsigned build_decode_table(unsigned n, unsigned used, const uint8_t *lengths, const unsigned *count, int b,
                            uint16_t *table, uint16_t *fast) {
    const unsigned size = 1u << b;
    // next[l]: the first code of length l, left-aligned in 16 bits;
    // by_length[l]: where the symbols of length l start in `sorted`.
    unsigned next[18], by_length[18], longest = 0;
    next[1] = by_length[1] = 0;
    for (unsigned l = 1; l <= 16; l++) {
        next[l + 1] = next[l] + (count[l] << (16 - l));
        by_length[l + 1] = by_length[l] + count[l];
        if (count[l]) longest = l;
    }
    if (next[17] != 65536) {
        if (next[17]) bad_file_data();
#ifdef ZUPSFX_THREADS
        history_use.read = history_use.kept_code = true;   // the code kept may be one of the entries before
#endif
        for (unsigned i = 0; i < size; i++)
            if (fast[i] != FAST_WALK) fast[i] &= ~FAST_LENGTH;
        return 0;
    }
    // The symbols by length; afterwards those of length l end at by_length[l].
    uint16_t sorted[SYMBOL_CODE_SIZE];
    for (unsigned s = 0; s < used; s++)
        if (lengths[s]) sorted[by_length[lengths[s]]++] = (uint16_t)s;
    unsigned i = 0;
    uint16_t *to = fast;
    for (int l = 1; l <= b; l++) {
        unsigned run = 1u << (b - l);
        for (unsigned end = by_length[l]; i < end; i++, to += run) fill_range(to, run, (uint16_t)(sorted[i] << 6 | l));
    }
    unsigned long_from = (unsigned)(to - fast);
    fill_entries(table + long_from, size - long_from, 0);
    fill_entries(to, size - long_from, FAST_WALK);
    unsigned node = n, test_bit = 1u << (15 - b);
    for (int l = b + 1; l <= 16; l++)
        for (unsigned c = next[l]; i < by_length[l]; i++, c += 1u << (16 - l)) {
            uint16_t *entry = &table[c >> (16 - b)];
            unsigned code = c;
            for (int k = l - b; k > 0; k--) {
                if (!*entry) {
                    zero_branch[node] = one_branch[node] = 0;
                    *entry = (uint16_t)node++;
                }
                entry = (code & test_bit) ? &one_branch[*entry] : &zero_branch[*entry];
                code <<= 1;
            }
            *entry = sorted[i];
        }
    return longest;
}
