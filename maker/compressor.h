// The compressor: LZ77 over the 26,624-byte window with Huffman-coded
// blocks, in the format the engine's decoder reads.
#ifndef ZUPSFX_MAKER_COMPRESSOR_H
#define ZUPSFX_MAKER_COMPRESSOR_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "maker/bit_writer.h"
#include "maker/task_runner.h"

namespace zup {

// The default: a near-optimal parse, no larger than gzip -9 on text and
// binaries; `zup make` compresses files, and the parts of large files, on
// every core, so it is no slower than gzip -6 with four cores or more.
constexpr int kDefaultLevel = 8;

// Inputs are compressed in parts of this many bytes, each part as whole
// blocks whose matches may reach back into the part before; the parts'
// bit streams are joined. Half a MiB: the last round of parts leaves
// fewer cores idle than whole MiBs do, for about 0.05% in size.
constexpr size_t kPartBytes = 1 << 19;
// An input of more than twice this many bytes ends in parts a quarter as
// long, about this many bytes of them: the last round of parts, which
// leaves cores idle as it ends, is then short.
constexpr size_t kTailBytes = 4 << 20;

// Where the parts of an input of `size` bytes begin, and its end: every
// kPartBytes, then every kPartBytes / 4 over the tail.
std::vector<size_t> part_bounds(size_t size);

// Called with the input, the start and end of a part and its blocks,
// right after the part is compressed and on the same thread; what it
// throws ends the compression and comes out of compress().
using PartHook = std::function<void(const uint8_t *data, size_t start, size_t end, BitWriter &blocks)>;

// Compresses data at a level from 1 (fastest) to 9 (smallest). The result,
// expanded with original size `size`, gives back exactly data.
// `progress`, when given, grows by the bytes of each part compressed, to
// size in all. With a runner the parts are compressed at once; the bytes
// are the same. `wait_for`, when given, is called with the end of each
// part before the part is read, and returns once data holds the input up
// to there (the input may still be coming in). `after_part`, when given,
// sees every part before the parts are joined.
std::vector<uint8_t> compress(const uint8_t *data, size_t size, int level = kDefaultLevel,
                              std::atomic<uint64_t> *progress = nullptr, TaskRunner *runner = nullptr,
                              const std::function<void(size_t)> &wait_for = {}, const PartHook &after_part = {});

// The method number an entry compressed at this level carries: 1 for the
// near-optimal levels, 2 for the lazy ones, 3 for the fastest. The decoder
// reads all three alike.
int method_for_level(int level);

}  // namespace zup

#endif
