// Unix facts end to end: a tree made by `zup make` under one time zone and
// extracted under another keeps its modes (less the umask, without the
// set-ID and sticky bits), link targets and times; without the facts (their
// extended headers dropped, as a reader that ignores them sees the file) it
// still extracts as plain files and folders. Links made by an archive are
// never passed through and replace only the name they land on; the facts'
// headers are checked and unknown ones skipped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "maker/packer.h"
#include "tests/e2e_archive.h"
#include "tests/harness.h"

namespace {

using harness::Command;
using harness::Result;
using harness::run;
using zup::Bytes;

mode_t current_umask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

struct stat lstat_of(const std::string &path) {
    struct stat info{};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

void set_time(const std::string &path, time_t seconds, long nanoseconds) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

uint16_t le16(const Bytes &b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t le32(const Bytes &b, size_t at) { return le16(b, at) | uint32_t(le16(b, at + 2)) << 16; }

// The self-extracting file with every extended header dropped: what a
// reader that skips them works from (their CRCs cover only themselves).
Bytes without_extended_headers(const Bytes &sfx, size_t at) {
    Bytes out(sfx.begin(), sfx.begin() + at);
    for (bool main = true;; main = false) {
        size_t length = le16(sfx, at + 2);
        if (length == 0) {
            out.insert(out.end(), sfx.begin() + at, sfx.begin() + at + 4);
            return out;
        }
        size_t data = main ? 0 : le32(sfx, at + 4 + 12);  // compressed_size
        out.insert(out.end(), sfx.begin() + at, sfx.begin() + at + 8 + length);
        at += 8 + length;
        while (size_t n = le16(sfx, at)) at += 2 + n + 4;
        at += 2;
        out.push_back(0), out.push_back(0);
        out.insert(out.end(), sfx.begin() + at, sfx.begin() + at + data);
        at += data;
    }
}

// A link entry as zup make writes it: the target is its data and its
// extended header.
e2e::Entry link(const std::string &name, const std::string &target) {
    e2e::Entry e = e2e::stored(name, Bytes(target.begin(), target.end()));
    e.fields.extended = {zup::unix_facts_extension(0120777, 1600000000, 0), zup::link_target_extension(target)};
    return e;
}

// A folder entry with its own mode and time.
e2e::Entry folder(const std::string &name, uint32_t mode, int64_t seconds) {
    e2e::Entry e = e2e::directory(name);
    e.fields.extended = {zup::unix_facts_extension(040000 | mode, seconds, 0)};
    return e;
}

class UnixFacts : public harness::SfxTest {
protected:
    // in/: executables (one set-user-ID), a read-only file, relative,
    // absolute and dangling links, an empty folder, and folders with their
    // own bits (one set-group-ID, one read-only with a file in it) and times.
    void make_tree() {
        harness::write_file(path("in/setup.sh"), "#!/bin/sh\necho set up\n");
        harness::write_file(path("in/bin/tool"), "tool");
        harness::write_file(path("in/bin/suid"), "suid");
        harness::write_file(path("in/readonly.txt"), "keep");
        harness::write_file(path("in/locked/inside.txt"), "inside");
        harness::write_file(path("in/shared/notes"), "notes");
        std::filesystem::create_directories(path("in/empty"));
        ASSERT_EQ(symlink("setup.sh", path("in/rel").c_str()), 0);
        ASSERT_EQ(symlink("/etc/hostname", path("in/bin/abs").c_str()), 0);
        ASSERT_EQ(symlink("../missing/file", path("in/dangling").c_str()), 0);
        const std::pair<const char *, mode_t> modes[] = {
            {"setup.sh", 0755}, {"bin/tool", 0711}, {"bin/suid", 04755}, {"readonly.txt", 0444},
            {"locked/inside.txt", 0640}, {"shared/notes", 0600}, {"empty", 0700}, {"bin", 0750},
            {"shared", 02775}, {"locked", 0555}};
        time_t when = 1600000000;  // 2020-09-13 12:26:40 UTC
        for (const auto &[name, mode] : modes) {
            set_time(path("in/" + std::string(name)), when, 123456789);
            when += 86400 + 1;     // odd seconds: finer than a DOS stamp
        }
        for (const char *link : {"rel", "bin/abs", "dangling"}) set_time(path("in/" + std::string(link)), when, 5);
        for (const auto &[name, mode] : modes) ASSERT_EQ(chmod(path("in/" + std::string(name)).c_str(), mode), 0);
        set_time(path("in"), 1500000000, 1);
    }

    void zup_make(std::vector<std::string> options) {
        Command make{.program = ZUP_PATH, .args = {"make", "out.exe"}, .cwd = tmp.path(),
                     .env = {"TZ=Asia/Tokyo"}};
        make.args.insert(make.args.end(), options.begin(), options.end());
        make.args.push_back("in");
        Result r = run(make);
        ASSERT_EQ(r.exit_code, 0) << r.summary();
    }

    Result extract(const std::string &sfx, const std::string &folder, const char *zone) {
        std::filesystem::create_directories(path(folder));
        Command x = this->sfx(sfx, {"-x", "-y"});
        x.cwd = path(folder);
        x.env = {std::string("TZ=") + zone};
        return run(x);
    }

    // Every entry below in/ and out/in/ agrees in type, mode (less the
    // umask and the set-ID and sticky bits), target, contents and time.
    // Under the Windows stub links are left out, a file's mode is only
    // whether it is read-only, and times come in steps of 100 ns.
    void expect_same_tree(const std::string &out) {
        const bool windows = harness::stub_is_windows();
        for (auto &item : std::filesystem::recursive_directory_iterator(path("in"))) {
            std::string relative = item.path().string().substr(path("in").size());
            std::string copy = path(out + "/in") + relative;
            struct stat a = lstat_of(item.path());
            if (windows && S_ISLNK(a.st_mode)) {
                EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(copy))) << relative;
                continue;
            }
            struct stat b = lstat_of(copy);
            EXPECT_EQ(a.st_mode & S_IFMT, b.st_mode & S_IFMT) << relative;
            if (S_ISLNK(a.st_mode)) {
                EXPECT_EQ(std::filesystem::read_symlink(item.path()), std::filesystem::read_symlink(copy)) << relative;
                continue;
            }
            if (!windows) {
                EXPECT_EQ(b.st_mode & 07777, a.st_mode & 0777 & ~current_umask()) << relative;
            } else if (S_ISREG(a.st_mode)) {
                EXPECT_EQ(b.st_mode & 0200, a.st_mode & 0200) << relative;
            }
            EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec) << relative;
            EXPECT_EQ(b.st_mtim.tv_nsec, windows ? a.st_mtim.tv_nsec / 100 * 100 : a.st_mtim.tv_nsec) << relative;
            if (S_ISREG(a.st_mode)) {
                EXPECT_EQ(harness::read_file(copy), harness::read_file(item.path())) << relative;
            }
        }
    }
};

TEST_F(UnixFacts, TreeComesBackUnderAnotherTimeZone) {
    make_tree();
    zup_make({});
    Result x = extract(path("out.exe"), "x", "UTC");
    ASSERT_EQ(x.exit_code, 0) << x.summary();
    expect_same_tree("x");
    EXPECT_EQ(lstat_of(path("x/in")).st_mtim.tv_sec, 1500000000);  // the top folder too, after its contents
    // The listings keep their form: a link is a binary entry.
    Result l = run(sfx(path("out.exe"), {"-l"}));
    EXPECT_NE(l.out.find("\nrel                   8          8 1.000"), std::string::npos) << l.out;
}

TEST_F(UnixFacts, WithoutTheFactsTheTreeStillExtracts) {
    make_tree();
    zup_make({});
    Bytes sfx = zup::read_file(path("out.exe"));
    size_t offset = zup::archive_offset(zup::read_file(harness::stub_path()).size());
    zup::write_file(path("plain.exe"), without_extended_headers(sfx, offset));
    ASSERT_EQ(chmod(path("plain.exe").c_str(), 0755), 0);
    ASSERT_LT(std::filesystem::file_size(path("plain.exe")), sfx.size());
    Result x = extract(path("plain.exe"), "x", "Asia/Tokyo");
    ASSERT_EQ(x.exit_code, 0) << x.summary();
    // Links are small files that name their targets; the read-only bit and
    // the DOS stamps (local time, 2 seconds) still apply; no bits for the rest.
    EXPECT_EQ(harness::read_file(path("x/in/rel")), "setup.sh");
    EXPECT_EQ(harness::read_file(path("x/in/dangling")), "../missing/file");
    EXPECT_TRUE(S_ISREG(lstat_of(path("x/in/bin/abs")).st_mode));
    EXPECT_TRUE(std::filesystem::is_directory(path("x/in/empty")));
    EXPECT_EQ(lstat_of(path("x/in/readonly.txt")).st_mode & 0222, 0u);
    EXPECT_EQ(lstat_of(path("x/in/setup.sh")).st_mode & 0111, 0u);
    EXPECT_EQ(harness::read_file(path("x/in/locked/inside.txt")), "inside");
    long shift = lstat_of(path("x/in/setup.sh")).st_mtim.tv_sec - lstat_of(path("in/setup.sh")).st_mtim.tv_sec;
    EXPECT_TRUE(shift == 0 || shift == -1) << shift;
}

// An independent reader of the headers (Python's standard library and
// docs/FORMAT.md) finds every fact as it stands on disk.
TEST_F(UnixFacts, AnIndependentReaderFindsTheFacts) {
    if (harness::stub_is_windows()) GTEST_SKIP() << "zup makes no installers for Windows (no /bin/sh there)";
    make_tree();
    zup_make({"--run", "./setup.sh", "--temp-dir"});
    Result r = run({.program = "/usr/bin/python3", .args = {ZUPSFX_SOURCE_DIR "/tests/read_headers.py", path("out.exe")}});
    ASSERT_EQ(r.exit_code, 0) << r.summary();
    std::string expected = "command 1 ./setup.sh\n";
    std::vector<std::string> names;
    for (auto &item : std::filesystem::recursive_directory_iterator(path("in")))
        names.push_back(item.path().string().substr(tmp.path().size() + 1));
    names.push_back("in");
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        struct stat info = lstat_of(path(name));
        char octal[16];
        std::snprintf(octal, sizeof octal, "%o", unsigned(info.st_mode));
        expected += std::to_string(S_ISDIR(info.st_mode) ? 3 : 0) + " " + name + " " + octal + " " +
                    std::to_string(info.st_mtim.tv_sec) + " " + std::to_string(info.st_mtim.tv_nsec);
        if (S_ISLNK(info.st_mode)) expected += " " + std::filesystem::read_symlink(path(name)).string();
        expected += "\n";
    }
    EXPECT_EQ(r.out, expected);
}

TEST_F(UnixFacts, FollowLinksStoresWhatTheyLeadTo) {
    make_tree();
    zup_make({"--follow-links"});
    Result x = extract(path("out.exe"), "x", "UTC");
    ASSERT_EQ(x.exit_code, 0) << x.summary();
    EXPECT_TRUE(S_ISREG(lstat_of(path("x/in/rel")).st_mode));
    EXPECT_EQ(harness::read_file(path("x/in/rel")), "#!/bin/sh\necho set up\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path("x/in/dangling"))));
}

// Entries built in code: a link, then entries whose paths go through it or
// land on it. Nothing may reach the folder the link leads to; a file at the
// link's own path replaces the link.
TEST_F(UnixFacts, NothingIsWrittenThroughALink) {
    std::filesystem::create_directories(path("outside"));
    harness::write_file(path("outside/kept"), "old");
    e2e::Entry through = e2e::stored("door\\evil.txt", harness::to_bytes("evil"));
    e2e::Entry deeper = e2e::stored("door\\sub\\evil.txt", harness::to_bytes("evil"));
    e2e::Entry onto = e2e::stored("file", harness::to_bytes("new"));
    std::string sfx = make_sfx(e2e::archive({link("door", path("outside")), through, deeper,
                                                link("file", path("outside/kept")), onto}));
    Result x = extract(sfx, "x", "UTC");
    if (harness::stub_is_windows()) {
        // No links: the entries that would go through them are plain files.
        EXPECT_EQ(x.exit_code, 0) << x.summary();
        EXPECT_NE(x.out.find("No links on this system, Skipped door\n"), std::string::npos) << x.out;
        EXPECT_EQ(harness::read_file(path("x/door/sub/evil.txt")), "evil");
        EXPECT_EQ(harness::read_file(path("x/file")), "new");
        EXPECT_EQ(harness::read_file(path("outside/kept")), "old");
        return;
    }
    EXPECT_EQ(x.exit_code, 1) << x.summary();
    EXPECT_EQ(std::filesystem::read_symlink(path("x/door")), path("outside"));
    EXPECT_NE(x.out.find("Can't make directory door\\evil.txt\nCan't open door\\evil.txt\nSkipped door\\evil.txt\n"),
              std::string::npos)
        << x.out;
    EXPECT_NE(x.out.find("Found     2 error(s)!"), std::string::npos) << x.out;
    // The file replaces the link that this archive made at its path.
    EXPECT_TRUE(S_ISREG(lstat_of(path("x/file")).st_mode));
    EXPECT_EQ(harness::read_file(path("x/file")), "new");
    EXPECT_EQ(harness::list_files(path("outside")), std::vector<std::string>{"kept"});
    EXPECT_EQ(harness::read_file(path("outside/kept")), "old");
}

TEST_F(UnixFacts, FactsHeadersAreCheckedAndUnknownOnesSkipped) {
    e2e::Entry known = e2e::stored("a.txt", harness::to_bytes("a"));
    known.fields.extended = {Bytes{'Z', 'Q', 1, 2, 3}, Bytes{'X', 'U', 9}, zup::unix_facts_extension(0100700, 1600000000, 7)};
    Result r = extract(make_sfx(e2e::archive({known})), "x", "UTC");
    ASSERT_EQ(r.exit_code, 0) << r.summary();
    if (harness::stub_is_windows()) {  // writable; 100 ns steps
        EXPECT_EQ(lstat_of(path("x/a.txt")).st_mode & 0200, 0200u);
        EXPECT_EQ(lstat_of(path("x/a.txt")).st_mtim.tv_nsec, 0);
    } else {
        EXPECT_EQ(lstat_of(path("x/a.txt")).st_mode & 0777, 0700 & ~current_umask());
        EXPECT_EQ(lstat_of(path("x/a.txt")).st_mtim.tv_nsec, 7);
    }

    // A damaged facts header is a damaged header.
    zup::ArchiveWriter writer;
    zup::HeaderSpec main;
    main.entry_type = 2;
    main.name = "test.exe";
    writer.add_header(main);
    writer.add_entry(known.fields, known.data);
    writer.add_end_marker();
    Bytes bytes = writer.bytes();
    std::string facts(reinterpret_cast<const char *>(zup::unix_facts_extension(0100700, 1600000000, 7).data()), 18);
    size_t at = std::string(bytes.begin(), bytes.end()).find(facts);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 17] ^= 1;
    Result bad = extract(make_sfx(bytes), "y", "UTC");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.out.find("\nHeader data error\n"), std::string::npos) << bad.out;
    EXPECT_FALSE(std::filesystem::exists(path("y/a.txt")));
}

// A link entry where a file or a planted link stands replaces that name
// only; one whose data turns out damaged leaves the old file as it was.
TEST_F(UnixFacts, LinkEntriesReplaceWhatStandsThere) {
    if (harness::stub_is_windows()) GTEST_SKIP() << "the Windows stub makes no links";
    harness::write_file(path("outside/kept"), "old");
    harness::write_file(path("x/file"), "old file");
    harness::write_file(path("x/damaged"), "old damaged");
    std::filesystem::create_symlink("../outside/kept", path("x/planted"));
    e2e::Entry bad = link("damaged", "elsewhere");
    bad.fields.data_crc ^= 1;
    Result x = extract(make_sfx(e2e::archive({link("file", "one"), link("planted", "two"), bad})), "x", "UTC");
    EXPECT_EQ(x.exit_code, 1) << x.summary();
    EXPECT_EQ(std::filesystem::read_symlink(path("x/file")), "one");
    EXPECT_EQ(std::filesystem::read_symlink(path("x/planted")), "two");
    EXPECT_EQ(harness::read_file(path("x/damaged")), "old damaged");
    EXPECT_EQ(harness::read_file(path("outside/kept")), "old");
    EXPECT_EQ(harness::list_files(path("x")), (std::vector<std::string>{"damaged", "file", "planted"}));
}

// A planted link where a folder entry stands, or on its way, passes none of
// the folders' facts on to where it leads.
TEST_F(UnixFacts, FolderFactsNeverGoThroughALink) {
    std::filesystem::create_directories(path("outside/inner"));
    set_time(path("outside"), 1500000000, 0);
    set_time(path("outside/inner"), 1500000000, 0);
    std::filesystem::create_directories(path("x"));
    std::filesystem::create_directory_symlink("../outside", path("x/door"));
    const Bytes folders = e2e::archive({folder("door", 0500, 1600000000), folder("door\\inner", 0500, 1600000000)});
    Result x = extract(make_sfx(folders), "x", "UTC");
    EXPECT_EQ(x.exit_code, 1) << x.summary();
    for (const char *name : {"outside", "outside/inner"}) {
        struct stat info = lstat_of(path(name));
        EXPECT_EQ(info.st_mtim.tv_sec, 1500000000) << name;
        EXPECT_EQ(info.st_mode & 0200, 0200u) << name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(path("x/door"))));
}

}  // namespace
