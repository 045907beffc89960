// Writes the seed corpora of the three fuzz targets, made by the archive
// writer, the compressor and the sealer: make_seeds DIR fills DIR/run,
// DIR/decoder and DIR/envelope.
#include <cstdio>
#include <string>

#include "archive/archive.h"
#include "fuzz/fuzz_common.h"
#include "maker/block_writer.h"
#include "maker/compressor.h"
#include "envelope/envelope.h"
#include "maker/seal.h"

namespace {

using fuzz::Bytes;

Bytes sample(size_t size, uint32_t state) {
    static const char *words[] = {"one ", "two ", "three\n", "four ", "five, ", "six\r\n"};
    Bytes out;
    while (out.size() < size) {
        state = state * 1103515245 + 12345;
        std::string w = words[(state >> 16) % 6];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(size);
    return out;
}

// The decoder target's head: flags, modifier, 21-bit original size, and
// the compressed size byte (0: the data's length).
Bytes decoder_input(uint8_t flags, uint8_t modifier, size_t original, const Bytes &data) {
    Bytes out = {flags, modifier, uint8_t(original), uint8_t(original >> 8), uint8_t(original >> 16), 0};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

void decoder_seeds(const std::string &dir) {
    Bytes plain = sample(5000, 1), wide = sample(70000, 2);
    Bytes packed = zup::compress(plain.data(), plain.size(), 6);
    fuzz::write_seed(dir, "compressed", decoder_input(0, 0, plain.size(), packed));
    fuzz::write_seed(dir, "text-file", decoder_input(2 | 8, 0, plain.size(), packed));
    fuzz::write_seed(dir, "garbled", decoder_input(1, 0x5C, plain.size(), zup::garble(packed, "secret", 0x5C)));
    Bytes packed_wide = zup::compress(wide.data(), wide.size(), 9);
    fuzz::write_seed(dir, "window-wrap", decoder_input(8 | 16, 0, wide.size(), packed_wide));
    fuzz::write_seed(dir, "stored", decoder_input(32 | 1, 7, 100, zup::garble(sample(100, 3), "secret", 7)));
    fuzz::write_seed(dir, "round-trip", decoder_input(64, 5, 0, sample(3000, 4)));
    // One literal sent as single-symbol codes, then a run of matches.
    zup::BitWriter bits;
    std::vector<zup::Token> tokens(50, zup::literal_token('A'));
    zup::write_block(bits, zup::plan_block(tokens));
    std::vector<zup::Token> matches;
    for (unsigned d = 1; d <= 4096; d *= 2) matches.push_back(zup::match_token(256, d));
    zup::write_block(bits, zup::plan_block(matches));
    fuzz::write_seed(dir, "single-symbol", decoder_input(0, 0, 50 + 256 * matches.size(), bits.finish()));
}

// The envelope target's check input: mode 0, position, file.
Bytes envelope_input(const Bytes &file, size_t position) {
    Bytes out = {0, uint8_t(position), uint8_t(position >> 8)};
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

void envelope_seeds(const std::string &dir, const Bytes &secured_archive) {
    Bytes file = sample(3000, 5);
    Bytes envelope = zup::make_envelope(file, "A valid signature");
    Bytes sealed = file;
    sealed.insert(sealed.end(), envelope.begin(), envelope.end());
    fuzz::write_seed(dir, "valid", envelope_input(sealed, file.size()));
    Bytes damaged = sealed;
    damaged[10] ^= 1;
    fuzz::write_seed(dir, "damaged", envelope_input(damaged, file.size()));
    Bytes full = zup::make_envelope(file, std::string(76, 'x'));
    Bytes sealed_full = file;
    sealed_full.insert(sealed_full.end(), full.begin(), full.end());
    fuzz::write_seed(dir, "full-text", envelope_input(sealed_full, file.size()));
    fuzz::write_seed(dir, "archive", envelope_input(secured_archive, secured_archive.size() - ENVELOPE_SIZE));
    Bytes seal = {1, 20, 128};
    std::string text = "twenty bytes of text";
    seal.insert(seal.end(), text.begin(), text.end());
    seal.insert(seal.end(), file.begin(), file.begin() + 500);
    fuzz::write_seed(dir, "seal", seal);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    crc_table_init();
    std::string base = argv[1];
    Bytes secured;
    for (const fuzz::Seed &seed : fuzz::seed_archives()) {
        fuzz::write_seed(base + "/run", seed.name, seed.archive);
        if (seed.name == "secured") secured = seed.archive;
    }
    decoder_seeds(base + "/decoder");
    envelope_seeds(base + "/envelope", secured);
    return 0;
}
