// CRC-32: the table, built at start-up, and the register update. On x86
// processors (x86-64 and i386) with carry-less multiplication, long runs are
// first folded 64 bytes a step; on x86-64 Linux, 256 where the processor
// multiplies four pairs in one instruction (AVX-512). The 32-bit machines
// the i386 stub is for lack that, and on Windows desktops it is rare: there
// its 368 bytes would cost the file a 512-byte step.
#include "format/crc32.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif
#if defined(__x86_64__) && !defined(_WIN32)
#define CRC_WIDE_FOLD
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
    const __m128i k = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i *v = (const __m128i *)p;
    // The lanes as four variables, so that they stay in registers.
    __m128i a = _mm_xor_si128(_mm_loadu_si128(v), _mm_cvtsi32_si128((int)reg)), b = _mm_loadu_si128(v + 1),
            c = _mm_loadu_si128(v + 2), d = _mm_loadu_si128(v + 3);
    for (count -= 64, v += 4; count; count -= 64, v += 4) {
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

#ifdef CRC_WIDE_FOLD
static bool crc_can_fold_wide;

// The same over four lanes of 64 bytes, each carried 256 bytes forward a
// step: count a multiple of 256, at least 512, into the 256 bytes of
// `lanes`. The constants x^2080 and x^2016 fill every 64-bit element of
// `low` and `high`: the low half of each 16 bytes is multiplied by the
// one, the high half by the other.
__attribute__((target("avx512f,vpclmulqdq"), always_inline)) static inline __m512i
fold_wide_lane(__m512i lane, __m512i low, __m512i high, const __m512i *next) {
    return _mm512_xor_si512(_mm512_xor_si512(_mm512_clmulepi64_epi128(lane, low, 0x00),
                                             _mm512_clmulepi64_epi128(lane, high, 0x11)),
                            _mm512_loadu_si512(next));
}

__attribute__((target("avx512f,vpclmulqdq"))) static void crc_fold_wide(const uint8_t *p, unsigned long count,
                                                                         uint32_t reg, uint8_t *lanes) {
    const __m512i low = _mm512_set1_epi64(0x11542778a), high = _mm512_set1_epi64(0x1322d1430);
    const __m512i *v = (const __m512i *)p;
    __m512i a = _mm512_xor_si512(_mm512_loadu_si512(v), _mm512_zextsi128_si512(_mm_cvtsi32_si128((int)reg))),
            b = _mm512_loadu_si512(v + 1), c = _mm512_loadu_si512(v + 2), d = _mm512_loadu_si512(v + 3);
    for (count -= 256, v += 4; count; count -= 256, v += 4) {
        a = fold_wide_lane(a, low, high, v);
        b = fold_wide_lane(b, low, high, v + 1);
        c = fold_wide_lane(c, low, high, v + 2);
        d = fold_wide_lane(d, low, high, v + 3);
    }
    __m512i *out = (__m512i *)lanes;
    _mm512_storeu_si512(out, a);
    _mm512_storeu_si512(out + 1, b);
    _mm512_storeu_si512(out + 2, c);
    _mm512_storeu_si512(out + 3, d);
    _mm256_zeroupper();   // no penalty for the plain vector code after it
}
#endif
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
#ifdef CRC_WIDE_FOLD
    // The wide fold: AVX-512 and its carry-less multiply, and the system
    // saving the vector registers whole (XCR0: SSE, AVX, opmask, both
    // halves of the upper registers).
    if (c & bit_OSXSAVE) {
        unsigned xcr0 = 0, b7 = 0, c7 = 0;
        asm("xgetbv" : "=a"(xcr0) : "c"(0) : "edx");
        if (__get_cpuid_count(7, 0, &a, &b7, &c7, &d))
            crc_can_fold_wide = (xcr0 & 0xE6) == 0xE6 && (b7 & bit_AVX512F) && (c7 & bit_VPCLMULQDQ);
    }
#endif
}

static uint32_t crc_bytes(uint32_t reg, const uint8_t *bytes, unsigned long count) {
    for (; count; count--) reg = crc_table[(reg ^ *bytes++) & 0xFF] ^ reg >> 8;
    return reg;
}

uint32_t crc_step_byte(uint32_t reg, uint8_t byte) { return crc_table[(reg ^ byte) & 0xFF] ^ reg >> 8; }

uint32_t crc_update(uint32_t reg, const uint8_t *bytes, unsigned long count) {
#ifdef CRC_WIDE_FOLD
    if (crc_can_fold_wide && count >= 512) {
        uint8_t lanes[256];
        unsigned long n = count & ~255ul;
        crc_fold_wide(bytes, n, reg, lanes);
        reg = crc_update(0, lanes, 256);
        bytes += n;
        count -= n;
    }
#endif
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
