// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), the one checksum
// of the format: headers, entry data, the envelope. One definition for the
// engine and the producing side.
#ifndef ZUPSFX_FORMAT_CRC32_H
#define ZUPSFX_FORMAT_CRC32_H

#include <stdint.h>

// The table; crc_table_init fills it (once is enough, again is harmless).
extern uint32_t crc_table[256];
void crc_table_init();

// One byte through the register.
uint32_t crc_step_byte(uint32_t reg, uint8_t byte);

// The register after `count` bytes, starting from `reg` (all ones for a
// fresh CRC; the result is complemented by the caller at the end). On x86
// processors with carry-less multiplication, long runs are folded 64 bytes a
// step first; on x86-64 Linux, 256 where AVX-512 has it.
uint32_t crc_update(uint32_t reg, const uint8_t *bytes, unsigned long count);

#endif
