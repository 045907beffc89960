// Writes the seed corpora of the fuzz targets, made by the archive writer,
// the compressor and the sealer: make_seeds DIR fills DIR/run, DIR/parallel
// (the same archives), DIR/decoder, DIR/compressor and DIR/envelope.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "envelope/envelope.h"
#include "fuzz/fuzz_common.h"
#include "maker/block_writer.h"
#include "maker/compressor.h"
#include "maker/seal.h"

namespace {

using fuzz::Bytes;

Bytes text_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Text with repeats, so that the compressor sends matches of many lengths
// and distances.
Bytes sample(size_t size, uint32_t state = 12345) {
    // The index below is taken modulo 8, so the modulus must follow the list if words are added or
    // removed.
    static const char *words[] = {"alpha ", "beta ", "gamma\n", "delta, ", "epsilon ", "zeta\r\n",
                                  "the quick brown fox ", "jumps over the lazy dog. "};
    Bytes out;
    while (out.size() < size) {
        // A linear congruential step. The word is picked from bits 16 and up, as the low bits of
        // such a generator repeat after very few steps. Equal size and state give equal bytes,
        // which the garbled seed relies on when it calls sample(200) twice.
        state = state * 1103515245 + 12345;
        const char *w = words[(state >> 16) % 8];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // The last word usually runs past the wanted size and is cut here, so callers get exactly
    // `size` bytes.
    out.resize(size);
    return out;
}

// Takes the top byte of each generator state, so repeats are rare and the compressor finds little
// to match, in contrast to sample().
Bytes noise(size_t size, uint32_t state) {
    Bytes out(size);
    for (uint8_t &b : out) {
        state = state * 1664525 + 1013904223;
        b = uint8_t(state >> 24);
    }
    return out;
}

zup::HeaderSpec main_header(const std::string &comment = "") {
    zup::HeaderSpec head;
    head.entry_type = 2;
    head.name = "FUZZ.EXE";
    head.comment = comment;
    head.date_time = 0x5A6B3C21;
    return head;
}

// The same bytes must go to stored_entry and add_entry, since the header describes the data that
// follows it. Type 1 marks text, and type 3 is used for the folder, with no data.
void add_stored(zup::ArchiveWriter &w, const std::string &name, const Bytes &plain, uint8_t type = 0) {
    zup::HeaderSpec head = zup::stored_entry(name, plain, 0x5A6B3C21);
    head.entry_type = type;
    head.header_flags = 0x10;
    w.add_entry(head, plain);
}

void add_compressed(zup::ArchiveWriter &w, const std::string &name, const Bytes &plain,
                    const std::string &password = "", uint8_t modifier = 0, uint8_t type = 0) {
    // The header is made from the plain bytes, because the CRC is checked on what the decoder puts
    // out, not on the packed data.
    zup::HeaderSpec head = zup::stored_entry(name, plain, 0x5A6B3C21);
    head.pack_method = 1;
    head.entry_type = type;
    head.header_flags = 0x10;
    Bytes data = zup::compress(plain.data(), plain.size(), 6);
    if (!password.empty()) {
        head.header_flags |= 0x01;
        head.garble_modifier = modifier;
        // Garbling comes after compression, as the reader ungarbles before it expands. The
        // modifier must be the one in the header, and flag 0x01 must be set, or the data would be
        // expanded while still garbled.
        data = zup::garble(data, password, modifier);
    }
    w.add_entry(head, data);
}

// The name becomes part of the seed's file name, and main looks for "stored" and "secured" by it.
struct Seed {
    std::string name;
    Bytes archive;
};

// The whole-run seeds: archives (without the prefix) of many entry kinds.
std::vector<Seed> run_seeds() {
    std::vector<Seed> seeds;
    {
        zup::ArchiveWriter w;
        w.add_header(main_header());
        w.add_end_marker();
        seeds.push_back({"empty", w.bytes()});
    }
    {
        zup::ArchiveWriter w;
        w.add_header(main_header("An archive comment\r\nwith \x1b[1mANSI\x1b[0m codes.\r\n"));
        add_stored(w, "README.TXT", text_bytes("Hello\nworld\n"), 1);
        add_stored(w, "DOCS/", {}, 3);
        add_stored(w, "DOCS/DEEP/A.BIN", noise(300, 7));
        add_stored(w, "EMPTY.DAT", {});
        // Bytes above 0x7F in name and data, with host system 2 standing for another OS. A hex
        // escape swallows every hex digit after it, so the character behind one must not be 0-9 or
        // a-f; here '.', 't' and the newline end them.
        zup::HeaderSpec unix_entry = zup::stored_entry("unix/high\xc1.txt", text_bytes("\xe9t\xe9\n"));
        unix_entry.host_system = 2;
        unix_entry.entry_type = 1;
        unix_entry.comment = "entry comment \x07";
        unix_entry.extended = {text_bytes("ext one"), text_bytes("ext two")};
        w.add_entry(unix_entry, text_bytes("\xe9t\xe9\n"));
        zup::HeaderSpec bad = zup::stored_entry("BAD.CRC", text_bytes("damaged"));
        // Flipping one bit after stored_entry has filled the field leaves the rest of the header
        // right, so this entry is read normally and fails only on its data CRC.
        bad.data_crc ^= 1;
        w.add_entry(bad, text_bytes("damaged"));
        // Names met before: the same stamp, then a newer one.
        add_stored(w, "README.TXT", text_bytes("again\n"), 1);
        // Adding to the upper half turns 0x5A6B3C21 into 0x5A6C3C21, which compares as later than
        // the first A.BIN and so gives the update switch something to replace.
        zup::HeaderSpec newer = zup::stored_entry("DOCS/DEEP/A.BIN", text_bytes("newer"), 0x5A6B3C21 + (1 << 16));
        newer.header_flags = 0x10;
        w.add_entry(newer, text_bytes("newer"));
        w.add_end_marker();
        seeds.push_back({"stored", w.bytes()});
    }
    {
        zup::ArchiveWriter w;
        w.add_header(main_header());
        add_compressed(w, "TEXT.TXT", sample(3000), "", 0, 1);
        add_compressed(w, "SUB/NOISE.BIN", noise(700, 99));
        // Longer than the decoder's window, so its buffer has to wrap during this entry.
        add_compressed(w, "WRAP.BIN", sample(60000));
        w.add_end_marker();
        seeds.push_back({"compressed", w.bytes()});
    }
    {
        zup::ArchiveWriter w;
        w.add_header(main_header());
        zup::HeaderSpec head = zup::stored_entry("GARBLED.TXT", sample(200), 0x5A6B3C21);
        head.header_flags = 0x01;
        head.garble_modifier = 0x3B;
        // The password must be fuzz::kPassword, as the targets hand the engine that one.
        w.add_entry(head, zup::garble(sample(200), fuzz::kPassword, 0x3B));
        add_compressed(w, "GARBLED.BIN", sample(5000), fuzz::kPassword, 0xD8);
        w.add_end_marker();
        seeds.push_back({"garbled", w.bytes()});
    }
    {
        zup::ArchiveWriter w;
        w.add_header(main_header("sealed"));
        add_stored(w, "SEALED.TXT", text_bytes("sealed text\n"), 1);
        add_compressed(w, "SEALED.BIN", sample(2000));
        w.add_end_marker();
        // The seal has to cover the prefix, because the target puts it in front of the archive
        // again before the run. It is therefore added for sealing and cut off when the seed is
        // stored.
        Bytes file = fuzz::prefix();
        file.insert(file.end(), w.bytes().begin(), w.bytes().end());
        Bytes envelope = zup::seal_archive(file, fuzz::kPrefixSize, "Signed by the fuzz seed maker");
        file.insert(file.end(), envelope.begin(), envelope.end());
        seeds.push_back({"secured", Bytes(file.begin() + fuzz::kPrefixSize, file.end())});
    }
    {
        // Junk in front of the header: a false candidate, then the real one.
        zup::ArchiveWriter w;
        w.add_raw({0x60, 0x60, 0xEA, 0x10, 0x00, 1, 2, 3});
        w.add_header(main_header());
        add_stored(w, "A.TXT", text_bytes("a"));
        w.add_end_marker();
        seeds.push_back({"search", w.bytes()});
    }
    return seeds;
}

// The decoder target's head: flags, modifier, 18-bit original size, and
// the compressed size byte (0: the data's length).
Bytes decoder_input(uint8_t flags, uint8_t modifier, size_t original, const Bytes &data) {
    // Six bytes, matching the target's kHead. The size goes low byte first: 70000 is 0x11170, sent
    // as 0x70, 0x11, 0x01. The target keeps two bits of the third byte, so sizes must stay below
    // 262144.
    Bytes out = {flags, modifier, uint8_t(original), uint8_t(original >> 8), uint8_t(original >> 16), 0};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Outside the round trip the target sets the expected CRC to 0, so these seeds serve to reach
// decoding paths, not to get an OK verdict.
void decoder_seeds(const std::string &dir) {
    Bytes plain = sample(5000, 1), wide = sample(70000, 2);
    Bytes packed = zup::compress(plain.data(), plain.size(), 6);
    fuzz::save_bytes(dir, "compressed", decoder_input(0, 0, plain.size(), packed));
    fuzz::save_bytes(dir, "text-file", decoder_input(2 | 8, 0, plain.size(), packed));
    fuzz::save_bytes(dir, "garbled", decoder_input(1, 0x5C, plain.size(), zup::garble(packed, fuzz::kPassword, 0x5C)));
    Bytes packed_wide = zup::compress(wide.data(), wide.size(), 9);
    fuzz::save_bytes(dir, "window-wrap", decoder_input(8 | 16, 0, wide.size(), packed_wide));
    fuzz::save_bytes(dir, "stored", decoder_input(32 | 1, 7, 100, zup::garble(sample(100, 3), fuzz::kPassword, 7)));
    // The data is plain here, since the target compresses it itself, at level 5 % 9 + 1 = 6. It
    // also ignores the original size, hence 0.
    fuzz::save_bytes(dir, "round-trip", decoder_input(64, 5, 0, sample(3000, 4)));
    // One literal sent as single-symbol codes, then a run of matches.
    zup::BitWriter bits;
    std::vector<zup::Token> tokens(50, zup::literal_token('A'));
    zup::write_block(bits, zup::plan_block(tokens));
    std::vector<zup::Token> matches;
    // Thirteen matches of one length, at distances 1, 2, 4 up to 4096, so only the distance varies
    // within this block.
    for (unsigned d = 1; d <= 4096; d *= 2) matches.push_back(zup::match_token(256, d));
    zup::write_block(bits, zup::plan_block(matches));
    // The original size is what both blocks expand to: 50 literals plus 13 times 256 is 3378
    // bytes.
    fuzz::save_bytes(dir, "single-symbol", decoder_input(0, 0, 50 + 256 * matches.size(), bits.finish()));
}

// The envelope target's check input: mode 0, position, file.
Bytes envelope_input(const Bytes &file, size_t position) {
    // The position has 16 bits, so the record must start below 65536.
    Bytes out = {0, uint8_t(position), uint8_t(position >> 8)};
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

void envelope_seeds(const std::string &dir, const Bytes &secured_archive) {
    Bytes file = sample(3000, 5);
    Bytes envelope = zup::make_envelope(file, "A valid signature");
    Bytes sealed = file;
    sealed.insert(sealed.end(), envelope.begin(), envelope.end());
    fuzz::save_bytes(dir, "valid", envelope_input(sealed, file.size()));
    Bytes damaged = sealed;
    // Byte 10 lies in the sealed file, not in the record, so the record's own CRC still holds and
    // the check goes on to the file's contents.
    damaged[10] ^= 1;
    fuzz::save_bytes(dir, "damaged", envelope_input(damaged, file.size()));
    // 76 characters is the longest text the envelope takes, leaving no room after it in the field.
    Bytes full = zup::make_envelope(file, std::string(76, 'x'));
    Bytes sealed_full = file;
    sealed_full.insert(sealed_full.end(), full.begin(), full.end());
    fuzz::save_bytes(dir, "full-text", envelope_input(sealed_full, file.size()));
    // The envelope is the last thing in the secured archive, so its position is counted back from
    // the end. The archive must not be empty, or the subtraction would wrap.
    fuzz::save_bytes(dir, "archive", envelope_input(secured_archive, secured_archive.size() - ENVELOPE_SIZE));
    // Mode 1 seals first, 20 is the exact length of the text below, and 128 puts the damage
    // halfway: 128 * 500 / 256 is byte 250 of the file.
    Bytes seal = {1, 20, 128};
    std::string text = "twenty bytes of text";
    seal.insert(seal.end(), text.begin(), text.end());
    seal.insert(seal.end(), file.begin(), file.begin() + 500);
    fuzz::save_bytes(dir, "seal", seal);
}

}  // namespace

// Plain text at the fastest level; a vocabulary of CSV-like fields, grown,
// at the best level.
void compressor_seeds(const std::string &dir) {
    Bytes text = sample(3000, 4);
    // Level byte 0 gives level 1, and the even second byte has the rest taken as it is.
    text.insert(text.begin(), {0, 0});
    fuzz::save_bytes(dir, "text", text);
    // Level byte 8 gives level 9, and the odd second byte asks for a vocabulary. The first '|' is
    // then the separator that cuts the pieces.
    const std::string fields = "\x08\x01|id,|name,|1|23|.|45,|2024-|06-|17|,Y\n|,N\n|alice|bob";
    fuzz::save_bytes(dir, "grown-fields", Bytes(fields.begin(), fields.end()));
}

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    // Must come before the seeds are made, as their headers and envelopes carry CRCs.
    crc_table_init();
    std::string base = argv[1];
    Bytes secured;
    for (const Seed &seed : run_seeds()) {
        // Mode byte 1: header CRCs made right; the stored seed also with the
        // other extraction switches.
        for (uint8_t mode : {1, 5, 7, 9, 13}) {
            // Mode 5 extracts without -y, 7 also without paths, 9 updates, and 13 updates without
            // -y. Only the stored seed has repeated names to make these differ.
            if (mode != 1 && seed.name != "stored") continue;
            Bytes input = {mode};
            input.insert(input.end(), seed.archive.begin(), seed.archive.end());
            fuzz::save_bytes(base + "/run", seed.name + "-" + std::to_string(mode), input);
            // For the parallel target, mode 1 means right header CRCs and two workers.
            if (mode == 1) fuzz::save_bytes(base + "/parallel", seed.name, input);
        }
        // Kept for the envelope seeds, which therefore have to be written after this loop.
        if (seed.name == "secured") secured = seed.archive;
    }
    decoder_seeds(base + "/decoder");
    compressor_seeds(base + "/compressor");
    envelope_seeds(base + "/envelope", secured);
    return 0;
}
