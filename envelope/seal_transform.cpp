// The seal transform: a register machine of sixteen words whose program,
// one operation per step, is drawn from digest A.
#include "envelope/envelope.h"
#include "envelope/envelope_params.h"

static uint32_t rotate_left(uint32_t value, unsigned n) {
    return value << n | value >> ((32 - n) & 31);
}

// The words are little-endian, as the host keeps them: copied as they are.
void load_seal_registers(uint32_t r[16], const uint8_t digest_a[16], const uint8_t seal[32]) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the seal's words are copied as stored");
    __builtin_memcpy(r, seal, 32);
    __builtin_memcpy(r + 8, digest_a, 16);
    __builtin_memcpy(r + 12, FIXED_WORDS, 16);
}

SealStep next_seal_step(uint32_t *x, unsigned i, const uint32_t digest[4]) {
    uint32_t w = rotate_left(*x, (32 - i) & 31) * (2 * i + 1);
    w ^= digest[i & 3] >> STEP_SHIFT_RIGHT(i);
    w ^= digest[STEP_WORD_SELECT(i) & 3] << STEP_SHIFT_LEFT(i);
    w = crc_step_byte(w, (uint8_t)i);
    *x = w;
    SealStep s;
    s.op = w >> OPCODE_FIELDS[FIELD_OP] & 7;
    s.d = w >> OPCODE_FIELDS[FIELD_DEST] & 7;
    s.a = (w >> OPCODE_FIELDS[FIELD_A] ^ SELECTOR_TABLE[s.op] >> SELECTOR_FIELDS[0]) & 15;
    s.b = (w >> OPCODE_FIELDS[FIELD_B] ^ SELECTOR_TABLE[s.d] >> SELECTOR_FIELDS[1]) & 15;
    if (s.a == s.d) s.a = (s.a + 1) & 15;
    if (s.b == s.d) s.b = (s.b + 1) & 15;
    return s;
}

static uint32_t crc_four(uint32_t reg, uint32_t bytes) {
    for (int k = 0; k < 4; k++) reg = crc_step_byte(reg, (uint8_t)(bytes >> 8 * k));
    return reg;
}

static uint32_t operate(const uint32_t *r, SealStep s) {
    uint32_t v = r[s.d], ra = r[s.a], rb = r[s.b];
    switch (s.op) {
    case 0: return v + ra - rb;
    case 1: return v * ((ra ^ rb) | 1);
    case 2: return rotate_left(v, s.a << 1 | (s.b & 1));
    case 3:
    case 4: {
        // ra through the CRC: 3 mixes rb in after it, 4 before.
        uint32_t mixed = crc_four(v, s.op == 4 ? ra ^ rb : ra);
        return s.op == 3 ? mixed ^ rb : mixed;
    }
    case 5: return v + (16 * s.a + s.b);
    case 6: return v - (16 * s.a + s.b);
    default: return (v * (2 * ra + 1) + r[8 + ((s.a ^ s.b) & 7)]) * ((ra & rb) | MIX_MASK);
    }
}

void transform_seal(const uint8_t digest_a[16], uint8_t seal[32]) {
    uint32_t r[16];
    load_seal_registers(r, digest_a, seal);
    uint32_t x = r[8] + r[9] + r[10] + r[11];
    for (unsigned i = 0; i < SEAL_STEPS; i++) {
        SealStep s = next_seal_step(&x, i, r + 8);
        r[s.d] = operate(r, s);
    }
    __builtin_memcpy(seal, r, 32);  // R0..R7, little-endian as stored
}
