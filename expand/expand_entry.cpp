// Expanding one entry: the size line, the stored copy or the decoder, and
// the CRC verdict.
#include "archive/archive.h"
#include "base/print.h"
#include "base/run_state.h"
#include "expand/expand.h"

PER_THREAD uint8_t expand_buffer[EXPAND_BUFFER_SIZE + DECODER_RUN + DECODER_SLACK];
#ifdef ZUPSFX_THREADS
PER_THREAD HistoryUse history_use;
#endif

void copy_stored() {
    int32_t done = 0;
    show_progress(0);
    while (header.compressed_size > 0) {
        unsigned length = header.compressed_size > EXPAND_BUFFER_SIZE ? EXPAND_BUFFER_SIZE : header.compressed_size;
        if (stream_read(expand_buffer, length) != (long)length) stop_with_error("Can't read file!  Damaged file?");
        if (descrambler.active)
            for (unsigned i = 0; i < length; i++) expand_buffer[i] = descramble_byte(expand_buffer[i]);
        emit_block(expand_buffer, length);
        header.compressed_size -= length;
        done += length;
        show_progress(done);
    }
#ifdef ZUPSFX_THREADS
    history_use.written = done < EXPAND_BUFFER_SIZE ? done : EXPAND_BUFFER_SIZE;
#endif
}

// Whatever the expansion left unread of the entry's data (the decoder's
// unneeded tail, a directory's data) is skipped, so the next header is read
// from the right place.
bool expand_entry() {
    crc_register = 0xFFFFFFFF;
#ifdef ZUPSFX_THREADS
    history_use = HistoryUse{};
#endif
    out_printf("%10u bytes, ", (uint64_t)(uint32_t)header.original_size);
    if (header.entry_type != 3) {
        reset_descrambler();
        if (header.pack_method == 0)
            copy_stored();
        else
            expand_compressed();
    }
    if (header.compressed_size > 0) stream_skip(header.compressed_size);
    header.compressed_size = 0;
    bool good = ~crc_register == header.data_crc;
    out_string(good ? "OK   \n" : "Data error!\n");
    error_count += !good;
    return good;
}
