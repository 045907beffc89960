// The run's CRC register over the blocks of an entry or header.
#include "archive/archive.h"

PER_THREAD uint32_t crc_register;

void crc_add_block(const uint8_t *bytes, unsigned count) { crc_register = crc_update(crc_register, bytes, count); }
