// Round trips through the compressor and the engine's decoder.
#include <gtest/gtest.h>

#include <random>

#include "maker/compressor.h"
#include "tests/codec_fixture.h"

namespace {

using codec::Bytes;

void expect_round_trip(const Bytes &data, int level) {
    Bytes packed = zup::compress(data.data(), data.size(), level);
    int32_t left = -1;
    Bytes back = codec::expand(packed, int32_t(data.size()), &left);
    ASSERT_EQ(back.size(), data.size()) << "level " << level;
    EXPECT_TRUE(back == data) << "level " << level;
    EXPECT_EQ(left, 0) << "level " << level;
}

Bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto &b : out) b = uint8_t(rng());
    return out;
}

TEST(Compressor, SmokeRoundTrip) {
    expect_round_trip(codec::text_bytes("hello, hello, hello world"), 6);
    expect_round_trip(random_bytes(100000, 1), 6);
}

}  // namespace
