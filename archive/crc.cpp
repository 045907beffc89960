// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320): the table, built
// at start-up, and the running register. Blocks go eight bytes a step
// through eight derived tables.
#include "archive/archive.h"

uint32_t crc_table[CRC_SLICES * 256];
uint32_t crc_register;

// Table k (from entry 256 k) is the CRC of a byte followed by k zero bytes.
void crc_table_init() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t value = i;
        for (int step = 0; step < 8; step++)
            value = value & 1 ? value >> 1 ^ 0xEDB88320 : value >> 1;
        crc_table[i] = value;
    }
    for (unsigned i = 256; i < CRC_SLICES * 256; i++)
        crc_table[i] = crc_table[i - 256] >> 8 ^ crc_table[crc_table[i - 256] & 0xFF];
}

static inline uint32_t little_endian_32(const uint8_t *p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void crc_add_block(const uint8_t *bytes, unsigned count) {
    const uint32_t *t = crc_table;
    uint32_t reg = crc_register;
    for (; count >= 8; count -= 8, bytes += 8) {
        uint32_t low = little_endian_32(bytes) ^ reg, high = little_endian_32(bytes + 4);
        reg = t[7 * 256 + (low & 0xFF)] ^ t[6 * 256 + (low >> 8 & 0xFF)] ^ t[5 * 256 + (low >> 16 & 0xFF)] ^
              t[4 * 256 + (low >> 24)] ^ t[3 * 256 + (high & 0xFF)] ^ t[2 * 256 + (high >> 8 & 0xFF)] ^
              t[256 + (high >> 16 & 0xFF)] ^ t[high >> 24];
    }
    for (; count; count--) reg = t[(reg ^ *bytes++) & 0xFF] ^ reg >> 8;
    crc_register = reg;
}
