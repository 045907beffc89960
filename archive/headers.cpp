// Finding the main header in the program's own file, decoding main and
// entry headers, skipping entry data, and the text form of DOS stamps.
#include <stddef.h>

#include "archive/archive.h"
#include "base/print.h"
#include "base/run_state.h"
#include "base/text.h"
#include "format/dos_stamp.h"

PER_THREAD BasicHeader header;
PER_THREAD bool secured;
PER_THREAD uint32_t envelope_position;
PER_THREAD UnixFacts unix_facts;
PER_THREAD RunCommand run_command;
static PER_THREAD uint8_t header_data[HEADER_DATA_MAX];

[[noreturn]] static void bad_header() { stop_with_error("Bad archive header"); }

// Reads `length` bytes of header data and the CRC behind them into *crc;
// true when they agree.
static bool read_checked_data(unsigned length, uint32_t *crc) {
    crc_register = 0xFFFFFFFF;
    read_archive_block(header_data, length);
    *crc = read_archive_long();
    return *crc == ~crc_register;
}

static bool candidate_checks_out() {
    unsigned length = read_archive_word();
    return length <= HEADER_DATA_MAX && read_checked_data(length, &header.header_crc);
}

// Both bytes at each offset are read, the second one also at the last
// offset: a file that ends there ends the run as a damaged one.
void locate_archive() {
    for (long p = SEARCH_START; p < SEARCH_END; p++) {
        stream_seek(p);
        int c = read_archive_byte();
        int next = read_archive_byte();
        if (c == 0x60 && next == 0xEA && candidate_checks_out()) {
            stream_seek(p);
            return;
        }
    }
}

// Copies the NUL-terminated text at `from`, never reading past the header
// data: its end counts as the end of the text. Bit 7 is cleared for entries
// from other systems than MS-DOS, and with `slashes` '/' becomes '\'.
// Returns where the text ended.
static unsigned copy_text(char *to, unsigned size, unsigned from, bool slashes) {
    uint8_t mask = header.host_system != 0 ? 0x7F : 0xFF;
    unsigned n = 0;
    for (; from < header.header_length && header_data[from]; from++) {
        char c = (char)(header_data[from] & mask);
        if (slashes && c == '/') c = '\\';
        if (n < size - 1) to[n++] = c;
    }
    to[n] = 0;
    return from;
}

// The longest extended header of a kind this reader knows: tag, kind, the
// run command's flags and text.
enum { EXTENSION_MAX = 3 + COMMAND_SIZE - 1 };
static_assert((int)EXTENSION_MAX <= (int)HEADER_DATA_MAX, "read into the header data's buffer");

static bool known_extension(unsigned length, bool main_header) {
    if (length < 3 || header_data[0] != EXTENSION_TAG) return false;
    unsigned kind = header_data[1];
    if (main_header) return kind == EXTENSION_RUN_COMMAND && length >= 4;
    if (kind == EXTENSION_UNIX_FACTS) return length == UNIX_FACTS_SIZE;
    return kind == EXTENSION_LINK_TARGET && length <= 2 + NAME_SIZE - 1;
}

// The header data's numbers are little-endian, as the host keeps them.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the header's fields are copied as stored");

// Copies `length` bytes of the buffer into a text of their own.
static void copy_field(char *to, unsigned at, unsigned length) {
    __builtin_memcpy(to, header_data + at, length);
    to[length] = 0;
}

// An extended header is read into the header data's buffer (done with by
// then). One of this system's kinds is used only when its CRC checks out: a
// damaged one ends the run like a damaged header. Every other one is passed
// over unchecked.
static void read_extension(unsigned length, bool main_header) {
    if (length > EXTENSION_MAX) {
        stream_skip(length + 4);
        return;
    }
    uint32_t crc;
    bool intact = read_checked_data(length, &crc);
    if (!known_extension(length, main_header)) return;
    if (!intact) stop_with_error("Header data error");
    unsigned kind = header_data[1];
    if (kind == EXTENSION_UNIX_FACTS) {
        static_assert(sizeof(FileFacts) == UNIX_FACTS_SIZE - 2, "the facts follow the tag and the kind");
        unix_facts.present = true;
        __builtin_memcpy(&unix_facts.facts, header_data + 2, sizeof unix_facts.facts);
    } else if (kind == EXTENSION_LINK_TARGET) {
        copy_field(unix_facts.link_target, 2, length - 2);
    } else {
        run_command.flags = header_data[2];
        copy_field(run_command.text, 3, length - 3);
    }
}

// The fixed fields open the record in the order, sizes and byte order of
// the header data, so they are copied as they are stored.
static_assert(offsetof(BasicHeader, maker_version) == HEADER_MAKER_VERSION_AT &&
                  offsetof(BasicHeader, needed_version) == HEADER_NEEDED_VERSION_AT &&
                  offsetof(BasicHeader, host_system) == HEADER_HOST_SYSTEM_AT &&
                  offsetof(BasicHeader, header_flags) == HEADER_FLAGS_AT &&
                  offsetof(BasicHeader, pack_method) == HEADER_PACK_METHOD_AT &&
                  offsetof(BasicHeader, entry_type) == HEADER_ENTRY_TYPE_AT &&
                  offsetof(BasicHeader, garble_modifier) == HEADER_GARBLE_MODIFIER_AT &&
                  offsetof(BasicHeader, date_time) == HEADER_DATE_TIME_AT &&
                  offsetof(BasicHeader, compressed_size) == HEADER_COMPRESSED_SIZE_AT &&
                  offsetof(BasicHeader, original_size) == HEADER_ORIGINAL_SIZE_AT &&
                  offsetof(BasicHeader, data_crc) == HEADER_DATA_CRC_AT &&
                  offsetof(BasicHeader, name_offset) == HEADER_NAME_OFFSET_AT &&
                  offsetof(BasicHeader, attributes) == HEADER_ATTRIBUTES_AT &&
                  offsetof(BasicHeader, header_length) >= HEADER_FIXED_MIN,
              "the fixed fields lie in the record as in the header data");
static void read_fixed_fields() { __builtin_memcpy(&header, header_data, HEADER_FIXED_MIN); }

// A fixed part shorter than its fields or longer than the header data has
// no usable fields; such a header is refused.
int load_header(bool main_header) {
    if (read_archive_word() != HEADER_ID) bad_header();
    unsigned length = read_archive_word();
    header.header_length = length;
    if (length == 0) return 0;
    if (length > HEADER_DATA_MAX) bad_header();
    if (!read_checked_data(length, &header.header_crc)) stop_with_error("Header data error");
    if (header_data[HEADER_FIXED_SIZE_AT] < HEADER_FIXED_MIN || header_data[HEADER_FIXED_SIZE_AT] > length) bad_header();
    read_fixed_fields();
    unsigned name_end = copy_text(header.stored_name, NAME_SIZE, header.fixed_size, header.header_flags & 0x10);
    unsigned name_length = text_length(header.stored_name);
    header.name_cut = name_end - header.fixed_size != name_length;
    header.base_name = header.stored_name + (header.name_offset < name_length ? header.name_offset : name_length);
    header.garbled = header.header_flags & 0x01;
    copy_text(header.comment, COMMENT_SIZE, name_end + 1, false);
    if (main_header) {
        secured = header.header_flags & 0x40;
        envelope_position = header.data_crc;  // read only when secured
    } else if (header.compressed_size < 0) {
        bad_header();
    }
    unix_facts.present = false;
    unix_facts.link_target[0] = 0;
    if (main_header) run_command.text[0] = 0;
    for (unsigned n = read_archive_word(); n != 0; n = read_archive_word()) read_extension(n, main_header);
    return 1;
}

void skip_entry_data() { stream_skip(header.compressed_size); }

// " YYYY-MM-DD HH:MM:SS", with the blank that stands before it on every line
// that shows it; the fields as stored (a month of 15 prints as 15), the
// year's last two digits alone where `short_year` (every year has four).
void print_dos_stamp(uint32_t stamp, bool short_year) {
    DosTime t = dos_stamp_unpack(stamp);
    out_printf(" %02u-%02u-%02u %02u:%02u:%02u", (uint64_t)(short_year ? t.year % 100 : t.year), (uint64_t)t.month,
               (uint64_t)t.day, (uint64_t)t.hour, (uint64_t)t.minute, (uint64_t)t.second);
}
