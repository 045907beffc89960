// Shared pieces of the end-to-end tests of testing and extracting: entries
// built in code, whole archives from them, the console text the self-extractor
// prints for an entry, and a fixture that runs it on such an archive.
#ifndef ZUPSFX_TESTS_E2E_ARCHIVE_H
#define ZUPSFX_TESTS_E2E_ARCHIVE_H

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "maker/compressor.h"
#include "tests/harness.h"

namespace e2e {

using zup::Bytes;
using zup::HeaderSpec;

// A DOS stamp from its fields, local time.
constexpr uint32_t dos_stamp(int year, int month, int day, int hour, int minute, int second) {
    return uint32_t(year - 1980) << 25 | uint32_t(month) << 21 | uint32_t(day) << 16 |
           uint32_t(hour) << 11 | uint32_t(minute) << 5 | uint32_t(second / 2);
}
constexpr uint32_t kStamp = dos_stamp(2021, 6, 15, 12, 30, 44);
// The line that comes before the first entry's (archive() has no comment).
const std::string kDateLine = "Archive date      : 2021-06-15 12:30:44\n";

struct Entry {
    HeaderSpec fields;
    Bytes data;
};

// Deterministic bytes of every value.
inline Bytes pattern(size_t size, unsigned seed = 1) {
    Bytes out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t &b : out) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return out;
}

// A binary file stored with method 0 (names use '\' as the engine does).
inline Entry stored(const std::string &name, const Bytes &data, uint32_t stamp = kStamp) {
    return {zup::stored_entry(name, data, stamp), data};
}

// A binary file compressed with method 1, whatever the size it comes to.
inline Entry compressed(const std::string &name, const Bytes &plain) {
    Entry e = stored(name, plain);
    e.fields.pack_method = 1;
    e.data = zup::compress(plain.data(), plain.size(), 1);
    return e;
}

// `size` bytes of a repeated line of text: compresses well.
inline Bytes text_lines(size_t size) {
    const std::string line = "All work and no play makes a long file.\n";
    Bytes out(size);
    for (size_t i = 0; i < size; i++) out[i] = uint8_t(line[i % line.size()]);
    return out;
}

// A directory entry: no data unless given, CRC as given.
inline Entry directory(const std::string &name, uint32_t crc = 0, const Bytes &data = {}) {
    Entry e = stored(name, data);
    e.fields.entry_type = 3;
    e.fields.original_size = 0;
    e.fields.data_crc = crc;
    return e;
}

// A stored entry scrambled with a password.
inline Entry garbled(const std::string &name, const Bytes &plain, const std::string &password,
                     uint8_t modifier) {
    Entry e = stored(name, plain);
    e.fields.header_flags |= 0x01;
    e.fields.garble_modifier = modifier;
    e.data = zup::garble(plain, password, modifier);
    return e;
}

// The main header, the entries, the end marker.
inline Bytes archive(const std::vector<Entry> &entries, const std::string &comment = "") {
    zup::ArchiveWriter writer;
    HeaderSpec main;
    main.entry_type = 2;
    main.date_time = kStamp;
    main.name = "TEST.EXE";
    main.comment = comment;
    writer.add_header(main);
    for (const Entry &e : entries) writer.add_entry(e.fields, e.data);
    writer.add_end_marker();
    return writer.bytes();
}

// The same without the end marker, for more entries to follow.
inline Bytes archive_start(const std::vector<Entry> &entries, const std::string &comment = "") {
    Bytes bytes = archive(entries, comment);
    bytes.erase(bytes.end() - 4, bytes.end());
    return bytes;
}

inline std::string format(const char *text, long value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, text, value);
    return buffer;
}

// "%10ld bytes, " and the progress figures of an entry.
inline std::string size_text(long size) { return format("%10ld bytes, ", size); }
inline std::string progress(const std::vector<int> &figures) {
    std::string text;
    for (int f : figures) text += format("%4d%%\b\b\b\b\b", f);
    return text;
}

inline std::string to_string(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

inline bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Where the archive starts in test.exe: past any stub within the size limit.
constexpr size_t kOffset = 24000;

// A temporary directory with test.exe in it; runs happen there.
class E2eTest : public harness::SfxTest {
protected:
    harness::Result run_archive(const Bytes &bytes, std::vector<std::string> switches,
                                const std::string &input = "",
                                harness::Via via = harness::Via::zup_open) {
        harness::Command c = sfx(make_sfx(bytes, kOffset), std::move(switches), via);
        c.input = input;
        return harness::run(c);
    }
    harness::Result run_entries(const std::vector<Entry> &entries, std::vector<std::string> switches,
                                const std::string &input = "",
                                harness::Via via = harness::Via::zup_open) {
        return run_archive(archive(entries), std::move(switches), input, via);
    }
    // Runs in the subdirectory `dir` of the temporary directory, made first.
    harness::Result run_in(const std::string &dir, const Bytes &bytes, std::vector<std::string> switches,
                           const std::string &input = "") {
        harness::Command c = sfx(make_sfx(bytes, kOffset), std::move(switches));
        c.cwd = path(dir);
        std::filesystem::create_directories(c.cwd);
        c.input = input;
        return harness::run(c);
    }
    std::string contents(const std::string &relative) { return harness::read_file(path(relative)); }
    // Every file and directory in the temporary directory but test.exe.
    std::vector<std::string> outputs() {
        std::vector<std::string> names = harness::list_files(tmp.path());
        std::erase(names, "test.exe");
        return names;
    }
};

using Names = std::vector<std::string>;

}  // namespace e2e

#endif
