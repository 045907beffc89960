// The l and v listings: heading, one entry, totals, and the ratio in
// thousandths that the progress figure shares.
#include "archive/archive.h"
#include "base/print.h"
#include "base/run_state.h"
#include "base/text.h"
#include "listing/listing.h"

static uint64_t total_original, total_compressed;

// Codes 5 and above have no name and print as "?".
static const char host_names[6][7] = {"MS-DOS", "PRIMOS", "UNIX", "AMIGA", "MAC-OS", "?"};

void attribute_letters(char *buffer, unsigned attributes) {
    static const uint8_t bits[4] = {0x20, 0x04, 0x02, 0x01};
    for (int i = 0; i < 4; i++) buffer[i] = attributes & bits[i] ? "ASHR"[i] : "---W"[i];
    buffer[4] = 0;
}

// The rule under the name, sizes and ratio, in the heading and above the totals.
static const char *const rule = "------------ ---------- ---------- -----";
static const char *const heading =
    "%s  Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
    "%s ----------------- -------- ---- ----\n";

// The totals start with the heading, before the first listed entry.
void print_list_heading() {
    total_original = total_compressed = 0;
    out_printf(heading, settings.verbose ? "Pathname/Comment\nRev Host OS  " : "Filename     ", rule);
}

static void print_first_column() {
    if (settings.verbose) {
        out_printf("%-12S\n", header.stored_name);
        if (header.comment[0]) show_header_comment();
        out_printf("%2d  %-8s ", (uint64_t)header.maker_version, host_names[header.host_system < 5 ? header.host_system : 5]);
        return;
    }
    out_printf(text_length(header.base_name) <= 12 ? "%-12S " : "%-12S\n             ", header.base_name);
}

// The sizes and their ratio, on an entry's line and in the totals.
static void print_sizes(uint64_t original, uint64_t compressed) {
    unsigned ratio = ratio_thousandths(compressed, original);
    out_printf("%10u %10u %u.%03u", original, compressed, (uint64_t)(ratio / 1000), (uint64_t)(ratio % 1000));
}

void list_entry() {
    if (file_count == 0) print_list_heading();
    uint32_t original = header.original_size, compressed = header.compressed_size;
    total_original += original;
    total_compressed += compressed;
    unsigned type = header.entry_type;
    char type_letter = type == 0 ? 'B' : type == 1 ? 'T' : 'D';
    char attributes[5];
    attributes[0] = 0;
    if (header.host_system == 0) attribute_letters(attributes, header.attributes);
    print_first_column();
    print_sizes(original, compressed);
    print_dos_stamp(header.date_time, true);
    out_printf(" %08X %4s %c%c%u%c\n", (uint64_t)header.data_crc, attributes, (uint64_t)type_letter,
               (uint64_t)((int16_t)header.name_offset > 0 ? '+' : ' '), (uint64_t)header.pack_method,
               (uint64_t)(header.garbled ? 'G' : ' '));
}

void print_list_totals() {
    out_printf("%s\n %5u files ", rule, file_count);
    print_sizes(total_original, total_compressed);
    out_string("\n");
}
