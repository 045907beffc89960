// Verification of the security envelope behind a secured archive: the
// record's CRC, the text descrambling, then the seal against the digests of
// the text and of every byte in front of the envelope.
#include "archive/archive.h"
#include "base/print.h"
#include "envelope/envelope.h"
#include "envelope/envelope_params.h"

bool envelope_valid;
char signature_text[SIGNATURE_BUFFER_SIZE];

static uint8_t record[ENVELOPE_SIZE];

// Out of line: the two comparisons then share one loop.
__attribute__((noinline)) static int differ(const uint8_t *a, const uint8_t *b) {
    for (int i = 0; i < 16; i++)
        if (a[i] != b[i]) return 1;
    return 0;
}

// With a text: the digest of its bytes up to its NUL, at most `length`;
// without: of the next `length` bytes of the stream, fewer when it ends.
static void digest_of(EnvelopeDigest *digest, const char *text, uint32_t length) {
    digest_start(digest);
    int last = text ? 0 : -1;  // the value that ends the bytes early
    for (uint32_t n = 0; n < length; n++) {
        int c = text ? (uint8_t)text[n] : stream_byte();
        if (c <= last) break;
        digest_add_byte(digest, (uint8_t)c);
    }
    digest_churn(digest);
}

int verify_envelope(uint32_t position, char *text) {
    out_string("*** Verifying ZUP-SECURITY envelope ... ");
    int64_t back = stream_tell();
    // The record must end the file: bytes behind it would ride along unsealed.
    if (stream_seek(position) != 0 || stream_read(record, ENVELOPE_SIZE) != ENVELOPE_SIZE || stream_byte() >= 0)
        return 1;
    crc_register = 0xFFFFFFFF;
    crc_add_block(record, ENVELOPE_CRC_AT);
    const uint8_t *stored = record + ENVELOPE_CRC_AT;
    if (crc_register != (stored[0] | stored[1] << 8 | stored[2] << 16 | (uint32_t)stored[3] << 24))
        return 1;
    uint8_t *seal = record + ENVELOPE_SEAL_AT;
    for (int i = 0; i < SIGNATURE_TEXT_SIZE; i++)
        text[i] = (char)(record[ENVELOPE_TEXT_AT + i] ^ (seal[i & 31] | TEXT_KEY_MASK));

    EnvelopeDigest a, b;
    digest_of(&a, text, SIGNATURE_TEXT_SIZE);
    stream_seek(0);
    digest_of(&b, nullptr, position);

    // The record's seal is not needed any more: it becomes the transformed
    // copy, compared with digest B, then XOR A with B churned again.
    const uint8_t *form_a = digest_bytes(&a), *form_b = digest_bytes(&b);
    transform_seal(form_a, seal);
    int failures = differ(seal, form_b);
    digest_churn(&b);
    for (int i = 0; i < 16; i++) seal[16 + i] ^= form_a[i];
    failures += differ(seal + 16, form_b);
    stream_seek(back);
    if (failures == 0) {
        out_string("Valid envelope!\n");
        envelope_valid = true;
    }
    return failures;
}
