// zup make's check of one part of a compressed input: the engine's decoder,
// its window holding the bytes before the part, expands the part's own
// blocks, which must give the part and end with its last bit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "maker/compressor.h"
#include "maker/entry_check.h"
#include "tests/codec_fixture.h"
#include "tests/e2e_archive.h"

namespace {

using zup::Bytes;

struct Part {
    size_t start, end;
    zup::BitWriter blocks;
};

std::vector<Part> parts_of(const Bytes &data, int level) {
    std::vector<Part> parts;
    zup::compress(data.data(), data.size(), level, nullptr, nullptr, {},
                  [&](const uint8_t *, size_t start, size_t end, zup::BitWriter &blocks) {
                      parts.push_back({start, end, blocks});
                  });
    return parts;
}

// Random bytes in three parts, each part starting with the 20,000 bytes
// before it again: matches there reach into the part before.
Bytes repeating_at_the_parts(size_t size) {
    Bytes data = e2e::pattern(size, 5);
    for (size_t start = zup::kPartBytes; start < size; start += zup::kPartBytes)
        std::memmove(data.data() + start, data.data() + start - 20000, 20000);
    return data;
}

// Every part as compressed passes; the middle one, changed in its bits or
// checked with another history, does not.
TEST(PartCheck, PassesThePartsAsCompressedOnly) {
    const Bytes data = repeating_at_the_parts(2 * zup::kPartBytes + 70000);
    const uint8_t *before_middle = data.data() + zup::kPartBytes - WINDOW_SIZE;
    struct Case {
        const char *what;
        std::function<void(zup::BitWriter &)> change;
        const uint8_t *history;
        bool passes;
    };
    const Case cases[] = {
        {"as compressed", [](zup::BitWriter &) {}, before_middle, true},
        {"no history", [](zup::BitWriter &) {}, nullptr, false},
        {"the history a byte early", [](zup::BitWriter &) {}, before_middle - 1, false},
        {"a bit changed", [](zup::BitWriter &b) { b.bytes()[b.bytes().size() / 2] ^= 0x10; }, before_middle, false},
        {"a bit behind the blocks", [](zup::BitWriter &b) { b.put(0, 1); }, before_middle, false},
        {"the last byte gone", [](zup::BitWriter &b) { b.bytes().pop_back(); }, before_middle, false},
    };
    for (int level : {1, 6, 8}) {
        std::vector<Part> parts = parts_of(data, level);
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_TRUE(zup::part_decodes_to(parts[0].blocks, nullptr, data.data(), zup::kPartBytes)) << level;
        EXPECT_TRUE(zup::part_decodes_to(parts[2].blocks, data.data() + parts[2].start - WINDOW_SIZE,
                                         data.data() + parts[2].start, parts[2].end - parts[2].start))
            << level;
        for (const Case &c : cases) {
            zup::BitWriter blocks = parts[1].blocks;
            c.change(blocks);
            EXPECT_EQ(zup::part_decodes_to(blocks, c.history, data.data() + zup::kPartBytes, zup::kPartBytes),
                      c.passes)
                << c.what << ", level " << level;
        }
    }
}

zup::BitWriter written(const std::vector<zup::BlockSpec> &blocks) {
    zup::BitWriter out;
    for (const zup::BlockSpec &block : blocks) zup::write_block(out, block);
    return out;
}

// Blocks made by hand that expand to the part, but where the stream
// joined would not: the last block sends more symbols than the part holds,
// or a block keeps the code of the one before (the compressor's never do).
TEST(PartCheck, RefusesBlocksThatReachBeyondThePart) {
    const Bytes history = e2e::pattern(WINDOW_SIZE, 9);
    std::vector<zup::Token> tokens = {zup::match_token(50, WINDOW_SIZE)};
    Bytes plain(history.begin(), history.begin() + 50);
    for (int i = 0; i < 100; i++) {
        tokens.push_back(zup::literal_token(uint8_t('a' + i % 26)));
        plain.push_back(uint8_t('a' + i % 26));
    }
    zup::BlockSpec open_block = codec::planned_blocks(tokens)[0];
    open_block.count = int(tokens.size()) + 1;

    // One literal sent as a single-symbol code, then a block whose code of
    // all zero lengths keeps that one: 110 of it.
    const std::vector<zup::Token> ten(10, zup::literal_token('z'));
    zup::BlockSpec kept;
    kept.length_list.single = 0;
    kept.symbol_code = {.items = {{0, 0}}};
    kept.slot_code.single = 0;
    kept.tokens.assign(100, zup::literal_token('z'));
    const std::vector<zup::BlockSpec> keeping = {codec::planned_blocks(ten)[0], kept};
    const Bytes zs(110, 'z');
    ASSERT_TRUE(codec::expand(codec::blocks_to_bytes(keeping), 110) == zs);

    struct Case {
        const char *what;
        std::vector<zup::BlockSpec> blocks;
        const Bytes &plain;
        bool passes;
    };
    const Case cases[] = {
        {"one block, a match into the history", codec::planned_blocks(tokens), plain, true},
        {"in blocks of 60", codec::planned_blocks(tokens, 60), plain, true},
        {"the block's count one more", {open_block}, plain, false},
        {"a block keeping the code before", keeping, zs, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zup::part_decodes_to(written(c.blocks), history.data(), c.plain.data(), c.plain.size()), c.passes)
            << c.what;
}

}  // namespace
