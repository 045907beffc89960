// Sealing: the seal is found by running the seal transform backwards from
// the values the verifier compares it with; then the text is scrambled
// with it and the record closed with its CRC.
#include "maker/seal.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "archive/archive.h"
#include "envelope/envelope.h"
#include "envelope/envelope_params.h"
#include "maker/archive_writer.h"

namespace zup {
namespace {

// Nine characters leave room for the terminating zero; the record takes only the first 8.
constexpr char ENVELOPE_TAG[9] = "ZUP-SEAL";

void put32(uint8_t *p, uint32_t v) {
    for (int k = 0; k < 4; k++) p[k] = uint8_t(v >> 8 * k);
}

void put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }

// The mask on the left shift keeps n = 0 defined: both halves are then v itself, where a shift by
// 32 would be undefined. n must stay below 32.
uint32_t rotate_right(uint32_t v, unsigned n) { return v >> n | v << ((32 - n) & 31); }

// Correct low bits go 3, 6, 12, 24, 48, so the fourth pass is needed to cover all 32. An even
// number has no inverse modulo 2^32.
uint32_t odd_inverse(uint32_t odd) {
    uint32_t y = odd;  // right to 3 bits; each pass doubles the correct bits
    for (int i = 0; i < 4; i++) y *= 2 - odd * y;
    return y;
}

// The top byte of the CRC table is a permutation of the index, so each step
// can be undone given the byte that went in.
struct CrcInverse {
    std::array<uint8_t, 256> index_of_top{};
    // Reads crc_table, so crc_ready() must have run before the first instance is built.
    CrcInverse() {
        std::array<bool, 256> seen{};
        for (unsigned i = 0; i < 256; i++) {
            unsigned top = crc_table[i] >> 24;
            if (seen[top]) throw std::logic_error("CRC table top bytes are not a permutation");
            seen[top] = true;
            index_of_top[top] = uint8_t(i);
        }
    }
    // A forward step XORs a table entry with the old value shifted right by 8. That shift leaves
    // the top byte zero, so the top byte of `after` names the entry; the old low byte is then the
    // index XOR the byte that went in.
    uint32_t undo_step(uint32_t after, uint8_t byte) const {
        uint8_t index = index_of_top[after >> 24];
        return (after ^ crc_table[index]) << 8 | uint8_t(index ^ byte);
    }
    // The low byte went in first, so the high byte is undone first.
    uint32_t undo_four(uint32_t after, uint32_t bytes) const {
        for (int k = 3; k >= 0; k--) after = undo_step(after, uint8_t(bytes >> 8 * k));
        return after;
    }
};

// r[s.d] holds the step's result, while the source registers must hold what they held when the
// step ran.
uint32_t undo_operation(const uint32_t *r, const SealStep &s, const CrcInverse &crc) {
    uint32_t v = r[s.d], ra = r[s.a], rb = r[s.b];
    switch (s.op) {
    case 0: return v - ra + rb;
    case 1: return v * odd_inverse((ra ^ rb) | 1);
    case 2: return rotate_right(v, s.a << 1 | (s.b & 1));
    case 3: return crc.undo_four(v ^ rb, ra);
    case 4: return crc.undo_four(v, ra ^ rb);
    case 5: return v - (16 * s.a + s.b);
    case 6: return v + (16 * s.a + s.b);
    default:
        // Undoes multiply, add, multiply from the last to the first.
        v *= odd_inverse((ra & rb) | MIX_MASK);
        v -= r[8 + ((s.a ^ s.b) & 7)];
        return v * odd_inverse(2 * ra + 1);
    }
}

std::array<uint8_t, 16> digest_form(const EnvelopeDigest &digest) {
    std::array<uint8_t, 16> form;
    std::memcpy(form.data(), digest_bytes(&digest), form.size());
    return form;
}

}  // namespace

void untransform_seal(const uint8_t digest_a[16], uint8_t seal[32]) {
    crc_ready();
    static const CrcInverse crc;
    uint32_t r[16];
    load_seal_registers(r, digest_a, seal);
    std::vector<SealStep> steps;
    uint32_t x = r[8] + r[9] + r[10] + r[11];
    // The steps depend on x and r + 8, not on the seal words, and x advances with each one. They
    // are therefore listed forwards first, then undone from the last.
    for (unsigned i = 0; i < SEAL_STEPS; i++) steps.push_back(next_seal_step(&x, i, r + 8));
    for (auto s = steps.rbegin(); s != steps.rend(); ++s) r[s->d] = undo_operation(r, *s, crc);
    for (int i = 0; i < 8; i++) put32(seal + 4 * i, r[i]);
}

void mark_secured(Bytes &file, size_t header_offset, uint32_t envelope_position) {
    if (header_offset + 4 > file.size()) throw std::invalid_argument("no main header at the given offset");
    uint8_t *p = &file[header_offset];
    size_t length = p[2] | p[3] << 8;
    // 28 data bytes reach just past the envelope length at 26 and 27; the 8 extra are marker,
    // length and trailing CRC.
    if (p[0] != 0x60 || p[1] != 0xEA || length < 28 || header_offset + 8 + length > file.size())
        throw std::invalid_argument("no main header at the given offset");
    uint8_t *data = p + 4;
    data[4] |= 0x40;
    put32(data + 20, envelope_position);
    put16(data + 26, ENVELOPE_SIZE);
    crc_ready();
    // Comes after the edits it covers. This CRC is stored inverted, the envelope's own is not.
    put32(data + length, ~crc32(data, length));
}

Bytes make_envelope(const Bytes &file, const std::string &text) {
    if (text.size() > SIGNATURE_TEXT_SIZE) throw std::invalid_argument("signature text longer than 76 bytes");
    crc_ready();
    uint8_t plain[SIGNATURE_TEXT_SIZE] = {};
    std::memcpy(plain, text.data(), text.size());

    EnvelopeDigest a, b;
    digest_start(&a);
    for (size_t i = 0; i < SIGNATURE_TEXT_SIZE && plain[i]; i++) digest_add_byte(&a, plain[i]);
    digest_churn(&a);
    digest_start(&b);
    for (uint8_t c : file) digest_add_byte(&b, c);
    digest_churn(&b);

    // The transformed seal must read: digest B, then B churned again XOR A.
    auto form_a = digest_form(a);
    uint8_t seal[32];
    auto form_b = digest_form(b);
    // Copied before digest B is churned again, as the second half needs the later state.
    std::memcpy(seal, form_b.data(), 16);
    digest_churn(&b);
    form_b = digest_form(b);
    for (int i = 0; i < 16; i++) seal[16 + i] = form_b[i] ^ form_a[i];
    untransform_seal(form_a.data(), seal);

    Bytes record(ENVELOPE_SIZE);
    std::memcpy(&record[0], ENVELOPE_TAG, 8);
    std::memcpy(&record[ENVELOPE_SEAL_AT], seal, 32);
    // The 32 seal bytes repeat as the key, so text byte 40 uses seal[8]. XOR with the same key
    // restores the text.
    for (size_t i = 0; i < SIGNATURE_TEXT_SIZE; i++)
        record[ENVELOPE_TEXT_AT + i] = plain[i] ^ (seal[i % 32] | TEXT_KEY_MASK);
    put32(&record[ENVELOPE_CRC_AT], crc32(record.data(), ENVELOPE_CRC_AT));
    return record;
}

Bytes seal_archive(Bytes &file, size_t header_offset, const std::string &text) {
    if (file.size() > 0xFFFFFFFFu) throw std::invalid_argument("file too large to seal");
    // Marking comes first because digest B covers the header too. It keeps the size, so a
    // 1000-byte file records position 1000, where the caller appends the envelope.
    mark_secured(file, header_offset, uint32_t(file.size()));
    return make_envelope(file, text);
}

}  // namespace zup
