// Breaks (SIGINT, SIGTERM, SIGHUP) at every kind of moment of an
// extraction after a first file is done: at the questions, between two
// entries and while a compressed entry is written. Only the file being
// written goes; the finished one and an existing one stay as they were.
#include <signal.h>

#include <cstring>

#include "tests/e2e_archive.h"

namespace e2e {
namespace {

class FaultBreak : public E2eTest {};

Bytes entries(const std::vector<Entry> &list) {
    zup::ArchiveWriter writer;
    for (const Entry &e : list) writer.add_entry(e.fields, e.data);
    return writer.bytes();
}

// Many entries that the name patterns pass over, then LAST: a break sent on
// FIRST's verdict comes while the walk is among them, with no file open.
Bytes passed_over(size_t count) {
    const Bytes one = entries({stored("OTHER", {})});
    Bytes bytes;
    for (size_t i = 0; i < count; i++) bytes.insert(bytes.end(), one.begin(), one.end());
    const Bytes last = entries({stored("LAST", pattern(10))});
    bytes.insert(bytes.end(), last.begin(), last.end());
    return bytes;
}

TEST_F(FaultBreak, OnlyTheUnfinishedFileIsDeleted) {
    if (harness::stub_is_windows()) GTEST_SKIP() << "wine turns no POSIX signal into a console break";
    const Entry first = stored("FIRST", pattern(1000));
    const std::string old_bytes = to_string(pattern(5000, 7));
    struct Moment {
        const char *what;
        Bytes rest;                         // the entries behind FIRST
        std::vector<std::string> switches;
        std::string signal_after;
        std::string printed_last;           // what stands before the break message
    };
    const Moment moments[] = {
        {"overwrite question", entries({stored("OLD", pattern(10))}), {"-x"}, "Overwrite? ",
         "OLD          is same or newer, Overwrite? "},
        {"directory question", entries({stored("NEW\\FILE", pattern(10))}), {"-x"}, "Create this directory? ",
         "NEW\\FILE, Create this directory? "},
        {"between entries", passed_over(1000000), {"-x", "FIRST", "LAST"}, "OK   \n", ""},
        {"compressed data", entries({compressed("BIG", text_lines(256u << 20))}), {"-x"}, "Extracting BIG", ""},
    };
    for (const Moment &m : moments) {
        zup::ArchiveWriter writer;
        writer.add_raw(archive_start({first}));
        writer.add_raw(m.rest);
        writer.add_end_marker();
        std::string sfx_path = make_sfx(writer.bytes(), kOffset);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(m.what) + ", " + strsignal(sig));
            std::string dir = std::string(m.what) + std::to_string(sig);
            harness::write_file(path(dir + "/OLD"), old_bytes);
            harness::Command command = sfx(sfx_path, m.switches);
            command.cwd = path(dir);
            command.hold_input = true;
            command.signal_after = m.signal_after;
            command.signal = sig;
            harness::Result r = harness::run(command);
            EXPECT_TRUE(r.signal_sent);
            EXPECT_EQ(r.exit_code, 1) << r.summary();
            EXPECT_TRUE(r.out.ends_with(m.printed_last + "\nBreak signaled!\n")) << r.summary();
            EXPECT_EQ(harness::list_files(path(dir)), (Names{"FIRST", "OLD"})) << r.summary();
            EXPECT_EQ(contents(dir + "/FIRST"), to_string(first.data));
            EXPECT_EQ(contents(dir + "/OLD"), old_bytes);
        }
    }
}

}  // namespace
}  // namespace e2e
