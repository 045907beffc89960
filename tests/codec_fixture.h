// Shared helpers of the decoder and compressor tests: the engine's decoder
// run in this process on a byte string, and archives with one compressed
// entry for the end-to-end runs.
#ifndef ZUPSFX_TESTS_CODEC_FIXTURE_H
#define ZUPSFX_TESTS_CODEC_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "maker/archive_writer.h"
#include "maker/block_writer.h"

namespace codec {

using zup::Bytes;

// Expands `compressed` as the data of an entry of `original_size` bytes with
// the engine's decoder (no password). `left` receives the compressed bytes
// the decoder did not fetch. Damaged data ends the process, so only valid
// data goes through here.
Bytes expand(const Bytes &compressed, int32_t original_size, int32_t *left = nullptr);

// The bytes of a stream of blocks.
Bytes blocks_to_bytes(const std::vector<zup::BlockSpec> &blocks);

// An archive with one compressed entry "DATA.BIN" holding `compressed`, whose
// header says `plain` (size and CRC). With a password the entry is garbled.
Bytes one_entry_archive(const Bytes &compressed, const Bytes &plain,
                        const std::string &password = "", uint8_t modifier = 0);

Bytes text_bytes(const std::string &text);

// What a token sequence expands to, copying matches byte by byte as the
// decoder does. Matches reach only bytes already produced.
Bytes replay(const std::vector<zup::Token> &tokens);

// Tokens cut into blocks of at most `per_block` symbols, each with codes
// planned from its own frequencies.
std::vector<zup::BlockSpec> planned_blocks(const std::vector<zup::Token> &tokens,
                                           size_t per_block = MAX_BLOCK_SYMBOLS);

// Every byte as a literal.
std::vector<zup::Token> literals(const Bytes &bytes);

}  // namespace codec

#endif
