// Sealing a finished self-extracting file: the secured flag in its main
// header, and the 120-byte envelope that binds a signature text to every
// byte in front of it.
#ifndef ZUPSFX_MAKER_SEAL_H
#define ZUPSFX_MAKER_SEAL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "maker/archive_writer.h"

namespace zup {

// Sets the secured flag of the main header at header_offset, its envelope
// position and length (120), and recomputes the header's CRC. Throws
// std::invalid_argument when no valid header stands there.
void mark_secured(Bytes &file, size_t header_offset, uint32_t envelope_position);

// The envelope for a file whose bytes are final (the main header already
// marked with file.size() as the position). The text has at most 76 bytes;
// a zero byte in it ends the text early. Throws std::invalid_argument when
// the text is too long.
Bytes make_envelope(const Bytes &file, const std::string &text);

// Both steps: marks the main header at header_offset with the envelope at
// the file's end and returns the record to append to the file.
Bytes seal_archive(Bytes &file, size_t header_offset, const std::string &text);

// The inverse of transform_seal under the same digest A.
void untransform_seal(const uint8_t digest_a[16], uint8_t seal[32]);

}  // namespace zup

#endif
