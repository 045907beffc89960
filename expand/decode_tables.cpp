// Huffman decode tables: a lookup table on the leading look-ahead bits and,
// for longer codes, branch nodes; built from a list of code lengths.
#include "driver/driver.h"
#include "expand/decoder.h"
#include "expand/expand.h"

uint16_t zero_branch[BRANCH_SIZE], one_branch[BRANCH_SIZE];

void bad_file_data() {
    if (descrambler.active) pause_seconds(5);
    stop_with_error("Bad file data");
}

// Only complete codes are accepted (an all-zero list passes and leaves the
// table as it is). A complete code of n symbols needs fewer than n nodes, so node
// numbers stay below 2n - 1 and inside the branch arrays.
void build_decode_table(unsigned n, const uint8_t *lengths, int b, uint16_t *table, unsigned size, uint16_t *fast) {
    unsigned count[17] = {0}, next[18];
    for (unsigned s = 0; s < n; s++) {
        if (lengths[s] > 16) bad_file_data();
        count[lengths[s]]++;
    }
    next[1] = 0;
    for (int l = 1; l <= 16; l++) next[l + 1] = next[l] + (count[l] << (16 - l));
    if (next[17] != 65536) {
        if (next[17]) bad_file_data();
        // The table of an earlier code stays in place; walk_code reads it.
        for (unsigned i = 0; i < size; i++) fast[i] = FAST_WALK;
        return;
    }
    int j = 16 - b;
    for (unsigned i = next[b + 1] >> j; i < size; i++) table[i] = 0, fast[i] = FAST_WALK;
    unsigned node = n, test_bit = 1u << (15 - b);
    for (unsigned s = 0; s < n; s++) {
        int l = lengths[s];
        if (!l) continue;
        unsigned c = next[l];
        next[l] += 1u << (16 - l);
        if (l <= b) {
            for (unsigned i = c >> j; i < next[l] >> j; i++) table[i] = (uint16_t)s, fast[i] = (uint16_t)(l << 12 | s);
            continue;
        }
        uint16_t *entry = &table[c >> j];
        for (int k = l - b; k > 0; k--) {
            if (!*entry) {
                zero_branch[node] = one_branch[node] = 0;
                *entry = (uint16_t)node++;
            }
            entry = (c & test_bit) ? &one_branch[*entry] : &zero_branch[*entry];
            c <<= 1;
        }
        *entry = (uint16_t)s;
    }
}

// A walk longer than 16 bits can only come from stale tables of damaged data.
unsigned walk_code(const uint16_t *table, int b, unsigned n, const uint8_t *lengths) {
    unsigned look = lookahead();
    unsigned value = table[look >> (16 - b)];
    for (unsigned test_bit = 1u << (15 - b); value >= n; test_bit >>= 1) {
        if (!test_bit) bad_file_data();
        value = (look & test_bit) ? one_branch[value] : zero_branch[value];
    }
    skip_bits(lengths[value]);
    return value;
}
