// Stored names that name no proper file, end to end: control characters,
// nothing after the last separator, an empty name. They are refused like
// names that would leave the target; directory entries may end in a
// separator.
#include <algorithm>

#include "tests/e2e_archive.h"

namespace e2e {
namespace {

// Runs archives that mix refused and allowed names through extraction, once with stored paths
// (-xy) and once with the name part alone (-ey). Each table row becomes one archive with its
// refused entries first, extracted into the run folder and then into out/. The printed refusals,
// both totals, the exit code and the resulting tree must all agree with the row.
class FaultNames : public E2eTest {};

Entry with_base(Entry e, uint16_t offset) {
    e.spec.name_offset = offset;
    return e;
}

// A file entry, not a directory, so its trailing slash leaves it without a name. With flag 0x10
// the refusal shows DIR/ as DIR\.
Entry slashed(const std::string &name) {
    Entry e = stored(name, pattern(4));
    e.spec.header_flags = 0x10;
    return e;
}

TEST_F(FaultNames, ControlCharactersAndMissingNamesAreRefused) {
    struct Case {
        const char *command;
        std::vector<Entry> refused;
        std::vector<std::pair<Entry, const char *>> allowed;  // with where they land
    };
    // Literals are split after some hex escapes because a following B or e would be read as
    // another hex digit.
    const Case cases[] = {
        {"-xy",
         {stored("A\x01" "B", pattern(4)), stored("SUB\\\x1b[2JX", pattern(4)), stored("TAB\tX", pattern(4)),
          stored("LINE\nX", pattern(4)), stored(std::string("\x1f"), pattern(4)), stored("DIR\\", pattern(4)),
          stored("DIR\\SUB/", pattern(4)), slashed("DIR/"), stored("", pattern(4)), directory("")},
         {{stored("DEL\x7f", pattern(4)), "DEL\x7f"},
          {stored("Gr\xc3\xbc\xc3\x9f" "e", pattern(4)), "Gr\xc3\xbc\xc3\x9f" "e"},
          {directory("EMPTY\\"), "EMPTY/"},
          {directory("DIR2\\SUB/"), "DIR2/SUB/"}}},
        {"-ey",
         {with_base(stored("DIR\\", pattern(4)), 4), with_base(stored("A\\B\x02", pattern(4)), 2),
          with_base(stored("DIR\\", pattern(4)), 0), with_base(directory("GONE\\"), 5)},
         {{with_base(stored("A\x01\\B", pattern(4)), 3), "B"}, {with_base(directory("X\\KEPT\\"), 2), "KEPT/"}}},
    };
    for (const Case &c : cases) {
        for (const char *target : {"", "out/"}) {
            SCOPED_TRACE(std::string(c.command) + " " + target);
            std::vector<Entry> entries = c.refused;
            std::string expected;
            // Refusals print in archive order, so these lines form one unbroken block right after
            // the date line.
            for (const Entry &e : c.refused) {
                std::string shown = e.spec.name;
                if (e.spec.header_flags & 0x10) std::replace(shown.begin(), shown.end(), '/', '\\');
                expected += "Bad path name, Skipped " + shown + "\n";
            }
            Names files;
            for (const auto &[e, where] : c.allowed) {
                entries.push_back(e);
                files.push_back(std::string(target) + where);
            }
            std::string dir = std::string("case") + c.command + (*target ? "-out" : "");
            std::filesystem::create_directories(path(dir + "/" + target));
            std::vector<std::string> switches = {c.command};
            if (*target) switches.push_back(target);
            harness::Result r = run_in(dir, archive(entries), switches);
            EXPECT_EQ(r.exit_code, 1) << r.summary();
            EXPECT_NE(r.out.find(kDateLine + expected), std::string::npos) << r.summary();
            // Directories count as files here: the -xy row ends with 4 file(s) and 10 error(s).
            EXPECT_TRUE(r.out.ends_with(format("     %ld file(s)\n\n", long(c.allowed.size())) +
                                        format("Found %5ld error(s)!\n", long(c.refused.size()))))
                << r.summary();
            // Only what was allowed, and the directories on its way.
            Names on_disk;
            // Drops only parents of wanted paths, such as out/ or DIR2/ above DIR2/SUB/. A DIR/ or
            // SUB/ left by a refused entry stays listed and fails the comparison.
            for (const std::string &f : harness::list_files(path(dir)))
                if (std::none_of(files.begin(), files.end(), [&](const std::string &w) {
                        return w != f && w.starts_with(f) && f.ends_with("/");
                    }))
                    on_disk.push_back(f);
            // list_files returns sorted names, so the wanted ones need the same order.
            std::sort(files.begin(), files.end());
            EXPECT_EQ(on_disk, files);
        }
    }
}

}  // namespace
}  // namespace e2e
