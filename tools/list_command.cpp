// zup list: every entry of a self-extracting file as a table, or as JSON for
// scripts, from the headers alone (no data is expanded).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>

#include "format/dos_stamp.h"
#include "maker/archive_reader.h"
#include "tools/commands.h"

namespace zup_tool {

namespace {

const char *const kListHelp =
    "Usage: zup list [--json] FILE\n"
    "Shows every entry of the self-extracting file FILE: its size, packed size,\n"
    "method, CRC-32, time as stored (local time) and in UTC, permission bits,\n"
    "DOS attributes (Read-only Hidden System Directory Archive), name and link\n"
    "target. '-' marks a fact the entry does not carry.\n"
    "\n"
    "      --json    one JSON object with the archive and its entries\n"
    "  -h, --help    this help\n";

// The null flag pointers make getopt_long return the fourth member, which is what take_list_option
// compares against. 'J' is missing from the short options run_list passes ("h"), so --json has no
// one-letter form. The row of zeros ends the table.
const option kListOptions[] = {
    {"json", no_argument, nullptr, 'J'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

struct ListCommand {
    bool json = false, help = false;
};

// `state` must be the ListCommand that run_list hands to parse_options. Neither option takes a
// value, so the third parameter goes unused, and "" reports success.
std::string take_list_option(void *state, int option, const char *) {
    ListCommand &command = *static_cast<ListCommand *>(state);
    if (option == 'J') command.json = true;
    if (option == 'h') command.help = true;
    return "";
}

// The result is cut to 63 characters, so this suits short fixed-form fields and not names or
// comments. The values go through C varargs: pass plain numbers or pointers that match the format.
std::string printed(const char *format, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// The DOS stamp's fields as stored: local time of the machine that made it.
std::string local_time(uint32_t stamp) {
    DosTime t = dos_stamp_unpack(stamp);
    return printed("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Gives "-" when the entry has no UTC time or gmtime_r cannot convert it. A four-digit year yields
// 20 characters, the width of the table's column.
std::string utc_time(const zup::EntryRecord &entry) {
    if (!entry.utc_time) return "-";
    std::time_t when = static_cast<std::time_t>(*entry.utc_time);
    struct tm utc;
    if (!::gmtime_r(&when, &utc)) return "-";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string mode_text(const zup::EntryRecord &entry) {
    if (!entry.mode) return "-";
    // A link target is tested before is_dir(), the same precedence print_json uses for "type".
    std::string text = entry.link_target ? "l" : entry.is_dir() ? "d" : "-";
    // Walks the owner, group and other triples from bit 8 down to bit 0. Mode 0755 on a plain file
    // gives "-rwxr-xr-x"; higher bits are not shown.
    for (int shift = 6; shift >= 0; shift -= 3)
        for (int bit = 2; bit >= 0; bit--) text += (*entry.mode >> (shift + bit) & 1) ? "xwr"[bit] : '-';
    return text;
}

std::string attribute_text(uint16_t attributes) {
    std::string text;
    // The index is the bit number. Bit 3 is skipped, its '-' only holding the place, so the text
    // has five characters: 0x21 (bits 0 and 5) gives "R---A".
    const char letters[] = "RHS-DA";
    for (int bit = 0; bit < 6; bit++)
        if (bit != 3) text += (attributes >> bit & 1) ? letters[bit] : '-';
    return text;
}

std::string method_text(const zup::EntryRecord &entry) {
    if (entry.is_dir()) return "folder";
    return entry.pack_method == 0 ? "stored" : "packed" + std::to_string(entry.pack_method);
}

// Control codes are shown as '?', as the stub shows them.
std::string shown(const std::string &text) {
    std::string out = text;
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::string link_text(const zup::EntryRecord &entry) { return entry.link_target ? shown(*entry.link_target) : "-"; }

// One line an entry; the name last, as it may hold blanks.
void print_table(const zup::ArchiveRecord &archive) {
    // Starts at the length of the heading "Link". The loop measures link_text, the very text
    // printed later, so the column fits its longest target; printf's '*' needs an int.
    int link_width = 4;
    for (const zup::EntryRecord &entry : archive.entries)
        link_width = std::max(link_width, static_cast<int>(link_text(entry).size()));
    std::printf("%10s %10s %-8s %-8s %-19s  %-20s  %-10s %-5s %-*s %s\n", "Size", "Packed", "Method", "CRC",
                "Time (local)", "Time (UTC)", "Mode", "Attr", link_width, "Link", "Name");
    // Entry sizes are 32-bit, so their totals are kept in 64 bits.
    uint64_t size = 0, packed = 0;
    for (const zup::EntryRecord &entry : archive.entries) {
        std::string name = shown(entry.name) + (entry.is_dir() ? "/" : "") + (entry.garbled() ? " (garbled)" : "");
        std::printf("%10" PRIu32 " %10" PRIu32 " %-8s %08" PRIx32 " %-19s  %-20s  %-10s %-5s %-*s %s\n",
                    entry.original_size, entry.compressed_size, method_text(entry).c_str(), entry.data_crc,
                    local_time(entry.date_time).c_str(), utc_time(entry).c_str(), mode_text(entry).c_str(),
                    attribute_text(entry.attributes).c_str(), link_width, link_text(entry).c_str(), name.c_str());
        size += entry.original_size;
        packed += entry.compressed_size;
    }
    std::printf("%10" PRIu64 " %10" PRIu64 " %zu entries%s\n", size, packed, archive.entries.size(),
                archive.secured() ? ", secured" : "");
}

std::string json_text(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) < 0x20) out += printed("\\u%04x", static_cast<unsigned>(c));
        else out += c;
    }
    return out + "\"";
}

void print_json(const zup::ArchiveRecord &archive) {
    std::printf("{\"offset\": %" PRIu64 ", \"time_local\": \"%s\", \"comment\": %s, \"secured\": %s, \"entries\": [",
                archive.offset, local_time(archive.main.date_time).c_str(), json_text(archive.main.comment).c_str(),
                archive.secured() ? "true" : "false");
    // Written before each entry and changed to ",\n" after the first, so no comma trails the last
    // one and an empty archive still gives a closed array.
    const char *separator = "\n";
    for (const zup::EntryRecord &entry : archive.entries) {
        // These three hold complete JSON values, quotes included where needed, because the format
        // prints them bare. The mode comes out in decimal: 0755 is 493.
        std::string mode = entry.mode ? std::to_string(*entry.mode) : "null";
        std::string utc = entry.utc_time ? json_text(utc_time(entry)) : "null";
        std::string link = entry.link_target ? json_text(*entry.link_target) : "null";
        std::printf("%s  {\"name\": %s, \"type\": \"%s\", \"size\": %" PRIu32 ", \"compressed_size\": %" PRIu32
                    ", \"method\": %u, \"crc32\": \"%08" PRIx32 "\", \"time_local\": \"%s\", \"time_utc\": %s"
                    ", \"mode\": %s, \"attributes\": %u, \"link_target\": %s, \"garbled\": %s, \"comment\": %s}",
                    separator, json_text(entry.name).c_str(), entry.link_target ? "link" : entry.is_dir() ? "folder" : "file", entry.original_size,
                    entry.compressed_size, entry.pack_method, entry.data_crc, local_time(entry.date_time).c_str(),
                    utc.c_str(), mode.c_str(), entry.attributes, link.c_str(), entry.garbled() ? "true" : "false",
                    json_text(entry.comment).c_str());
        separator = ",\n";
    }
    std::printf("\n]}\n");
}

}  // namespace

int run_list(int argc, char **argv) {
    ListCommand command;
    std::vector<std::string> operands;
    std::string error =
        parse_options(argc, argv, 2, "h", kListOptions, take_list_option, &command, operands);
    if (!error.empty()) return usage("list", error == "wrong options" ? "" : error);
    // Checked before the operand count, so --help works without a FILE, though a usage error still
    // comes first.
    if (command.help) {
        std::fputs(kListHelp, stdout);
        return kOk;
    }
    if (operands.size() != 1) return usage("list", "list takes one FILE");
    try {
        // The whole record is read before anything is printed, so a MakeError thrown here leaves
        // no partial table or JSON on standard output.
        zup::ArchiveRecord archive = zup::read_archive(operands.front());
        command.json ? print_json(archive) : print_table(archive);
    } catch (const zup::MakeError &e) {
        return fail(e.what());
    }
    return kOk;
}

}  // namespace zup_tool
