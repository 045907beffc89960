// The compressor against the engine's decoder: inputs that push the code
// lengths to their limit, blocks to their symbol count limit and matches to
// the window's edge come back exactly at every level.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "maker/block_writer.h"
#include "maker/compressor.h"
#include "maker/lz_parse.h"
#include "maker/ordered_work.h"
#include "tests/codec_fixture.h"

namespace {

using codec::Bytes;

Bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto &b : out) b = uint8_t(rng());
    return out;
}

// Byte i occurs about fib(i) times, in random order: an unlimited Huffman
// code for these literals would be 25 bits deep.
Bytes fibonacci_bytes(uint32_t seed) {
    Bytes out;
    uint32_t a = 1, b = 1;
    for (int symbol = 0; symbol < 26; symbol++) {
        out.insert(out.end(), a, uint8_t(symbol * 9));
        uint32_t next = a + b;
        a = b, b = next;
    }
    std::shuffle(out.begin(), out.end(), std::mt19937(seed));
    return out;
}

// Two sources 26,624 bytes apart: the second copy is only reachable at the
// window's full distance.
Bytes window_edge_bytes() {
    Bytes head = random_bytes(26624, 5);
    Bytes out = head;
    out.insert(out.end(), head.begin(), head.begin() + 5000);
    return out;
}

Bytes text_bytes(size_t size) {
    std::mt19937 rng(3);
    std::string text;
    while (text.size() < size) text += "entry " + std::to_string(rng() % 5000) + " of the window\n";
    return codec::text_bytes(text.substr(0, size));
}

TEST(Huffman, LengthsStayWithinTheLimitAndFormACompleteCode) {
    uint32_t freq[40];
    uint32_t a = 1, b = 1;
    for (uint32_t &f : freq) f = a, a = b, b += f;   // Fibonacci: the deepest tree
    for (int limit : {16, 7}) {
        std::vector<uint8_t> lengths = zup::huffman_lengths(freq, 40, limit);
        uint64_t kraft = 0;
        for (uint8_t l : lengths) {
            ASSERT_GE(l, 1);
            ASSERT_LE(l, limit);
            kraft += uint64_t(1) << (limit - l);
        }
        EXPECT_EQ(kraft, uint64_t(1) << limit) << "limit " << limit;
    }
}

// The cost the priced lengths minimise; -1 for lengths that do not form a
// complete code within the limit over exactly the used symbols.
int64_t priced_cost(const std::vector<uint32_t> &freq, const std::vector<uint8_t> &lengths, int limit,
                    const uint32_t *length_bits) {
    int64_t cost = 0, kraft = 0;
    for (size_t i = 0; i < freq.size(); i++) {
        if ((freq[i] == 0) != (lengths[i] == 0) || lengths[i] > limit) return -1;
        if (!lengths[i]) continue;
        cost += int64_t(freq[i]) * lengths[i] + length_bits[lengths[i]];
        kraft += int64_t(1) << (limit - lengths[i]);
    }
    return kraft == int64_t(1) << limit ? cost : -1;
}

// Against every complete code of small random alphabets (the search keeps
// each length within two of the optimal code's, which leaves out no better
// code here); with no sending costs the result is as short as the optimal code.
TEST(Huffman, PricedLengthsAreTheCheapestCompleteCode) {
    constexpr int kLimit = 4;
    std::mt19937 rng(7);
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        std::vector<uint32_t> freq(2 + rng() % 5);
        for (uint32_t &f : freq) f = rng() % 3 ? rng() % 40 : 0;
        freq[0] = 1 + rng() % 40, freq[1] = 1 + rng() % 40;
        uint32_t bits[kLimit + 1] = {};
        if (round % 4) for (uint32_t &b : bits) b = rng() % 12;
        int64_t best = -1;
        std::vector<uint8_t> trial(freq.size());
        for (size_t code = 0; code < (size_t(1) << (3 * freq.size())); code++) {
            for (size_t i = 0; i < freq.size(); i++) trial[i] = freq[i] ? uint8_t(1 + (code >> (3 * i)) % 8) : 0;
            int64_t c = priced_cost(freq, trial, kLimit, bits);
            if (c >= 0 && (best < 0 || c < best)) best = c;
        }
        std::vector<uint8_t> lengths = zup::priced_lengths(freq.data(), int(freq.size()), kLimit, bits);
        EXPECT_EQ(priced_cost(freq, lengths, kLimit, bits), best);
        if (round % 4 == 0) {
            std::vector<uint8_t> optimal = zup::huffman_lengths(freq.data(), int(freq.size()), kLimit);
            EXPECT_EQ(priced_cost(freq, optimal, kLimit, bits), best);
        }
    }
}

struct Input {
    const char *what;
    Bytes bytes;
};

class CompressorRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(CompressorRoundTrip, EveryInputComesBack) {
    const std::vector<Input> inputs = {
        {"one byte", {0x41}},
        {"three bytes", codec::text_bytes("abc")},
        {"run of one byte", Bytes(300000, 0x20)},
        {"random", random_bytes(70000, 1)},
        {"literals for several full blocks", random_bytes(200000, 4)},
        {"fibonacci literals", fibonacci_bytes(2)},
        {"window edge", window_edge_bytes()},
        {"text", text_bytes(400000)},
    };
    int level = GetParam();
    for (const Input &input : inputs) {
        SCOPED_TRACE(input.what);
        Bytes packed = zup::compress(input.bytes.data(), input.bytes.size(), level);
        int32_t left = -1;
        Bytes back = codec::expand(packed, int32_t(input.bytes.size()), &left);
        EXPECT_TRUE(back == input.bytes);
        EXPECT_EQ(left, 0);   // the decoder needed every byte written
    }
}

INSTANTIATE_TEST_SUITE_P(Compressor, CompressorRoundTrip, ::testing::Range(1, 10),
                         [](const auto &info) { return "level" + std::to_string(info.param); });

// The window edge is used: a copy at distance 26,624 is found and pays.
TEST(Compressor, FindsMatchesAtTheFullWindowDistance) {
    Bytes data = window_edge_bytes();
    for (int level : {1, 6, 9}) {
        Bytes packed = zup::compress(data.data(), data.size(), level);
        EXPECT_LT(packed.size(), 26624u + 1000) << "level " << level;
    }
}

// The near-optimal levels keep only the low 16 bits of a 3-byte string's
// last position: a string seen 64 KiB and a little before points at other
// bytes then, which must not be taken for a match.
TEST(Compressor, AThreeByteStringSixtyFourKiBBackIsNoMatch) {
    std::string text = "\x01\x02\x03";
    while (text.size() < 65536 + 3) text += "abcdefg"[text.size() % 7];
    text += "\x01\x02\x03xyz";
    Bytes data = codec::text_bytes(text);
    for (int level : {8, 9}) {
        Bytes packed = zup::compress(data.data(), data.size(), level);
        EXPECT_TRUE(codec::expand(packed, int32_t(data.size())) == data) << "level " << level;
    }
}

// The data compressed as the one job of eight workers, which share its parts.
Bytes compressed_on_workers(const Bytes &data, int level) {
    Bytes shared;
    zup::OrderedWork<int> work(
        1,
        [&](size_t) {
            shared = zup::compress(data.data(), data.size(), level, nullptr, &work);
            return 0;
        },
        [](size_t) { return uint64_t(0); }, 0, 8);
    work.take();
    return shared;
}

// Parts of a large input: with workers or without, the same bytes, which
// the decoder turns back into the input; a part's matches reach into the
// part before.
class CompressorParts : public ::testing::TestWithParam<int> {};

TEST_P(CompressorParts, AnyNumberOfWorkersGivesTheSameBytes) {
    Bytes data = text_bytes(2 * zup::kPartBytes + 100000);
    Bytes alone = zup::compress(data.data(), data.size(), GetParam());
    EXPECT_TRUE(compressed_on_workers(data, GetParam()) == alone);
    int32_t left = -1;
    EXPECT_TRUE(codec::expand(alone, int32_t(data.size()), &left) == data);
    EXPECT_EQ(left, 0);
}

INSTANTIATE_TEST_SUITE_P(Compressor, CompressorParts, ::testing::Range(1, 10),
                         [](const auto &info) { return "level" + std::to_string(info.param); });

// The parts lie at fixed places: every kPartBytes, and a large input's
// last few MiB in quarter parts.
TEST(Compressor, PartsEndInShorterOnesOnlyWhenTheInputIsLarge) {
    const size_t part = zup::kPartBytes, quarter = part / 4, tail = zup::kTailBytes;
    struct Case {
        size_t size;
        size_t parts;        // how many
        size_t tail_start;   // where the quarter parts begin; size: none
    };
    const Case cases[] = {
        {1, 1, 1},
        {part, 1, part},
        {part + 1, 2, part + 1},
        {2 * tail, 2 * tail / part, 2 * tail},
        {2 * tail + 1, tail / part + tail / quarter + 1, tail},
        {2 * tail + part / 2, tail / part + (tail + part / 2) / quarter, tail},
        {4 * tail - 7, 3 * tail / part - 1 + (tail + part - 7 + quarter - 1) / quarter, 3 * tail - part},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<size_t> bounds = zup::part_bounds(c.size);
        ASSERT_EQ(bounds.size(), c.parts + 1);
        EXPECT_EQ(bounds.front(), 0u);
        EXPECT_EQ(bounds.back(), c.size);
        for (size_t k = 1; k < bounds.size(); k++) {
            size_t length = bounds[k] - bounds[k - 1];
            size_t want = bounds[k - 1] < c.tail_start ? part : quarter;
            EXPECT_TRUE(length == want || (k + 1 == bounds.size() && length > 0 && length <= want))
                << "part " << k - 1 << " at " << bounds[k - 1] << ": " << length << " bytes";
        }
    }
}

// An input with quarter parts at its end: the same bytes on any number of
// workers, and they decode.
TEST(Compressor, QuarterPartsGiveTheSameBytesOnAnyNumberOfWorkers) {
    Bytes data = text_bytes(2 * zup::kTailBytes + 300000);
    Bytes alone = zup::compress(data.data(), data.size(), 1);
    EXPECT_TRUE(compressed_on_workers(data, 1) == alone);
    EXPECT_TRUE(codec::expand(alone, int32_t(data.size())) == data);
}

// Random bytes up to the end of the first part, their last 20,000 again
// at the start of the second: only matches into the first part make the
// second one small.
TEST(Compressor, MatchesReachIntoThePartBefore) {
    Bytes data = random_bytes(zup::kPartBytes, 8);
    data.insert(data.end(), data.end() - 20000, data.end());
    for (int level : {1, 6, 8}) {
        Bytes packed = zup::compress(data.data(), data.size(), level);
        EXPECT_LT(packed.size(), zup::kPartBytes + 2000) << "level " << level;
        EXPECT_TRUE(codec::expand(packed, int32_t(data.size())) == data) << "level " << level;
    }
}

// Literals cycling through the bytes from `low`, count of them.
void add_literals(std::vector<zup::Token> &tokens, size_t count, int low) {
    for (size_t i = 0; i < count; i++) tokens.push_back(zup::literal_token(uint8_t(low + i % 128)));
}

void expect_valid_blocks(const std::vector<size_t> &bounds, size_t tokens) {
    ASSERT_GE(bounds.size(), 2u);
    EXPECT_EQ(bounds.front(), 0u);
    EXPECT_EQ(bounds.back(), tokens);
    for (size_t k = 1; k < bounds.size(); k++) {
        EXPECT_GT(bounds[k], bounds[k - 1]);
        EXPECT_LE(bounds[k] - bounds[k - 1], size_t(MAX_BLOCK_SYMBOLS));
    }
}

// A cut is moved towards the place where the statistics change, but never
// so far that a block would hold more than the count field can say.
TEST(BlockCuts, MoveToTheChangeWithinTheBlockLimit) {
    std::vector<zup::Token> tokens;
    add_literals(tokens, 40000, 0);
    add_literals(tokens, 40000, 128);
    std::vector<size_t> bounds = {0, 39800, tokens.size()};
    zup::lz::refine_cuts(tokens, bounds);
    EXPECT_NEAR(double(bounds[1]), 40000.0, 16.0);   // cuts are tried 16 tokens apart

    tokens.clear();
    add_literals(tokens, 65836, 0);    // the change lies 300 tokens past the limit
    add_literals(tokens, 65236, 128);
    bounds = {0, 65536, tokens.size()};
    zup::lz::refine_cuts(tokens, bounds);
    expect_valid_blocks(bounds, tokens.size());
    expect_valid_blocks(zup::lz::block_bounds(tokens, 512), tokens.size());
}

// Data shaped for many short matches: the near-optimal parse may re-parse a
// block into more symbols than it had, and a block must still fit its
// 16-bit count.
std::string csv_table(size_t rows, uint32_t seed) {
    static const char *const names[] = {"alice", "bob", "carol", "dave", "eve", "frank", "grace", "heidi"};
    std::mt19937 rng(seed);
    std::string text = "id,name,amount,date,flag\n";
    for (size_t i = 0; i < rows; i++)
        text += std::to_string(i) + ',' + names[rng() % 8] + ',' + std::to_string(rng() % 10000) + '.' +
                std::to_string(rng() % 100) + ",2024-" + std::to_string(rng() % 12 + 1) + '-' +
                std::to_string(rng() % 28 + 1) + ',' + "YN"[rng() % 2] + '\n';
    return text;
}

std::string from_alphabet(const char *alphabet, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    size_t n = std::strlen(alphabet);
    std::string text(size, 0);
    for (char &c : text) c = alphabet[rng() % n];
    return text;
}

std::string word_list(size_t words, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string text;
    for (size_t i = 0; i < words; i++) {
        size_t length = 3 + rng() % 6;
        for (size_t k = 0; k < length; k++) text += char('a' + rng() % 26);
        text += '\n';
    }
    return text;
}

std::string few_words(size_t size, uint32_t seed) {
    static const char *const words[] = {"to ", "be ", "or ", "not "};
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < size) text += words[rng() % 4];
    return text;
}

// Periods of 3 to 9 bytes, each for a few kilobytes, with a changed byte now and then.
std::string short_periods(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < size) {
        std::string unit = from_alphabet("abcdefgh", 3 + rng() % 7, rng());
        for (int i = 0; i < 500; i++) text += i % 37 ? unit : unit + char('A' + rng() % 26);
    }
    return text;
}

// Runs of a few hundred bytes each, of changing bytes.
std::string runs(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < size) text += std::string(3 + rng() % 400, char(rng() % 4));
    return text;
}

struct StressInput {
    const char *what;
    std::string bytes;
};

const std::vector<StressInput> &stress_inputs() {
    static const std::vector<StressInput> all = {
        {"csv table", csv_table(60000, 1)},
        {"word list", word_list(300000, 2)},
        {"four letters", from_alphabet("abcd", 3000000, 3)},
        {"ten letters", from_alphabet("abcdefghij", 3000000, 4)},
        {"short periods", short_periods(2000000, 5)},
        {"few distinct words", few_words(2000000, 6)},
        {"runs", runs(2000000, 7)},
    };
    return all;
}

class ShortMatchStress : public ::testing::TestWithParam<int> {};

TEST_P(ShortMatchStress, EveryShapeComesBack) {
    for (const StressInput &input : stress_inputs()) {
        SCOPED_TRACE(input.what);
        Bytes plain = codec::text_bytes(input.bytes);
        Bytes packed = zup::compress(plain.data(), plain.size(), GetParam());
        EXPECT_TRUE(codec::expand(packed, int32_t(plain.size())) == plain);
    }
}

INSTANTIATE_TEST_SUITE_P(Compressor, ShortMatchStress, ::testing::Range(1, 10),
                         [](const auto &info) { return "level" + std::to_string(info.param); });

// A block writer asked for more symbols than the count field holds refuses.
TEST(BlockWriter, RefusesMoreSymbolsThanTheCountSays) {
    zup::BitWriter out;
    std::vector<zup::Token> tokens(size_t(MAX_BLOCK_SYMBOLS) + 1, zup::literal_token('a'));
    EXPECT_THROW(zup::write_block(out, zup::plan_block(tokens)), std::length_error);
    tokens.pop_back();
    EXPECT_NO_THROW(zup::write_block(out, zup::plan_block(tokens)));
}

// Blocks re-parsed past the limit are split evenly, the rest kept.
TEST(BlockCuts, LongBlocksAreSplitToFit) {
    std::vector<size_t> bounds = {0, 100, 100 + 65537, 100 + 65537 + 3 * 65536};
    zup::lz::split_long_blocks(bounds);
    std::vector<size_t> expected = {0, 100, 100 + 32768, 100 + 65537, 100 + 65537 + 65536,
                                    100 + 65537 + 2 * 65536, 100 + 65537 + 3 * 65536};
    EXPECT_EQ(bounds, expected);
}

// Joined streams hold the same bits as one stream written bit by bit, for
// every number of bits held before the join (0 to 7) and lengths around
// the eight-byte steps of the join.
TEST(BitWriter, AppendKeepsEveryBitAtEveryAlignment) {
    std::mt19937 rng(11);
    for (int held = 0; held < 8; held++) {
        for (size_t bits : {0, 1, 7, 8, 9, 63, 64, 65, 71, 72, 127, 128, 129, 200, 1000}) {
            zup::BitWriter joined, whole, tail;
            std::vector<int> values;
            for (int i = 0; i < held + int(bits); i++) values.push_back(int(rng() & 1));
            for (int i = 0; i < held; i++) joined.put(values[i], 1);
            for (size_t i = 0; i < bits; i++) tail.put(values[held + i], 1);
            joined.append(tail);
            for (int v : values) whole.put(v, 1);
            joined.put(5, 3);
            whole.put(5, 3);
            ASSERT_EQ(joined.bit_count(), whole.bit_count());
            EXPECT_TRUE(joined.finish() == whole.finish()) << held << " bits held, " << bits << " appended";
        }
    }
}

TEST(Compressor, EmptyInputGivesNoBytes) { EXPECT_TRUE(zup::compress(nullptr, 0, 6).empty()); }

}  // namespace

namespace {

// The progress count of a compression ends at the input's size, for the
// lazy and the optimal parsers alike, and so can drive a progress line.
TEST(Compressor, ProgressCountsEveryInputByteOnce) {
    Bytes text;
    for (int i = 0; i < 20000; i++) text.push_back(uint8_t("progress of the parse "[i % 22]));
    Bytes noise = random_bytes(300000, 7);
    text.insert(text.end(), noise.begin(), noise.end());
    for (int level : {1, 5, 9}) {
        std::atomic<uint64_t> progress{0};
        zup::compress(text.data(), text.size(), level, &progress);
        EXPECT_EQ(progress.load(), text.size()) << "level " << level;
    }
}

}  // namespace
