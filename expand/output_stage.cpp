// The output stage: the CRC of every expanded block, writing it to the
// output file, the password descrambling, and the progress figure.
#include "archive/archive.h"
#include "base/host.h"
#include "base/print.h"
#include "base/run_state.h"
#include "expand/expand.h"

PER_THREAD Descrambler descrambler;

uint8_t descramble_byte(uint8_t stored) {
    uint8_t key = (uint8_t)(descrambler.modifier + (uint8_t)descrambler.password[descrambler.position]);
    if (!descrambler.password[++descrambler.position]) descrambler.position = 0;
    return stored ^ key;
}

void reset_descrambler() {
    descrambler.password = settings.password;
    descrambler.position = 0;
    descrambler.modifier = header.garble_modifier;
    descrambler.active = header.garbled;
}

// Text entries are written from a copy with bit 7 cleared when they come
// from another system than MS-DOS. A block is at most the decoder's run.
void emit_block(const uint8_t *bytes, unsigned length) {
    static uint8_t line[DECODER_RUN];
    crc_add_block(bytes, length);
    act_on_break();
    if (output_sink.stream < 0) return;
    if (header.entry_type == 1 && header.host_system != 0) {
        for (unsigned i = 0; i < length; i++) line[i] = bytes[i] & 0x7F;
        bytes = line;
    }
    if (host_write(output_sink.stream, bytes, length) != (long)length) stop_with_error("Can't write file!  Disk full?");
}

void show_progress(int32_t done) {
    if (switch_on('I')) return;
    out_printf("%4d%%\b\b\b\b\b", (uint64_t)(ratio_thousandths((uint32_t)done, (uint32_t)header.original_size) / 10));
}
