// Compressed bit input: the entry's bytes, descrambled as they are fetched,
// read most significant bit first, with at least 16 bits always fetched
// ahead of what has been consumed.
#include "archive/archive.h"
#include "expand/decoder.h"
#include "expand/expand.h"

PER_THREAD BitInput bit_input;

// The next data byte of the entry; zeros once its compressed size is used up.
static inline unsigned fetch_compressed_byte() {
    unsigned byte = 0;
    if (header.compressed_size > 0) {
        header.compressed_size--;
        byte = (unsigned)stream_byte() & 255;
    } else {
        header.compressed_size = 0;
    }
    if (descrambler.active) byte = descramble_byte((uint8_t)byte);
    return byte;
}

// A word from the entry's window where it holds one, as the decoding loop
// refills: the bytes below the counted bits are read but not taken from
// the stream. Otherwise byte by byte: a byte lands below the valid bits;
// whatever stands there already is the same byte, put there by a word
// refill.
void fetch_bits(int n) {
    StreamWindow w = entry_window();
    if (w.count >= 8) {
        bit_input.bits |= stream_word(w.bytes) >> bit_input.count;
        int taken = (63 - bit_input.count) >> 3;
        bit_input.count += 8 * taken;
        take_entry_bytes(taken);
        return;
    }
    uint64_t bits = bit_input.bits;
    int count = bit_input.count;
    while (count < n + 16) {
        bits |= (uint64_t)fetch_compressed_byte() << (56 - count);
        count += 8;
    }
    bit_input.bits = bits;
    bit_input.count = count;
}

unsigned read_bits(int n) {
    unsigned value = lookahead() >> (16 - n);
    skip_bits(n);
    return value;
}

// An empty look-ahead counts as 16 fetched bits; consuming them loads the
// first two bytes.
void start_bit_input() {
    bit_input.bits = 0;
    bit_input.count = 16;
    skip_bits(16);
}

StreamWindow entry_window() {
    StreamWindow w = stream_window();
    if (w.count > header.compressed_size) w.count = header.compressed_size;
    if (descrambler.active) w.count = 0;
    return w;
}

void take_entry_bytes(int taken) {
    header.compressed_size -= taken;
    stream_advance(taken);
}
