// The constants of the envelope digest, the text scrambling and the seal
// transform. The verifier and the sealer both take them from here; an
// envelope verifies only under the values it was sealed with.
#ifndef ZUPSFX_ENVELOPE_ENVELOPE_PARAMS_H
#define ZUPSFX_ENVELOPE_ENVELOPE_PARAMS_H

#include <stdint.h>

// Digest.
constexpr uint32_t DIGEST_SEEDS[3] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372};  // start of mix_a, mix_b, mix_c
constexpr unsigned ADD_BYTE_SHIFT = 11;            // lifts the byte into mix_b's multiplier
constexpr uint32_t ADD_INCREMENT = 0x9E3779B9;     // added to mix_b after its multiplication
constexpr unsigned ADD_ROTATE_MASK = 0x0F;         // bits of the byte that turn mix_c's shuffle
constexpr unsigned CHURN_ROUNDS = 8;               // rounds of a churn
constexpr unsigned CHURN_SPREAD[4] = {0, 5, 2, 4}; // shift of the round number per fed byte

// Text scrambling: every key byte has bit 7 set, so no text byte is stored as it reads.
constexpr uint8_t TEXT_KEY_MASK = 0x80;

// Seal transform.
constexpr unsigned SEAL_STEPS = 192;                // steps of the register machine
constexpr uint16_t FIXED_WORDS[8] = {              // R12..R15, low half first
    0x243F, 0x6A88, 0x85A3, 0x08D3, 0x1319, 0x8A2E, 0x0370, 0x7344};
constexpr uint16_t SELECTOR_TABLE[8] = {           // perturbs the source register numbers
    0x77AD, 0x1322, 0x216C, 0x11F8, 0x8701, 0x7A1D, 0x0381, 0xCDCC};
// Lowest bits of the 4-bit fields of a SELECTOR_TABLE word: [0] perturbs the
// first source (word picked by op), [1] the second (word picked by d).
constexpr unsigned SELECTOR_FIELDS[2] = {4, 9};
// Lowest bits in the step word of op (3 bits), d (3), a (4) and b (4).
enum { FIELD_OP, FIELD_DEST, FIELD_A, FIELD_B };
constexpr unsigned OPCODE_FIELDS[4] = {29, 5, 17, 10};
constexpr uint32_t MIX_MASK = 0x10000401;          // odd: keeps op 7's last multiplier invertible

// Right shift of digest word i % 4 mixed into step i's word.
constexpr unsigned STEP_SHIFT_RIGHT(unsigned i) { return i * 3 & 15; }
// Digest word (modulo 4) shifted left into step i's word; never the same as i % 4.
constexpr unsigned STEP_WORD_SELECT(unsigned i) { return i * 3 + 1; }
// Left shift of that second digest word.
constexpr unsigned STEP_SHIFT_LEFT(unsigned i) { return (i * 5 + 7) & 15; }

#endif
