// The compressor against the engine's decoder: inputs that push the code
// lengths to their limit, blocks to their symbol count limit and matches to
// the window's edge come back exactly at every level.
#include <gtest/gtest.h>

#include <random>

#include "maker/block_writer.h"
#include "maker/compressor.h"
#include "maker/lz_parse.h"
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
        EXPECT_LE(bounds[k] - bounds[k - 1], size_t(zup::MAX_BLOCK_SYMBOLS));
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
    expect_valid_blocks(zup::lz::block_bounds(tokens), tokens.size());
}

TEST(Compressor, EmptyInputGivesNoBytes) { EXPECT_TRUE(zup::compress(nullptr, 0, 6).empty()); }

}  // namespace
