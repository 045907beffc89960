// The check `zup make` runs on every compressed entry before it goes into
// the file: the engine's own decoder expands the compressed bytes, and the
// result must be the original data.
#ifndef ZUPSFX_MAKER_ENTRY_CHECK_H
#define ZUPSFX_MAKER_ENTRY_CHECK_H

#include <cstdint>
#include <vector>

namespace zup {

// True when `packed` (compressed, not garbled) expands with the engine's
// decoder to `plain`'s size and CRC-32; false when it does not or when the
// decoder rejects it. Safe to call from several threads: the engine's state
// is run-wide, so calls take their turn.
bool decodes_to(const std::vector<uint8_t> &packed, const std::vector<uint8_t> &plain);

}  // namespace zup

#endif
