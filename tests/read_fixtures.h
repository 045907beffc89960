// Shared pieces of the end-to-end tests of the reading side (command line,
// headers, listing, console): archives built from entry lists, files with
// the archive at a chosen offset, and the texts every run starts with.
#ifndef ZUPSFX_TESTS_READ_FIXTURES_H
#define ZUPSFX_TESTS_READ_FIXTURES_H

#include <filesystem>
#include <string>
#include <vector>

#include "maker/archive_writer.h"
#include "tests/harness.h"

namespace readtest {

using harness::Result;
using harness::Via;

// 1993-03-06 14:59:30 as a DOS stamp.
constexpr uint32_t kStamp = 13u << 25 | 3u << 21 | 6u << 16 | 14u << 11 | 59u << 5 | 15u;
constexpr const char *kStampText = "1993-03-06 14:59:30";

// Above every stub the size limit allows, so the stub always fits in front.
constexpr size_t kStubOffset = 24000;

inline zup::HeaderSpec main_header(const std::string &comment = "") {
    zup::HeaderSpec fields;
    fields.entry_type = 2;
    fields.date_time = kStamp;
    fields.name = "TEST.EXE";
    fields.comment = comment;
    return fields;
}

struct Entry {
    zup::HeaderSpec fields;
    zup::Bytes data;
};

// A stored entry holding `text`, with the caller's adjustments applied later.
inline Entry stored(const std::string &name, const std::string &text = "data") {
    zup::Bytes data(text.begin(), text.end());
    return {zup::stored_entry(name, data, kStamp), data};
}

inline zup::Bytes archive_of(const std::vector<Entry> &entries,
                             const zup::HeaderSpec &main = main_header()) {
    zup::ArchiveWriter writer;
    writer.add_header(main);
    for (const Entry &e : entries) writer.add_entry(e.fields, e.data);
    writer.add_end_marker();
    return writer.bytes();
}

// `front` (zero-filled or cut to `offset` bytes) followed by the archive:
// files for `zup open`, which reads any file as its own.
inline std::string write_at(const std::string &path, const zup::Bytes &archive, size_t offset,
                            zup::Bytes front = {}) {
    front.resize(offset, 0);
    front.insert(front.end(), archive.begin(), archive.end());
    zup::write_file(path, front);
    return path;
}

inline std::string banner(const std::string &own_name) {
    return "ZUPSFX 2.39d - ZUP Archive Self-Extractor. " + own_name + " -? for help.\n"
           "Free software of the ZUPSFX project; see its README for terms.\n\n";
}

// Banner, archive line, date line and the comment as shown.
inline std::string run_start(const std::string &path, const std::string &shown_comment = "",
                             const std::string &date = kStampText) {
    std::string own_name = path.substr(path.find_last_of('/') + 1);
    return banner(own_name) + "Processing archive: " + path + "\nArchive date      : " + date + "\n" +
           shown_comment;
}

using Args = std::vector<std::string>;

// Arguments shown in a failure message, each in brackets.
inline std::string join(const Args &args) {
    std::string s;
    for (const std::string &a : args) s += "[" + a + "]";
    return s;
}

inline std::string fatal(const std::string &message) { return "\n" + message + "\n"; }

// The self-extracting file "test.exe" in the test's directory, run with the
// given switches.
class ReadTest : public harness::SfxTest {
protected:
    // Canonical, so that it equals the path the running stub finds for itself.
    std::string sfx_path() const {
        return std::filesystem::weakly_canonical(path("test.exe")).string();
    }
    std::string make(const zup::Bytes &archive) { return make_sfx(archive, kStubOffset); }
    Result run_sfx(const std::vector<std::string> &switches, Via via = Via::zup_open,
                   const std::string &input = "") {
        harness::Command command = sfx(sfx_path(), switches, via);
        command.input = input;
        return harness::run(command);
    }
    Result run_archive(const zup::Bytes &archive, const std::vector<std::string> &switches,
                       Via via = Via::zup_open) {
        make(archive);
        return run_sfx(switches, via);
    }
    std::string start(const std::string &shown_comment = "") const {
        return run_start(sfx_path(), shown_comment);
    }
};

}  // namespace readtest

#endif
