// The decoder run in process over a temporary file, and one-entry archives.
#include "tests/codec_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "archive/archive.h"
#include "base/host.h"
#include "base/run_state.h"
#include "expand/expand.h"

namespace codec {

namespace {

// Runs the engine's decoder on bytes through temporary files, and builds the blocks, tokens and
// archives that tests feed to it. expand sets the engine's global state, so calls must not
// overlap. replay works out the same result from tokens without the decoder, for comparison. The
// names made here add a tag to a file that mkstemp has created, so two paths need removing later.
std::string temp_path(const char *tag) {
    char name[] = "/tmp/codec_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name) + tag;
}

}  // namespace

Bytes expand(const Bytes &compressed, int32_t original_size, int32_t *left) {
    crc_table_init();
    std::string in = temp_path(".in"), out = temp_path(".out");
    zup::write_file(in, compressed);
    settings.switch_flags['I' - 'A'] = 1;   // no progress figures in the test log
    stream_open(in.c_str());
    header = BasicHeader{};
    header.pack_method = 1;
    header.compressed_size = int32_t(compressed.size());
    header.original_size = original_size;
    descrambler.active = false;
    // mkstemp reserved the name without its tag, so an older file could stand at this path, where
    // a new one is to be created.
    unlink(out.c_str());
    output_sink.stream = host_create_new(HOST_CWD, out.c_str());
    expand_compressed();
    host_close(output_sink.stream);
    output_sink.stream = -1;
    stream_close();
    // The decoder counts this field down as it fetches, so what remains was never read.
    if (left) *left = header.compressed_size;
    Bytes result = zup::read_file(out);
    unlink(in.c_str());
    unlink(out.c_str());
    // Cutting off ".in" and ".out", 3 and 4 characters, gives the empty files mkstemp left.
    unlink(in.substr(0, in.size() - 3).c_str());
    unlink(out.substr(0, out.size() - 4).c_str());
    return result;
}

Bytes blocks_to_bytes(const std::vector<zup::BlockSpec> &blocks) {
    zup::BitWriter bits;
    for (const zup::BlockSpec &block : blocks) zup::write_block(bits, block);
    return bits.finish();
}

Bytes one_entry_archive(const Bytes &compressed, const Bytes &plain, const std::string &password,
                        uint8_t modifier) {
    zup::ArchiveWriter writer;
    zup::HeaderSpec main;
    main.entry_type = 2;
    main.name = "TEST.ZUP";
    writer.add_header(main);
    // Size and CRC come from the plain bytes; the compressed data is stored separately and not
    // checked against them.
    zup::HeaderSpec entry = zup::stored_entry("DATA.BIN", plain);
    entry.pack_method = 1;
    Bytes data = compressed;
    if (!password.empty()) {
        entry.header_flags = 0x01;
        entry.garble_modifier = modifier;
        data = zup::garble(compressed, password, modifier);
    }
    writer.add_entry(entry, data);
    writer.add_end_marker();
    return writer.bytes();
}

Bytes text_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes replay(const std::vector<zup::Token> &tokens) {
    Bytes out;
    for (const zup::Token &t : tokens) {
        if (t.symbol < 256) {
            out.push_back(uint8_t(t.symbol));
            continue;
        }
        // Slots 0 and 1 are the offset itself; slot 5 with extra 3 gives 16 + 3 = 19, and offset 0
        // means the last byte.
        size_t offset = t.slot < 2 ? t.slot : (size_t(1) << (t.slot - 1)) + t.extra;
        if (offset >= out.size()) throw std::logic_error("match before its source");
        // Symbol 256 copies 3 bytes. The source moves along as the output grows, so "a" with
        // offset 0 becomes "aaaa".
        for (unsigned n = t.symbol - 253u; n; n--) out.push_back(out[out.size() - offset - 1]);
    }
    return out;
}

std::vector<zup::BlockSpec> planned_blocks(const std::vector<zup::Token> &tokens, size_t per_block) {
    std::vector<zup::BlockSpec> blocks;
    // per_block must be above zero, or i never advances. Five tokens at two per block give blocks
    // of 2, 2 and 1.
    for (size_t i = 0; i < tokens.size(); i += per_block) {
        size_t end = std::min(tokens.size(), i + per_block);
        blocks.push_back(zup::plan_block({tokens.begin() + long(i), tokens.begin() + long(end)}));
    }
    return blocks;
}

std::vector<zup::Token> literals(const Bytes &bytes) {
    std::vector<zup::Token> tokens;
    for (uint8_t b : bytes) tokens.push_back(zup::literal_token(b));
    return tokens;
}

}  // namespace codec
