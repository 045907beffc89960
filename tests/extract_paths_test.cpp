// Where extracted entries go, end to end: e against x, the target
// directory, creating missing directories (the question, No, Quit, a file
// in the way), directory entries, names that would leave the target or that
// name no proper file, and output paths too long for the path buffer.
#include <algorithm>

#include "tests/e2e_archive.h"

namespace e2e {
namespace {

// Lists a subdirectory by names relative to it. Directories carry a trailing "/" and the list is
// sorted, so the expected lists below must be written in that order.
class ExtractPaths : public E2eTest {
protected:
    Names files_in(const std::string &dir) { return harness::list_files(path(dir)); }
};

// Goes on one character behind the last hit, so overlapping hits count as well.
size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The name is padded to 12 columns but not cut when longer. The buffer has room for the longest
// line: a name and an output path of 511 characters each come to 1039 with the fixed text and the
// closing zero.
std::string extracting_line(const std::string &name, const std::string &output) {
    char line[1200];
    std::snprintf(line, sizeof line, "Extracting %-12s to %s\n", name.c_str(), output.c_str());
    return line;
}

// All the cases extract the same three entries. One answer to the directory question is enough for
// a run, because the directories made for the first entry are there when the later ones need them.
TEST_F(ExtractPaths, WithAndWithoutPathsIntoTheTargetDirectory) {
    // Each entry has a different pattern, so data that ended up under the wrong name would not
    // compare equal.
    const Bytes bytes = archive({stored("DOCS\\SUB\\README.TXT", pattern(10, 1)),
                                 stored("DOCS\\SUB\\OTHER.TXT", pattern(10, 2)), stored("TOP.TXT", pattern(10, 3))});
    struct Case {
        std::vector<std::string> switches;
        const char *input;
        const char *question;  // asked once, for the first entry; "" for none
        const char *readme;    // where the first entry goes, as printed
        Names files;
    };
    const Names with_paths = {"DOCS/", "DOCS/SUB/", "DOCS/SUB/OTHER.TXT", "DOCS/SUB/README.TXT", "TOP.TXT"};
    const Names into_out = {"out/", "out/DOCS/", "out/DOCS/SUB/", "out/DOCS/SUB/OTHER.TXT",
                            "out/DOCS/SUB/README.TXT", "out/TOP.TXT"};
    // An argument without a dash is the target directory, and it may end in either separator. The
    // printed path is the target as typed followed by the stored name with its backslashes, while
    // on disk the parts become real directories. Without switches the run asks whether to continue
    // before it asks about directories, hence the two answers.
    const Case cases[] = {
        {{"-x"}, "y\n", "DOCS\\SUB\\README.TXT", "DOCS\\SUB\\README.TXT", with_paths},
        {{}, "y\ny\n", "DOCS\\SUB\\README.TXT", "DOCS\\SUB\\README.TXT", with_paths},
        {{"-e"}, "", "", "README.TXT", {"OTHER.TXT", "README.TXT", "TOP.TXT"}},
        {{"-x", "out/"}, "y\n", "out/DOCS\\SUB\\README.TXT", "out/DOCS\\SUB\\README.TXT", into_out},
        {{"-x", "out\\"}, "y\n", "out\\DOCS\\SUB\\README.TXT", "out\\DOCS\\SUB\\README.TXT", into_out},
        {{"-y", "out/"}, "", "", "out/DOCS\\SUB\\README.TXT", into_out},
        {{"-e", "out/"}, "y\n", "out/README.TXT", "out/README.TXT",
         {"out/", "out/OTHER.TXT", "out/README.TXT", "out/TOP.TXT"}},
        {{"-ey", "out/"}, "", "", "out/README.TXT", {"out/", "out/OTHER.TXT", "out/README.TXT", "out/TOP.TXT"}},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(i);
        std::string dir = "case" + std::to_string(i);
        // A new directory for each case, so that nothing made by the case before spares this one
        // its question.
        harness::Result r = run_in(dir, bytes, c.switches, c.input);
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        EXPECT_EQ(count(r.out, "Continue extraction? "), c.switches.empty() ? 1u : 0u) << r.summary();
        EXPECT_EQ(count(r.out, "Create this directory? "), *c.question ? 1u : 0u) << r.summary();
        // The answer comes from a pipe and is not echoed, so the "Extracting" line follows the
        // question on the same output line.
        std::string start = *c.question ? std::string(c.question) + ", Create this directory? " : "";
        EXPECT_NE(r.out.find(start + extracting_line("DOCS\\SUB\\README.TXT", c.readme)), std::string::npos)
            << r.summary();
        EXPECT_TRUE(r.out.ends_with("     3 file(s)\n")) << r.summary();
        EXPECT_EQ(files_in(dir), c.files);
        std::string readme = c.readme;
        // The printed path has to be turned into a host path before the file can be read.
        std::replace(readme.begin(), readme.end(), '\\', '/');
        EXPECT_EQ(contents(dir + "/" + readme), to_string(pattern(10, 1)));
    }
}

// Each question takes one line of input, and "no" counts the same as "n". After a refusal the
// output file cannot be opened, so the entry is skipped and counted as an error, and the walk goes
// on to the next one.
TEST_F(ExtractPaths, AnswerNoCreatesNothingAndEachEntryAsksAgain) {
    harness::Result r = run_entries({stored("DOCS\\A.TXT", pattern(3)), stored("B.TXT", pattern(3))}, {"-x", "out/"},
                                    "n\nno\n");
    EXPECT_EQ(r.exit_code, 1) << r.summary();
    EXPECT_TRUE(r.out.ends_with(kDateLine +
                                "out/DOCS\\A.TXT, Create this directory? Can't open out/DOCS\\A.TXT\n"
                                "Skipped DOCS\\A.TXT\n"
                                "out/B.TXT, Create this directory? Can't open out/B.TXT\n"
                                "Skipped B.TXT\n"
                                "     0 file(s)\n\nFound     2 error(s)!\n"))
        << r.summary();
    // Not even out/ is left behind.
    EXPECT_EQ(outputs(), Names{});
}

// Unlike No, Quit stops the output right behind the question: no skip message, no totals, and no
// attempt at B.TXT, which needs no directory at all.
TEST_F(ExtractPaths, AnswerQuitEndsTheRun) {
    harness::Result r = run_entries({stored("DOCS\\A.TXT", pattern(3)), stored("B.TXT", pattern(3))}, {"-x"}, "q\n");
    EXPECT_EQ(r.exit_code, 1) << r.summary();
    EXPECT_TRUE(r.out.ends_with(kDateLine + "DOCS\\A.TXT, Create this directory? ")) << r.summary();
    EXPECT_EQ(outputs(), Names{});
}

// The y switch answers the question about creating directories but cannot replace a file by a
// directory. The three messages belong to one failure and count as one error, and the entry after
// it is still extracted.
TEST_F(ExtractPaths, FileWhereADirectoryIsNeeded) {
    harness::write_file(path("DOCS"), "a file");
    harness::Result r = run_entries({stored("DOCS\\SUB\\A.TXT", pattern(3)), stored("B.TXT", pattern(3))}, {"-xy"});
    EXPECT_EQ(r.exit_code, 1) << r.summary();
    EXPECT_NE(r.out.find(kDateLine +
                         "Can't make directory DOCS\\SUB\\A.TXT\n"
                         "Can't open DOCS\\SUB\\A.TXT\n"
                         "Skipped DOCS\\SUB\\A.TXT\n" +
                         extracting_line("B.TXT", "B.TXT")),
              std::string::npos)
        << r.summary();
    EXPECT_TRUE(r.out.ends_with("     1 file(s)\n\nFound     1 error(s)!\n")) << r.summary();
    // The file in the way keeps its contents.
    EXPECT_EQ(contents("DOCS"), "a file");
}

// A directory entry is itself created; under e, by its base name.
TEST_F(ExtractPaths, DirectoryEntries) {
    // The same directory twice, so the second entry meets what the first has made.
    const Bytes bytes = archive({directory("DOCS\\OLD"), directory("DOCS\\OLD")});
    struct Case {
        const char *switches;
        Names files;
    };
    const Case cases[] = {{"-xy", {"DOCS/", "DOCS/OLD/"}}, {"-ey", {"OLD/"}}};
    // The switches also serve as the name of the case's directory.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.switches);
        harness::Result r = run_in(c.switches, bytes, {c.switches});
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        // The second one finds the directory there and replaces it (y).
        EXPECT_TRUE(r.out.ends_with("     2 file(s)\n")) << r.summary();
        EXPECT_EQ(files_in(c.switches), c.files);
    }
    // Without y an existing directory leads to the question.
    harness::Result r = run_in("ask", bytes, {"-x"}, "y\nn\n");
    // The y lets the first entry create its directories; the n then answers the overwrite question
    // of the second. The name is padded to 12 columns, which makes the gap in front of "exists".
    EXPECT_NE(r.out.find("DOCS\\OLD     exists, Overwrite? Skipped DOCS\\OLD\n"), std::string::npos)
        << r.summary();
    EXPECT_EQ(files_in("ask"), (Names{"DOCS/", "DOCS/OLD/"}));
}

// Names that would put a file outside the target directory are refused,
// under x by the stored name and under e by the base name; so are names with
// control characters, empty names and file names ending in a separator.
// Directory entries may end in a separator.
TEST_F(ExtractPaths, HostileNamesAreRefused) {
    // Refused and allowed names share one archive, so every run also shows that a refused name
    // does not stop the entries after it.
    struct Case {
        const char *command;
        std::vector<Entry> refused;
        std::vector<std::pair<Entry, const char *>> allowed;  // with where they land
    };
    // The offset tells where the base name starts in the stored name: with "SUB\.." and 4 it is
    // "..", which e must refuse just as x refuses the whole name.
    auto with_base = [](const std::string &name, uint16_t offset) {
        Entry e = stored(name, pattern(4));
        e.fields.name_offset = offset;
        return e;
    };
    // The same for a directory. "X\KEPT\" with 2 leaves "KEPT\", which is fine for a directory,
    // whereas "GONE\" with 5 leaves nothing and is refused.
    auto dir_with_base = [](const std::string &name, uint16_t offset) {
        Entry e = directory(name);
        e.fields.name_offset = offset;
        return e;
    };
    // Flag 0x10 says that the stored name uses "/" as its separator. Such names are printed with
    // "\" instead.
    auto slashed = [](const std::string &name) {
        Entry e = stored(name, pattern(4));
        e.fields.header_flags = 0x10;
        return e;
    };
    // Dots are refused only as a whole component "..", so "..A.TXT" and "A..B" pass. Control
    // characters are those below 0x20; 0x7F and UTF-8 bytes go through. Under e only the base name
    // is judged, so "..\..\UP.TXT" simply becomes UP.TXT in the target.
    Case cases[] = {
        {"-xy",
         {stored("\\zupsfx-e2e-abs1", pattern(4)), stored("/zupsfx-e2e-abs2", pattern(4)), stored("C:DRIVE", pattern(4)),
          stored("z:\\DRIVE", pattern(4)), stored("..\\UP1", pattern(4)), stored("../UP2", pattern(4)),
          stored("SUB\\..\\..\\UP3", pattern(4)), stored("SUB/../../UP4", pattern(4)), slashed("SUB/../../UP5"),
          stored("SUB\\..", pattern(4)), stored("..", pattern(4)), stored("A\x01" "B", pattern(4)),
          stored("SUB\\\x1b[2JX", pattern(4)), stored("TAB\tX", pattern(4)), stored("LINE\nX", pattern(4)),
          stored("\x1f", pattern(4)), stored("DIR\\", pattern(4)), stored("DIR\\SUB/", pattern(4)), slashed("DIR/"),
          stored("", pattern(4)), directory("")},
         {{stored("..A.TXT", pattern(4)), "..A.TXT"},
          {stored("A..B", pattern(4)), "A..B"},
          {stored("DEL\x7f", pattern(4)), "DEL\x7f"},
          {stored("Gr\xc3\xbc\xc3\x9f" "e", pattern(4)), "Gr\xc3\xbc\xc3\x9f" "e"},
          {directory("EMPTY\\"), "EMPTY/"},
          {directory("DIR2\\SUB/"), "DIR2/SUB/"}}},
        {"-ey",
         {with_base("SUB\\..", 4), with_base("A\\..\\X", 2), with_base("A/../X", 2), with_base("A\\/zupsfx-e2e-abs3", 2),
          with_base("A\\C:X", 2), with_base("DIR\\", 4), with_base("A\\B\x02", 2), with_base("DIR\\", 0),
          dir_with_base("GONE\\", 5)},
         {{stored("..\\..\\UP.TXT", pattern(4)), "UP.TXT"},
          {stored("\\ROOT.TXT", pattern(4)), "ROOT.TXT"},
          {with_base("A\x01\\B", 3), "B"},
          {dir_with_base("X\\KEPT\\", 2), "KEPT/"}}},
    };
    // A component that ends in a dot is a name on POSIX, none on Windows.
    Entry dots = stored("SUB\\...\\X", pattern(4));
    if (harness::stub_is_windows())
        cases[0].refused.push_back(dots);
    else
        cases[0].allowed.push_back({dots, "SUB/.../X"});
    for (const Case &c : cases) {
        for (const char *target : {"", "out/"}) {
            SCOPED_TRACE(std::string(c.command) + " " + target);
            // The refused entries go first, so their messages must stand in one block directly
            // behind the date line, in archive order.
            std::vector<Entry> entries = c.refused;
            std::string expected;
            for (const Entry &e : c.refused) {
                std::string shown = e.fields.name;
                if (e.fields.header_flags & 0x10) std::replace(shown.begin(), shown.end(), '/', '\\');
                // Control characters are shown as "?", so "SUB\", an escape and "[2JX" print as
                // "SUB\?[2JX".
                std::replace_if(shown.begin(), shown.end(), [](unsigned char c) { return c < 0x20; }, '?');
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
            EXPECT_TRUE(r.out.ends_with(format("     %ld file(s)\n\n", long(c.allowed.size())) +
                                        format("Found %5ld error(s)!\n", long(c.refused.size()))))
                << r.summary();
            // What was allowed, without the directories on its way.
            Names on_disk;
            // A directory is left out when a wanted path lies inside it: DIR2/ goes because of
            // DIR2/SUB/. EMPTY/ is itself wanted and stays. Anything else on disk stays in the
            // list too and makes the comparison fail.
            for (const std::string &f : harness::list_files(path(dir)))
                if (std::none_of(files.begin(), files.end(), [&](const std::string &w) {
                        return w != f && f.ends_with("/") && w.starts_with(f);
                    }))
                    on_disk.push_back(f);
            std::sort(files.begin(), files.end());
            EXPECT_EQ(on_disk, files);
        }
    }
    // These are the absolute names from the cases. They are removed after the check, so that a
    // file left by a failing run does not spoil the next one; removing a name that does not exist
    // does nothing.
    for (const char *outside : {"/zupsfx-e2e-abs1", "/zupsfx-e2e-abs2", "/zupsfx-e2e-abs3"}) {
        EXPECT_FALSE(exists(outside)) << outside;
        std::filesystem::remove(outside);
    }
    // Climbing one level out of a case's directory leads to the temporary directory itself. In the
    // runs with out/ the climb would end in the case's directory, where the comparison of files
    // above would find it.
    EXPECT_FALSE(exists(path("UP1")) || exists(path("UP2")) || exists(path("UP3")));
}

// The target directory and the name together may not pass 511 characters.
TEST_F(ExtractPaths, OutputPathOverTheLimitIsRefused) {
    // 250 + 1 + 48 + 1 characters. The length is split over two directories because common file
    // systems stop a single name at 255.
    const std::string target = std::string(250, 'd') + "/" + std::string(48, 'e') + "/";  // 300 characters
    std::filesystem::create_directories(path(target));
    // 300 + 211 = 511 is the longest path that fits, and 300 + 212 = 512 is one too many. Both
    // names are short enough for the file system, so the refusal has to come from the extractor.
    const std::string fits(211, 'f'), too_long(212, 'g');
    harness::Result r =
        run_entries({stored(fits, pattern(5)), stored(too_long, pattern(5)), stored("LAST", pattern(5))}, {"-xy", target});
    EXPECT_EQ(r.exit_code, 1) << r.summary();
    EXPECT_NE(r.out.find(extracting_line(fits, target + fits)), std::string::npos) << r.summary();
    EXPECT_NE(r.out.find("Bad path name, Skipped " + too_long + "\n" + extracting_line("LAST", target + "LAST")),
              std::string::npos)
        << r.summary();
    EXPECT_TRUE(r.out.ends_with("     2 file(s)\n\nFound     1 error(s)!\n")) << r.summary();
    // The upper-case name sorts before the lower-case one.
    EXPECT_EQ(harness::list_files(path(target)), (Names{"LAST", fits}));
}

// Stored names longer than the 511 characters a name may hold are refused,
// never cut: these two agree in their first 511 and would meet in one file.
TEST_F(ExtractPaths, NamesTooLongToHoldAreRefused) {
    std::string common;
    while (common.size() < 540) common += std::string(99, 'n') + "\\";
    // The prefix grows by 100 characters a round and stops at 600, so the names differ only from
    // character 601 on, well behind the 511 that are kept.
    const std::string first = common + "ONE", second = common + "TWO";
    // Under e the base names ONE and TWO would be short enough, yet both entries are refused
    // because the stored name does not fit.
    for (const char *command : {"-xy", "-ey"}) {
        SCOPED_TRACE(command);
        std::string dir = command;
        harness::Result r = run_in(dir, archive({stored(first, pattern(5, 1)), stored(second, pattern(5, 2)),
                                                 stored("LAST", pattern(5))}),
                                   {command});
        EXPECT_EQ(r.exit_code, 1) << r.summary();
        // The message shows just the 511 characters that were held, so both entries print the same
        // line.
        const std::string shown = "Bad path name, Skipped " + common.substr(0, 511) + "\n";
        EXPECT_NE(r.out.find(kDateLine + shown + shown + extracting_line("LAST", "LAST")), std::string::npos)
            << r.summary();
        EXPECT_TRUE(r.out.ends_with("     1 file(s)\n\nFound     2 error(s)!\n")) << r.summary();
        // The entry behind them is still extracted, so the walk has passed over the whole of both
        // long names.
        EXPECT_EQ(files_in(dir), Names{"LAST"});
    }
}

}  // namespace
}  // namespace e2e
