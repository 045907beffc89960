// The engine's CRC-32 of expanded blocks against the producing side's plain
// table CRC: every length around the 16- and 64-byte steps of the folding
// and around the wide fold's 256-byte steps, every alignment, and blocks
// added in two parts.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "maker/archive_writer.h"

namespace {

uint32_t engine_crc(const uint8_t *data, size_t size, size_t split) {
    crc_register = 0xFFFFFFFF;
    crc_add_block(data, unsigned(split));
    crc_add_block(data + split, unsigned(size - split));
    return ~crc_register;
}

TEST(DecoderCrc, EveryLengthAlignmentAndSplit) {
    crc_table_init();
    zup::Bytes data(26624 + 64);
    uint32_t x = 7;
    for (uint8_t &b : data) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    for (size_t offset = 0; offset < 16; offset++)
        for (size_t size = 0; size < 200; size++)
            for (size_t split : {size_t(0), size / 2, size}) {
                zup::Bytes part(data.begin() + long(offset), data.begin() + long(offset + size));
                ASSERT_EQ(engine_crc(data.data() + offset, size, split), zup::crc32(part))
                    << "offset " << offset << " size " << size << " split " << split;
            }
    // The wide fold (where the processor has it) starts at 512 bytes.
    for (size_t offset : {0, 1, 63})
        for (size_t size = 480; size < 1100; size++) {
            zup::Bytes part(data.begin() + long(offset), data.begin() + long(offset + size));
            ASSERT_EQ(engine_crc(data.data() + offset, size, size), zup::crc32(part))
                << "offset " << offset << " size " << size;
        }
    // A whole window, as the decoder hands it over.
    zup::Bytes window(data.begin() + 3, data.begin() + 3 + 26624);
    EXPECT_EQ(engine_crc(window.data(), window.size(), window.size()), zup::crc32(window));
}

}  // namespace
