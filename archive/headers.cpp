// Finding the main header in the program's own file, decoding main and
// entry headers, skipping entry data, and the text form of DOS stamps.
#include "archive/archive.h"
#include "driver/driver.h"
#include "driver/format.h"

BasicHeader header;
bool secured;
uint32_t envelope_position;
static uint8_t header_data[HEADER_DATA_MAX];

static bool candidate_checks_out() {
    unsigned length = read_archive_word();
    if (length > HEADER_DATA_MAX) return false;
    crc_register = 0xFFFFFFFF;
    read_archive_block(header_data, length);
    return read_archive_long() == ~crc_register;
}

void locate_archive() {
    long p = SEARCH_START;
    while (p < SEARCH_END) {
        stream_seek(p);
        int c = read_archive_byte();
        while (p < SEARCH_END) {
            if (c == 0x60) {
                c = read_archive_byte();
                if (c == 0xEA) break;
            } else {
                c = read_archive_byte();
            }
            p++;
        }
        if (p >= SEARCH_END) return;
        if (candidate_checks_out()) {
            stream_seek(p);
            return;
        }
        p++;
    }
}

static unsigned data_word(int offset) { return header_data[offset] | header_data[offset + 1] << 8; }

static uint32_t data_long(int offset) { return data_word(offset) | (uint32_t)data_word(offset + 2) << 16; }

// Copies the NUL-terminated text at `from`, never reading past the header
// data: its end counts as the end of the text. Returns where the text ended.
static unsigned copy_text(char *to, unsigned size, unsigned from) {
    unsigned n = 0;
    for (; from < header.header_length && header_data[from]; from++)
        if (n < size - 1) to[n++] = (char)header_data[from];
    to[n] = 0;
    return from;
}

void strip_high_bits(char *text) {
    for (; *text; text++) *text &= 0x7F;
}

void slashes_to_backslashes(char *text) {
    for (; *text; text++)
        if (*text == '/') *text = '\\';
}

static void decode_fields() {
    BasicHeader &h = header;
    h.fixed_size = header_data[0];
    h.maker_version = header_data[1];
    h.needed_version = header_data[2];
    h.host_system = header_data[3];
    h.header_flags = header_data[4];
    h.pack_method = header_data[5];
    h.entry_type = header_data[6];
    h.garble_modifier = header_data[7];
    h.date_time = data_long(8);
    h.compressed_size = (int32_t)data_long(12);
    h.original_size = (int32_t)data_long(16);
    h.data_crc = data_long(20);
    h.name_offset = (uint16_t)data_word(24);
    h.attributes = (uint16_t)data_word(26);
}

// A fixed part shorter than 28 bytes or longer than the header data has no
// usable fields; such a header is refused.
int load_header(bool main_header) {
    if (read_archive_word() != HEADER_ID) stop_with_error("Bad archive header");
    header.header_length = read_archive_word();
    if (header.header_length == 0) return 0;
    if (header.header_length > HEADER_DATA_MAX) stop_with_error("Bad archive header");
    crc_register = 0xFFFFFFFF;
    read_archive_block(header_data, header.header_length);
    header.header_crc = read_archive_long();
    if (header.header_crc != ~crc_register) stop_with_error("Header data error");
    if (header.header_length < 28 || header_data[0] < 28 || header_data[0] > header.header_length)
        stop_with_error("Bad archive header");
    decode_fields();
    unsigned name_end = copy_text(header.stored_name, NAME_SIZE, header.fixed_size);
    if (header.host_system != 0) strip_high_bits(header.stored_name);
    if (header.header_flags & 0x10) slashes_to_backslashes(header.stored_name);
    unsigned name_length = 0;
    while (header.stored_name[name_length]) name_length++;
    header.base_name = header.stored_name + (header.name_offset < name_length ? header.name_offset : name_length);
    header.garbled = header.header_flags & 0x01;
    copy_text(header.comment, COMMENT_SIZE, name_end + 1);
    if (header.host_system != 0) strip_high_bits(header.comment);
    if (main_header) {
        secured = header.header_flags & 0x40;
        envelope_position = secured ? header.data_crc : 0;
    }
    if (!main_header && header.compressed_size < 0) stop_with_error("Bad archive header");
    for (unsigned n = read_archive_word(); n != 0; n = read_archive_word())
        stream_skip((long)n + 4);
    return 1;
}

void skip_entry_data() { stream_skip(header.compressed_size); }

void format_dos_stamp(char *buffer, uint32_t stamp) {
    unsigned fields[6] = {(stamp >> 25) + 1980, stamp >> 21 & 15, stamp >> 16 & 31,
                          stamp >> 11 & 31,     stamp >> 5 & 63,  (stamp & 31) * 2};
    char *p = buffer;
    for (int i = 0; i < 6; i++) {
        unsigned value = fields[i];
        int digits = i == 0 ? 4 : 2;
        for (int d = digits - 1; d >= 0; d--, value /= 10) p[d] = (char)('0' + value % 10);
        p += digits;
        *p++ = i == 0 || i == 1 ? '-' : i == 2 ? ' ' : i == 5 ? 0 : ':';
    }
}
