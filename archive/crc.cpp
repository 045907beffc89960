// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320): the table, built
// at start-up, and the running register. On x86 processors with carry-less
// multiplication, long blocks are first folded 16 bytes a step.
#include "archive/archive.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

uint32_t crc_table[256];
uint32_t crc_register;

#if defined(__x86_64__)
static bool crc_can_fold;

// Folds count bytes (a multiple of 16, at least 32), the register taken into
// the first 16, by carry-less multiplication 128 bits a step into the last
// 16 bytes: their CRC from a zero register is the CRC of the whole. The
// constants are x^160 and x^96 modulo the polynomial, bit-reflected.
__attribute__((target("sse2,pclmul"))) static void crc_fold(const uint8_t *p, unsigned count, uint32_t reg,
                                                              uint8_t *last) {
    const __m128i *v = (const __m128i *)p;
    const __m128i by128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i x = _mm_xor_si128(_mm_loadu_si128(v++), _mm_cvtsi32_si128((int)reg));
    for (count -= 16; count; count -= 16)
        x = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, by128, 0x00), _mm_clmulepi64_si128(x, by128, 0x11)),
                          _mm_loadu_si128(v++));
    _mm_storeu_si128((__m128i *)last, x);
}
#endif

void crc_table_init() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t value = i;
        for (int step = 0; step < 8; step++)
            value = value & 1 ? value >> 1 ^ 0xEDB88320 : value >> 1;
        crc_table[i] = value;
    }
#if defined(__x86_64__)
    unsigned a, b, c, d;
    crc_can_fold = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL);
#endif
}

static uint32_t crc_bytes(uint32_t reg, const uint8_t *bytes, unsigned count) {
    for (; count >= 4; count -= 4, bytes += 4) {
        reg = crc_table[(reg ^ bytes[0]) & 0xFF] ^ reg >> 8;
        reg = crc_table[(reg ^ bytes[1]) & 0xFF] ^ reg >> 8;
        reg = crc_table[(reg ^ bytes[2]) & 0xFF] ^ reg >> 8;
        reg = crc_table[(reg ^ bytes[3]) & 0xFF] ^ reg >> 8;
    }
    for (; count; count--) reg = crc_table[(reg ^ *bytes++) & 0xFF] ^ reg >> 8;
    return reg;
}

void crc_add_block(const uint8_t *bytes, unsigned count) {
    uint32_t reg = crc_register;
#if defined(__x86_64__)
    if (crc_can_fold && count >= 64) {
        uint8_t last[16];
        unsigned n = count & ~15u;
        crc_fold(bytes, n, reg, last);
        reg = crc_bytes(0, last, 16);
        bytes += n;
        count -= n;
    }
#endif
    crc_register = crc_bytes(reg, bytes, count);
}
