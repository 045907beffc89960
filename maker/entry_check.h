// The checks `zup make` runs on compressed data before it goes into the
// file: the engine's own decoder expands the compressed bytes, and the
// result must be the original data.
#ifndef ZUPSFX_MAKER_ENTRY_CHECK_H
#define ZUPSFX_MAKER_ENTRY_CHECK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "maker/bit_writer.h"

namespace zup {

// True when `packed` (compressed, not garbled) expands with the engine's
// decoder to `plain`'s size and CRC-32; false when it does not or when the
// decoder rejects it. Every thread has its own engine records, so checks
// run on several threads at once.
bool decodes_to(const std::vector<uint8_t> &packed, const std::vector<uint8_t> &plain);

// The check of one part of a compressed input, so that the parts joined
// need no check of the whole: true when `blocks` expand to the `size` bytes
// at `plain` (size and CRC-32) with the decoder's window holding `history`,
// the WINDOW_SIZE bytes before the part, and the last block ends with the
// part's last byte at the stream's last bit. For a part at the input's
// start `history` is null, and no match may reach before the part. No
// block may keep the code of the block before it: in the joined stream that
// would be another part's.
bool part_decodes_to(const BitWriter &blocks, const uint8_t *history, const uint8_t *plain, size_t size);

}  // namespace zup

#endif
