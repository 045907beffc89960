// CRC-32: the table, built at start-up, and the register update. On x86
// processors (x86-64 and i386) with carry-less multiplication, long runs are
// first folded 64 bytes a step.
#include "format/crc32.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

uint32_t crc_table[256];

#if defined(__x86_64__) || defined(__i386__)
static bool crc_can_fold;

// One lane carried 64 bytes forward, and the 16 bytes there added in.
__attribute__((target("sse2,pclmul"), always_inline)) static inline __m128i fold_lane(__m128i lane, __m128i k,
                                                                                   const __m128i *next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)),
                         _mm_loadu_si128(next));
}

// Folds count bytes (a multiple of 64, at least 128), the register taken
// into the first four, by carry-less multiplication into the 64 bytes of
// `lanes`: their CRC from a zero register is the CRC of the whole. Each of
// the four lanes of 16 bytes is carried 64 bytes forward a step: the
// constants are x^544 and x^480 modulo the polynomial, bit-reflected.
__attribute__((target("sse2,pclmul"))) static void crc_fold(const uint8_t *p, unsigned long count, uint32_t reg,
                                                              __m128i *lanes) {
    uint8_t *first = (uint8_t *)lanes;
    for (int i = 0; i < 64; i++) first[i] = p[i];
    for (int i = 0; i < 4; i++) first[i] ^= (uint8_t)(reg >> 8 * i);
    const __m128i k = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i *v = (const __m128i *)(p + 64);
    // The lanes as four variables, so that they stay in registers.
    __m128i a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
    for (count -= 64; count; count -= 64, v += 4) {
        a = fold_lane(a, k, v);
        b = fold_lane(b, k, v + 1);
        c = fold_lane(c, k, v + 2);
        d = fold_lane(d, k, v + 3);
    }
    lanes[0] = a;
    lanes[1] = b;
    lanes[2] = c;
    lanes[3] = d;
}
#endif

void crc_table_init() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t value = i;
        for (int step = 0; step < 8; step++)
            value = value & 1 ? value >> 1 ^ 0xEDB88320 : value >> 1;
        crc_table[i] = value;
    }
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    __cpuid(1, a, b, c, d);  // every x86-64 and i686 processor has leaf 1
    crc_can_fold = c & bit_PCLMUL;
#endif
}

static uint32_t crc_bytes(uint32_t reg, const uint8_t *bytes, unsigned long count) {
    for (; count; count--) reg = crc_table[(reg ^ *bytes++) & 0xFF] ^ reg >> 8;
    return reg;
}

uint32_t crc_step_byte(uint32_t reg, uint8_t byte) { return crc_table[(reg ^ byte) & 0xFF] ^ reg >> 8; }

uint32_t crc_update(uint32_t reg, const uint8_t *bytes, unsigned long count) {
#if defined(__x86_64__) || defined(__i386__)
    if (crc_can_fold && count >= 128) {
        __m128i lanes[4];
        unsigned long n = count & ~63ul;
        crc_fold(bytes, n, reg, lanes);
        reg = crc_bytes(0, (const uint8_t *)lanes, 64);
        bytes += n;
        count -= n;
    }
#endif
    return crc_bytes(reg, bytes, count);
}
