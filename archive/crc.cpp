// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320): the table, built
// at start-up, and the running register.
#include "archive/archive.h"

uint32_t crc_table[256];
uint32_t crc_register;

void crc_table_init() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t value = i;
        for (int step = 0; step < 8; step++)
            value = value & 1 ? value >> 1 ^ 0xEDB88320 : value >> 1;
        crc_table[i] = value;
    }
}

void crc_add_block(const uint8_t *bytes, unsigned count) {
    uint32_t reg = crc_register;
    for (; count >= 4; count -= 4, bytes += 4) {
        reg = crc_table[(reg ^ bytes[0]) & 0xFF] ^ reg >> 8;
        reg = crc_table[(reg ^ bytes[1]) & 0xFF] ^ reg >> 8;
        reg = crc_table[(reg ^ bytes[2]) & 0xFF] ^ reg >> 8;
        reg = crc_table[(reg ^ bytes[3]) & 0xFF] ^ reg >> 8;
    }
    for (; count; count--)
        reg = crc_table[(reg ^ *bytes++) & 0xFF] ^ reg >> 8;
    crc_register = reg;
}
