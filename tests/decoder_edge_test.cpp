// The compressed format end to end through the self-extractor: edge cases
// of valid data (decoded exactly under t and x) and damaged code data (each
// ending the run with "Bad file data", after a pause when garbled), built as
// small fixtures with the block writer.
#include <chrono>
#include <future>
#include <random>

#include "archive/archive.h"
#include "maker/compressor.h"
#include "tests/codec_fixture.h"
#include "tests/e2e_archive.h"

namespace e2e {
namespace {

using harness::Via;
using zup::BlockSpec;
using zup::LengthItem;
using zup::Token;
using zup::literal_token;
using zup::match_token;

using Tokens = std::vector<Token>;
using Lengths = std::vector<uint8_t>;

Tokens operator+(Tokens a, const Tokens &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Tokens repeat(const Token &t, size_t n) { return Tokens(n, t); }
Tokens text(const std::string &s) { return codec::literals(codec::text_bytes(s)); }

std::vector<BlockSpec> operator+(std::vector<BlockSpec> a, const std::vector<BlockSpec> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A block whose symbol and slot codes have the given lengths (any lengths,
// over-full ones too; missing ones are 0); the length-list code is planned
// for them.
BlockSpec block_with_lengths(Lengths symbol_lengths, Lengths slot_lengths, Tokens tokens) {
    symbol_lengths.resize(zup::SYMBOL_COUNT);
    slot_lengths.resize(zup::SLOT_COUNT);
    BlockSpec b;
    b.symbol_code = zup::describe_symbol_code(symbol_lengths.data());
    b.length_list = zup::length_list_for(b.symbol_code);
    b.slot_code = zup::describe_small_code(slot_lengths.data(), zup::SLOT_COUNT, false);
    b.tokens = std::move(tokens);
    return b;
}

// A block of one symbol code only: every symbol is `symbol`, sent with k = 0
// and taking no bits; the same for the slot when given.
BlockSpec single_symbol_block(unsigned symbol, int slot, Tokens tokens) {
    BlockSpec b;
    b.length_list.single = 0;
    b.symbol_code.single = int(symbol);
    b.slot_code.single = slot < 0 ? 0 : slot;
    b.tokens = std::move(tokens);
    return b;
}

// 256 literals of length 8 (so each literal is sent as its own byte), with the
// length list sent through a single-symbol length-list code (10: length 8).
BlockSpec bytes_as_codes_block(const Tokens &tokens) {
    BlockSpec b;
    b.length_list.single = 10;
    b.symbol_code.items.assign(256, LengthItem{10, 0});
    b.slot_code.single = 0;
    b.tokens = tokens;
    return b;
}

// 256 literals of length 8 again, but the length-list code is real: 1-bit
// codes for symbols 2 (a long zero run) and 10 (length 8), sent with the run
// field after the third length. The count says 257 lengths; the zero run
// after the literals goes on to symbol 510 + `past_end`.
BlockSpec zero_run_block(const Tokens &tokens, unsigned past_end) {
    BlockSpec b;
    b.length_list.lengths = {0, 0, 1, 0, 0, 0, 0, 1};
    b.length_list.zero_run = 3;
    b.symbol_code.items.assign(256, LengthItem{10, 0});
    b.symbol_code.items.push_back({2, uint16_t(234 + past_end)});
    b.symbol_code.count = 257;
    b.slot_code.single = 0;
    b.tokens = tokens;
    return b;
}

// Codes as long as allowed: lengths 1, 2, ..., 15, 16, 16 for the 15
// literals 'A'..'O' and the match lengths 3 and 256, and for the 17 slots.
Lengths deep_symbol_lengths() {
    Lengths l(zup::SYMBOL_COUNT, 0);
    for (int i = 0; i < 15; i++) l['A' + i] = uint8_t(i + 1);
    l[256] = l[509] = 16;
    return l;
}
Lengths deep_slot_lengths() {
    Lengths l(zup::SLOT_COUNT, 0);
    for (int i = 0; i < 16; i++) l[i] = uint8_t(i + 1);
    l[16] = 16;
    return l;
}
// The same lengths the other way round for the slots: 16, 16, 15, ..., 1,
// so that the slots of the short distances walk branch nodes.
Lengths reversed_slot_lengths() {
    Lengths l(zup::SLOT_COUNT, 16);
    for (int i = 2; i < 17; i++) l[i] = uint8_t(17 - i);
    return l;
}
// 'l' and the length 3 with 12-bit codes; slot 15 with a 13-bit code.
Lengths twelve_bit_lengths() {
    Lengths l(zup::SYMBOL_COUNT, 0);
    for (int i = 0; i < 11; i++) l['a' + i] = uint8_t(i + 1);
    l['l'] = l[256] = 12;
    return l;
}
Lengths slot13_lengths() {
    Lengths l(zup::SLOT_COUNT, 0);
    for (int i = 0; i < 12; i++) l[i] = uint8_t(i + 1);
    l[12] = l[15] = 13;
    return l;
}
// A window of 'a', then 'l' and a match of slot 15, again and again.
Tokens far_steps() {
    Tokens t = repeat(literal_token('a'), 26624);
    for (unsigned k = 0; k < 300; k++) t = t + Tokens{literal_token('l'), match_token(3, 26624 - 7 * k)};
    return t;
}
// The smallest and largest distance of every slot that fits the window,
// each behind two different bytes.
Tokens every_slot() {
    Tokens t;
    for (int slot = 0; slot < 16; slot++) {
        unsigned low = slot < 2 ? slot + 1u : (1u << (slot - 1)) + 1, high = std::min(1u << slot, 26624u);
        t = t + text("BC") + Tokens{match_token(3, low), match_token(256, high)};
    }
    return t;
}
Tokens deep_tokens() {
    return text("ABCDEFGHIJKLMNO") + repeat(match_token(256, 15), 120) + every_slot() + text("ONMLKJIHGFEDCBA");
}

// The window's edges: a match whose destination wraps after a full window,
// two whose source wraps on its own, matches of distance 1, 2 and 26,624 and
// lengths 3 and 256, a match ending exactly at the window's end; then a
// seeded mix over several windows.
Tokens window_tokens() {
    Tokens t = codec::literals(pattern(26500, 7));
    // From index 26,500 the destination wraps; then at 132 a source whose
    // last byte is index 0, and at 301 one that wraps after 99 bytes.
    t = t + Tokens{match_token(256, 100), match_token(169, 300), match_token(200, 400)};
    t = t + Tokens{match_token(3, 1), match_token(256, 1), match_token(256, 2), match_token(3, 2),
                   match_token(3, 26624), match_token(256, 26624)};
    size_t produced = codec::replay(t).size();
    t = t + codec::literals(pattern(2 * 26624 - 3 - produced, 8)) + Tokens{match_token(3, 26624)};
    t = t + Tokens{match_token(256, 26624), match_token(4, 3)};
    std::mt19937 rng(5);
    produced = codec::replay(t).size();
    for (int i = 0; i < 3000; i++) {
        if (rng() % 4 == 0) {
            t.push_back(literal_token(uint8_t(rng())));
            produced++;
            continue;
        }
        unsigned length = 3 + rng() % 254, distance = 1 + rng() % 26624;
        if (rng() % 3 == 0) distance = 1 + rng() % 8;
        t.push_back(match_token(length, std::min<unsigned>(distance, unsigned(produced))));
        produced += length;
    }
    return t;
}

// 65,536 literals of two values (1-bit codes) in a block whose count field
// is 0, then a block of its own.
std::vector<BlockSpec> full_count_blocks(Tokens *all) {
    Tokens first;
    for (uint8_t b : pattern(65536, 3)) first.push_back(literal_token('a' + (b & 1)));
    Tokens second = text("end");
    *all = first + second;
    return codec::planned_blocks(first) + codec::planned_blocks(second);
}

struct ValidCase {
    std::string name;
    std::vector<BlockSpec> blocks;
    Bytes output;            // what the decoder writes
    int32_t original_size;   // in the header; below the output's size when the last match overshoots
};

ValidCase valid(const std::string &name, const std::vector<BlockSpec> &blocks, const Tokens &tokens) {
    Bytes out = codec::replay(tokens);
    return {name, blocks, out, int32_t(out.size())};
}

std::vector<ValidCase> valid_cases() {
    std::vector<ValidCase> cases;
    cases.push_back({"EMPTY", {}, {}, 0});
    Tokens full = codec::literals(pattern(26624, 2));
    cases.push_back(valid("FULLWIN", codec::planned_blocks(full), full));
    Tokens all;
    std::vector<BlockSpec> blocks = full_count_blocks(&all);
    cases.push_back(valid("COUNT0", blocks, all));
    // Single-symbol codes: a block of matches all of length 5 and distance 7
    // (slot 3, whose two extra bits are still sent), one of 1000 'z'.
    Tokens head = text("abcdefgh"), matches = repeat(match_token(5, 7), 40), zs = repeat(literal_token('z'), 1000);
    cases.push_back(valid("SINGLES",
                          codec::planned_blocks(head) + std::vector<BlockSpec>{single_symbol_block(258, 3, matches),
                                                                               single_symbol_block('z', -1, zs)} +
                              codec::planned_blocks(text("!")),
                          head + matches + zs + text("!")));
    // A slot code of three zero lengths, in a block without matches; the
    // next block brings a real one.
    Tokens plain = text("no matches here"), with_match = text("abcabc") + Tokens{match_token(9, 3)};
    std::vector<BlockSpec> zero_slots = codec::planned_blocks(plain);
    zero_slots[0].slot_code = {};
    zero_slots[0].slot_code.lengths = {0, 0, 0};
    cases.push_back(valid("ZEROSLOT", zero_slots + codec::planned_blocks(with_match), plain + with_match));
    // A symbol code of zero lengths only passes and leaves the table of the
    // code before in place, here 'a' for a 0 bit and 'b' for a 1 bit; its
    // symbols take no bits, so every one of them is the 'a' that the next
    // head's first bit (0) selects.
    Tokens ab = text("abab"), as = repeat(literal_token('a'), 40), xyz = text("xyz");
    BlockSpec stale;
    stale.length_list.lengths = {1, 1};
    stale.symbol_code.items = {{0, 0}};
    stale.slot_code.single = 0;
    stale.tokens = as;
    cases.push_back(valid("STALE", codec::planned_blocks(ab) + std::vector<BlockSpec>{stale} + codec::planned_blocks(xyz),
                          ab + as + xyz));
    // The same over a code whose symbol is walked: the lengths the list
    // leaves out are zeros too, so the walk to 'M' (13 bits) takes none of
    // the next head's bits, whose count (65,520) starts with its code.
    BlockSpec stale_walk = stale;
    stale_walk.tokens = repeat(literal_token('M'), 40);
    Tokens deep_head = text("ABCDEFGHIJKLMNO"), after = codec::literals(pattern(65520, 9));
    BlockSpec deep_block = block_with_lengths(deep_symbol_lengths(), deep_slot_lengths(), deep_head);
    cases.push_back(valid("STALEWALK", std::vector<BlockSpec>{deep_block, stale_walk} + codec::planned_blocks(after),
                          deep_head + stale_walk.tokens + after));
    // A slot code of zero lengths only leaves the table of the code before
    // in place too: that of its own block's length-list code, 0 (one bit)
    // for symbol 3, 10 for 0 and 11 for 1, read as slots taking no bits. So
    // a match's distance comes from the bits behind it: its own extra bits
    // for slot 3 (distance 5 or 6 as the first is 0), the next symbols'
    // codes for slots 0 and 1 (distance 1 or 2): 'x' is 0, a match 1.
    BlockSpec kept;
    kept.length_list.lengths = {2, 2, 0, 1};
    auto zeros = [&kept](int n) {
        for (; n > 18; n -= 18) kept.symbol_code.items.push_back({1, 15});
        kept.symbol_code.items.push_back({1, uint16_t(n - 3)});
    };
    zeros('x');
    kept.symbol_code.items.push_back({3, 0});
    zeros(256 - 'x' - 1);
    kept.symbol_code.items.push_back({3, 0});
    kept.slot_code.lengths = {0, 0};
    const unsigned distances[16] = {0, 5, 2, 1, 6, 0, 2, 2, 1, 5, 0, 6, 1, 5, 0, 5};   // 0: an 'x'
    for (int i = 0; i < 40 * 16; i++)
        kept.tokens.push_back(distances[i % 16] ? match_token(3, distances[i % 16]) : literal_token('x'));
    Tokens two_slots = text("abab") + Tokens{match_token(3, 1), match_token(3, 2)};
    cases.push_back(valid("KEPTSLOT",
                          codec::planned_blocks(two_slots) + std::vector<BlockSpec>{kept} + codec::planned_blocks(xyz),
                          two_slots + kept.tokens + xyz));
    Tokens bytes = codec::literals(pattern(3000, 4));
    cases.push_back(valid("LISTONE", {bytes_as_codes_block(bytes)}, bytes));
    cases.push_back(valid("RUN510", {zero_run_block(bytes, 0)}, bytes));
    Tokens deep = deep_tokens(), slots = every_slot();
    cases.push_back(valid("DEEP",
                          {block_with_lengths(deep_symbol_lengths(), deep_slot_lengths(), deep),
                           block_with_lengths(deep_symbol_lengths(), reversed_slot_lengths(), slots)},
                          deep + slots));
    // Matches of 46 bits (16-bit length and slot codes, 14 extra bits),
    // nearly the most one step may take, behind 0 to 7 one-bit literals
    // (so at every alignment to the refills), each followed by a literal
    // whose code starts in the bits the match leaves.
    Tokens longest = text("ABCDEFGHIJKLMNO") + repeat(match_token(256, 15), 70);
    for (unsigned k = 0; k < 64; k++)
        longest = longest + repeat(literal_token('A'), k % 8) +
                  Tokens{match_token(k % 2 ? 3 : 256, 16385 + 97 * k), literal_token('M')};
    cases.push_back(
        valid("LONGEST", {block_with_lengths(deep_symbol_lengths(), deep_slot_lengths(), longest)}, longest));
    // A 12-bit literal, a 12-bit length and a far distance, step after
    // step: with slot codes of at most 13 bits (27 bits here) all three
    // come from one refill, with a 16-bit slot code (30 bits) the distance
    // needs the second refill.
    Tokens far = far_steps();
    cases.push_back(valid("FAR27", {block_with_lengths(twelve_bit_lengths(), slot13_lengths(), far)}, far));
    cases.push_back(valid("FAR30", {block_with_lengths(twelve_bit_lengths(), deep_slot_lengths(), far)}, far));
    Tokens window = window_tokens();
    cases.push_back(valid("WINDOW", codec::planned_blocks(window, 1000), window));
    // Blocks of three symbols: block heads at every bit position, between
    // and within refills.
    Tokens head_part(window.begin(), window.begin() + 26500), tail_part(window.begin() + 26500, window.begin() + 28500);
    cases.push_back(valid("SMALLBLK", codec::planned_blocks(head_part, 5000) + codec::planned_blocks(tail_part, 3),
                          head_part + tail_part));
    // Blocks that end inside a step of up to three symbols, at each place.
    for (size_t symbols : {1, 2, 4, 5}) {
        Tokens part(window.begin() + 26500, window.begin() + 26500 + 40 * symbols);
        cases.push_back(valid("BLK" + std::to_string(symbols),
                              codec::planned_blocks(head_part, 5000) + codec::planned_blocks(part, symbols),
                              head_part + part));
    }
    // Matches shorter and longer than a word, around the end of the words
    // copied whatever the length (24) and of the first pair after them
    // (40), at every distance below a pair of words and just above: the
    // word copies of overlapping matches, whose later words read what the
    // earlier ones wrote.
    Tokens near = text("0123456789abcdefgh");
    for (unsigned distance = 1; distance <= 17; distance++)
        for (unsigned length : {3u, 7u, 8u, 9u, 16u, 17u, 24u, 25u, 40u, 41u, 255u, 256u})
            near = near + text("x") + Tokens{match_token(length, distance)};
    cases.push_back(valid("NEAR", codec::planned_blocks(near), near));
    // The last match carries the output 254 bytes beyond the size; it is
    // written in full, and the tokens behind it are never decoded.
    Tokens overshoot = text("abcdefgh") + Tokens{match_token(256, 1)};
    ValidCase over = valid("OVER", codec::planned_blocks(overshoot + text("never")), overshoot);
    over.original_size = 10;
    cases.push_back(over);
    // Literals past the size, the last one written at each place of a
    // step: decoding stops on the size's byte.
    for (int k = 0; k < 3; k++) {
        Tokens exact = codec::literals(pattern(20000 + k, 6));
        Tokens never = codec::literals(pattern(100, 7));
        cases.push_back(valid("SIZE" + std::to_string(k), codec::planned_blocks(exact + never), exact));
    }
    return cases;
}

Entry compressed_entry(const std::string &name, const Bytes &data, const Bytes &output, int32_t original_size) {
    Entry e = stored(name, output);
    e.fields.pack_method = 1;
    e.fields.original_size = uint32_t(original_size);
    e.data = data;
    return e;
}

std::string extracting(const std::string &name) {
    char line[200];
    std::snprintf(line, sizeof line, "Extracting %-12s to %s\n", name.c_str(), name.c_str());
    return line;
}

class DecoderEdges : public E2eTest {};

TEST_F(DecoderEdges, ValidEdgeCasesDecodeExactly) {
    std::vector<ValidCase> cases = valid_cases();
    std::vector<Entry> entries;
    std::string tested, extracted;
    for (const ValidCase &c : cases) {
        entries.push_back(compressed_entry(c.name, codec::blocks_to_bytes(c.blocks), c.output, c.original_size));
        tested += "Testing " + c.name + "\n" + size_text(c.original_size) + "OK   \n";
        extracted += extracting(c.name) + "Uncompressing " + size_text(c.original_size) + "OK   \n";
    }
    std::string count = format("%6ld file(s)\n", long(cases.size()));
    Bytes bytes = archive(entries);
    for (Via via : {Via::zup_open, Via::direct}) {
        harness::Result r = run_archive(bytes, {"-ti"}, "", via);
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        EXPECT_TRUE(r.out.ends_with(tested + count)) << r.summary();
    }
    harness::Result r = run_in("out", bytes, {"-xi"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_TRUE(r.out.ends_with(extracted + count)) << r.summary();
    for (const ValidCase &c : cases) EXPECT_TRUE(contents("out/" + c.name) == to_string(c.output)) << c.name;
}

// The progress figure before each full window counts every symbol decoded
// so far: a window filled in the middle of a match already counts the
// whole match (26,876 of 26,976 bytes is 99%, not the 98% of 26,624), one
// filled by its last symbol is written before the next symbol is decoded.
TEST_F(DecoderEdges, ProgressFiguresAtEveryFullWindow) {
    struct Case {
        Tokens tokens;
        std::vector<int> figures;
    };
    const Bytes full = pattern(26624);
    const Tokens tail = codec::literals(pattern(100, 2));   // the data goes on: no end of input near
    const Case cases[] = {
        {codec::literals(pattern(26620)) + Tokens{match_token(256, 1)} + codec::literals(pattern(100, 2)), {0, 99}},
        {codec::literals(full), {0, 100}},
        {codec::literals(full) + Tokens{match_token(100, 3)}, {0, 99}},
        // The window fills with a literal at each place of a step: no
        // symbol behind it is counted yet (98% if the first match were).
        {Tokens{literal_token('a'), match_token(3, 1)} + codec::literals(pattern(26620)) +
             repeat(match_token(256, 1), 2) + tail, {0, 97}},
        {Tokens{literal_token('a'), match_token(4, 1)} + codec::literals(pattern(26619)) +
             repeat(match_token(256, 1), 2) + tail, {0, 97}},
        {Tokens{literal_token('a'), match_token(5, 1)} + codec::literals(pattern(26618)) +
             repeat(match_token(256, 1), 2) + tail, {0, 97}},
        // Across the first write of eight windows.
        {codec::literals(pattern(9 * 26624 + 5)), {0, 11, 22, 33, 44, 55, 66, 77, 88, 100}},
    };
    std::vector<Entry> entries;
    std::string expected;
    for (const Case &c : cases) {
        std::string name = "P" + std::to_string(entries.size());
        Bytes out = codec::replay(c.tokens);
        entries.push_back(compressed_entry(name, codec::blocks_to_bytes(codec::planned_blocks(c.tokens)), out,
                                           int32_t(out.size())));
        expected += "Testing " + name + "\n" + size_text(long(out.size())) + progress(c.figures) + "OK   \n";
    }
    harness::Result r = run_entries(entries, {"-t"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_TRUE(r.out.ends_with(expected + "     7 file(s)\n")) << r.summary();
}

// Entries whose data starts at every offset modulo 8 (behind stored
// entries of 0 to 7 bytes) and crosses the stream buffer's end, and short
// ones that end inside the first word: the data runs out at every place of
// a refill, and the fillers follow.
TEST_F(DecoderEdges, EntryDataEndsAtEveryRefillPosition) {
    std::vector<Entry> entries;
    std::string expected;
    for (int i = 0; i < 16; i++) {
        std::string name = "C";
        name += std::to_string(i);
        Bytes plain = i < 8 ? pattern(STREAM_BUFFER_SIZE + 808 + 13 * i, i) : codec::text_bytes(std::string(i - 7, 'q') + "rs");
        Bytes packed = zup::compress(plain.data(), plain.size());
        if (i < 8) entries.push_back(stored("PAD" + std::to_string(i), pattern(i, 99)));
        entries.push_back(compressed_entry(name, packed, plain, int32_t(plain.size())));
        if (i < 8) expected += "Testing PAD" + std::to_string(i) + "\n" + size_text(i) + "OK   \n";
        expected += "Testing " + name + "\n" + size_text(long(plain.size())) + "OK   \n";
    }
    harness::Result r = run_entries(entries, {"-ti"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_TRUE(r.out.ends_with(expected + "    24 file(s)\n")) << r.summary();
}

// The window is the ExpandBuffer, shared with stored copies and kept from
// entry to entry: a match reaching before an entry's first byte reads what
// the buffer held, here a stored entry's chunk, then the previous
// compressed entry's bytes where it wrote them.
TEST_F(DecoderEdges, WindowStartsOnTheBuffersOldContent) {
    const Bytes chunk = pattern(26624, 9);
    const Tokens first = {match_token(8, 26624), match_token(5, 26000)};
    const Tokens second = {match_token(4, 26624), match_token(4, 26615)};
    Bytes one, two;
    for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 632, 633, 634, 635, 636}) one.push_back(chunk[i]);
    for (size_t i : {0, 1, 2, 3}) two.push_back(one[i]);
    for (size_t i : {13, 14, 15, 16}) two.push_back(chunk[i]);   // just behind the first entry's bytes
    harness::Result r = run_entries(
        {stored("S", chunk), compressed_entry("ONE", codec::blocks_to_bytes(codec::planned_blocks(first)), one, 13),
         compressed_entry("TWO", codec::blocks_to_bytes(codec::planned_blocks(second)), two, 8)},
        {"-ti"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_TRUE(r.out.ends_with("Testing ONE\n" + size_text(13) + "OK   \nTesting TWO\n" + size_text(8) +
                                "OK   \n     3 file(s)\n"))
        << r.summary();
}

// Entries longer than the eight windows the decoder writes at a time (one
// ending on a run's end, one just past it, two with whole windows after the
// last run) leave their last window where a circular window holds it; the
// next entry's matches read it from every part.
TEST_F(DecoderEdges, LongEntriesLeaveTheCircularHistory) {
    const size_t window = 26624;
    const std::pair<unsigned, unsigned> reach[] = {{4, 26624}, {9, 20000}, {5, 13312}, {3, 700}, {256, 26624}};
    Tokens reach_tokens;
    for (auto [length, distance] : reach) reach_tokens.push_back(match_token(length, distance));
    const Bytes reach_data = codec::blocks_to_bytes(codec::planned_blocks(reach_tokens));
    std::vector<Entry> entries;
    std::string expected;
    for (size_t size : {8 * window, 8 * window + 1, 9 * window + 13000, 16 * window + 5}) {
        const Bytes one = pattern(size, int(size % 251));
        Bytes ring(window), two;
        for (size_t i = 0; i < size; i++) ring[i % window] = one[i];
        for (auto [length, distance] : reach)
            for (unsigned k = 0; k < length; k++) {
                size_t at = two.size() % window;
                ring[at] = ring[(at + window - distance) % window];
                two.push_back(ring[at]);
            }
        std::string n = std::to_string(entries.size() / 2);
        entries.push_back(compressed_entry("ONE" + n, zup::compress(one.data(), one.size()), one, int32_t(size)));
        entries.push_back(compressed_entry("TWO" + n, reach_data, two, int32_t(two.size())));
        expected += "Testing ONE" + n + "\n" + size_text(long(size)) + "OK   \nTesting TWO" + n + "\n" +
                    size_text(long(two.size())) + "OK   \n";
    }
    harness::Result r = run_entries(entries, {"-ti"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_TRUE(r.out.ends_with(expected + "     8 file(s)\n")) << r.summary();
}

struct BadCase {
    std::string what;
    std::vector<BlockSpec> blocks;
};

BlockSpec with_matches_block() {
    Tokens t = text("abcdefghijklmnop") + Tokens{match_token(3, 1), match_token(4, 2), match_token(5, 16)};
    return codec::planned_blocks(t)[0];
}

std::vector<BadCase> bad_cases() {
    std::vector<BadCase> cases;
    BlockSpec b = with_matches_block();
    b.length_list.count = 20;
    cases.push_back({"length-list count above 19", {b}});
    b = with_matches_block();
    b.slot_code.count = 18;
    cases.push_back({"slot count above 17", {b}});
    // 511 lengths of 8, sent through a single-symbol length-list code.
    b = bytes_as_codes_block(text("a"));
    b.symbol_code.items.push_back({10, 0});
    b.symbol_code.items.resize(511, LengthItem{10, 0});
    cases.push_back({"symbol count 511", {b}});
    cases.push_back({"zero run past symbol 510", {zero_run_block(text("x"), 1)}});
    b = with_matches_block();
    b.length_list.lengths[0] = 17;
    cases.push_back({"length 17 in the length-list code", {b}});
    b = with_matches_block();
    b.slot_code.lengths[0] = 20;
    cases.push_back({"length 20 in the slot code", {b}});
    // Twice a complete code: 131,072 is 0 modulo 65,536. The first has long
    // codes that would need branch nodes; the second is a small code.
    Lengths over(zup::SYMBOL_COUNT, 0);
    over['a'] = over['b'] = 1;
    for (int i = 0; i < 14; i++) over['c' + i] = uint8_t(i + 2);
    over['q'] = over['r'] = 16;
    cases.push_back({"over-full symbol code", {block_with_lengths(over, deep_slot_lengths(), text("ab"))}});
    b = with_matches_block();
    b.length_list.lengths = {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16};
    b.length_list.zero_run = 0;
    cases.push_back({"over-full length-list code", {b}});
    cases.push_back({"over-full slot code", {block_with_lengths(deep_symbol_lengths(), {1, 1, 1, 1}, text("AB"))}});
    Tokens far = codec::literals(pattern(26624));
    cases.push_back({"distance 26,625", codec::planned_blocks(far + Tokens{match_token(3, 26625)})});
    cases.push_back({"distance 65,536", codec::planned_blocks(far + Tokens{match_token(3, 65536)})});
    // Behind 1 to 7 more literals: the distance checked at every place
    // within a step and at every alignment to the refills. Near the block's
    // end single symbols take it, with more symbols behind it the loop's
    // whole steps.
    for (int k = 1; k < 8; k++) {
        Tokens more = far + codec::literals(pattern(k, k));
        cases.push_back({"distance 26,625 behind " + std::to_string(k) + " more literals",
                         codec::planned_blocks(more + Tokens{match_token(3, 26625), match_token(3, 1)})});
        cases.push_back({"distance 26,625 behind " + std::to_string(k) + " more literals, inside the block",
                         codec::planned_blocks(more + Tokens{match_token(3, 26625)} + codec::literals(pattern(64, 7)))});
    }
    // The same through a slot code longer than the table (slot 15 has 16
    // bits here), which the loop's whole steps walk: behind it stand 120
    // bytes of codes ('O' has 15 bits).
    Tokens far_a = repeat(literal_token('A'), 26624);
    cases.push_back({"distance 26,625 of a walked slot code",
                     {block_with_lengths(deep_symbol_lengths(), deep_slot_lengths(),
                                         far_a + Tokens{match_token(3, 26625)} + repeat(literal_token('O'), 64))}});
    cases.push_back({"single symbol 510", {single_symbol_block(510, -1, text("a"))}});
    cases.push_back({"single slot 17", {single_symbol_block(256, 17, repeat(match_token(3, 1), 1))}});
    return cases;
}

// Each case runs twice, in parallel: plain under x (the unfinished file is
// removed), and garbled under t with the right password, which descrambles
// to the same damaged bits and pauses five seconds first.
TEST_F(DecoderEdges, DamagedCodeDataIsBadFileData) {
    const std::string password = "Sesame";
    const int32_t kSize = 100000;   // beyond every damage
    struct Run {
        std::string what, dir, expected;
        bool garbled;
        std::future<std::pair<harness::Result, double>> result;
    };
    std::vector<Run> runs;
    int n = 0;
    for (const BadCase &c : bad_cases()) {
        Bytes data = codec::blocks_to_bytes(c.blocks);
        Bytes plain = codec::text_bytes("plain");
        for (bool garbled : {false, true}) {
            Entry e = compressed_entry("DATA.BIN", data, plain, kSize);
            if (garbled) {
                e.fields.header_flags |= 0x01;
                e.fields.garble_modifier = 0x33;
                e.data = zup::garble(data, password, 0x33);
            }
            std::string dir = path("case" + std::to_string(n++));
            std::filesystem::create_directory(dir);
            harness::make_sfx(dir + "/test.exe", archive({e}), kOffset);
            harness::Command command = harness::sfx_command(
                dir + "/test.exe", garbled ? std::vector<std::string>{"-ti", "-g" + password} : std::vector<std::string>{"-xi"});
            command.cwd = dir;
            std::string line = garbled ? "Testing DATA.BIN\n" : extracting("DATA.BIN") + "Uncompressing ";
            runs.push_back({c.what, dir, line + size_text(kSize) + "\nBad file data\n", garbled,
                            std::async(std::launch::async, [command] {
                                auto start = std::chrono::steady_clock::now();
                                harness::Result r = harness::run(command);
                                std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                                return std::make_pair(r, took.count());
                            })});
        }
    }
    for (Run &run : runs) {
        SCOPED_TRACE(run.what + (run.garbled ? " (garbled)" : ""));
        auto [r, seconds] = run.result.get();
        EXPECT_EQ(r.exit_code, 1) << r.summary();
        EXPECT_TRUE(r.out.ends_with(run.expected)) << r.summary();
        EXPECT_EQ(r.err, "");
        if (run.garbled) {
            EXPECT_GE(seconds, 4.5);
        }
        EXPECT_EQ(harness::list_files(run.dir), Names{"test.exe"});
    }
}

// A garbled compressed entry, long enough to cross the stream buffer's end
// several times: the key stream runs over the compressed bytes (fillers
// included). A wrong password either trips a code check or
// expands to wrong bytes; either way the run says so.
TEST_F(DecoderEdges, GarbledCompressedEntry) {
    std::string words;
    for (int i = 0; i < 80000; i++) words += "word" + std::to_string(i * 7919 % 100003) + (i % 9 ? " " : "\n");
    Bytes plain = codec::text_bytes(words);
    Bytes packed = zup::compress(plain.data(), plain.size());
    ASSERT_GT(packed.size(), 3u * STREAM_BUFFER_SIZE);
    Entry e = compressed_entry("SECRET", zup::garble(packed, "Sesame", 0xA5), plain, int32_t(plain.size()));
    e.fields.header_flags |= 0x01;
    e.fields.garble_modifier = 0xA5;
    const std::vector<Entry> entries = {e, stored("AFTER", pattern(5))};
    const std::string ok = "Testing SECRET\n" + size_text(long(plain.size())) + "OK   \n";
    const std::string after = "Testing AFTER\n" + size_text(5) + "OK   \n     2 file(s)\n";

    harness::Result r = run_entries(entries, {"-ti", "-gSesame"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_TRUE(r.out.ends_with(ok + after)) << r.summary();
    r = run_in("x", archive(entries), {"-xi", "-gSesame"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_TRUE(contents("x/SECRET") == words);

    r = run_entries(entries, {"-ti", "-gSesamE"});
    EXPECT_EQ(r.exit_code, 1) << r.summary();
    const std::string wrong = "Testing SECRET\n" + size_text(long(plain.size()));
    bool data_error = r.out.ends_with(wrong + "Data error!\n" + after + "\nFound     1 error(s)!\n");
    bool bad_data = r.out.ends_with(wrong + "\nBad file data\n");
    EXPECT_TRUE(data_error || bad_data) << r.summary();
}

}  // namespace
}  // namespace e2e
