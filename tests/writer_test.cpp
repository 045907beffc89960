// Unit tests of the archive writer (header bytes, CRC, garbling, assembly)
// and of the packer (walk order, stored names, refusals, the written file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "maker/archive_writer.h"
#include "maker/packer.h"
#include "tests/harness.h"

namespace {

using zup::Bytes;

// The top byte is cast before its shift because a byte of 0x80 or more, promoted to a signed int,
// would not fit after moving up 24 bits. Bytes 24 23 22 21 (hex) give 0x21222324. Nothing checks
// the range, so the caller must know that `at + 3` lies inside.
uint32_t le32(const Bytes &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Low byte first: 60 EA (hex) reads as 0xEA60, the id that opens a header.
uint16_t le16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

// One header as read back from a written file.
struct ReadHeader {
    Bytes data;        // header data
    // Stays empty for the main header, since read_archive takes data only behind the headers after
    // it.
    Bytes entry_data;  // the compressed_size bytes behind an entry header
    // The payloads alone, in file order; their size fields and CRCs are checked and dropped while
    // reading.
    std::vector<Bytes> extended;
    // The first data byte is the size of the fixed part, so it is also the index at which the name
    // starts: with 30 there, the name runs from data[30] to its zero.
    std::string name() const { return reinterpret_cast<const char *>(&data[data[0]]); }
    // The comment starts right behind the name's zero: a name "D/N" at 30 has its zero at 33, so
    // the comment begins at 34.
    std::string comment() const {
        const char *name_text = reinterpret_cast<const char *>(&data[data[0]]);
        return name_text + std::strlen(name_text) + 1;
    }
};

// Reads the main header and entries from `at` to the end marker, checking
// ids and CRCs on the way; `end` receives the offset behind the end marker.
std::vector<ReadHeader> read_archive(const Bytes &file, size_t at, size_t *end) {
    std::vector<ReadHeader> headers;
    for (;;) {
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // function returns a vector. A wrong id is therefore reported and reading goes on with
        // whatever length follows.
        EXPECT_EQ(le16(file, at), 0xEA60) << "at " << at;
        size_t length = le16(file, at + 2);
        // A zero length is the end marker. It is only the id and this length, with no CRC behind
        // it, which is why `end` lands 4 bytes further on.
        if (length == 0) break;
        ReadHeader header;
        header.data.assign(file.begin() + at + 4, file.begin() + at + 4 + length);
        EXPECT_EQ(le32(file, at + 4 + length), zup::crc32(header.data));
        // 8 is the id (2), the length (2) and the header CRC (4) around the data.
        at += 8 + length;
        // Each extended header is a 2-byte size, n bytes and a 4-byte CRC. A size of zero closes
        // the list, and the step over those two bytes comes after the loop, so it is taken even
        // when the list is empty.
        for (size_t n; (n = le16(file, at)) != 0; at += 2 + n + 4) {
            Bytes extension(file.begin() + at + 2, file.begin() + at + 2 + n);
            EXPECT_EQ(le32(file, at + 2 + n), zup::crc32(extension)) << "extended header at " << at;
            header.extended.push_back(extension);
        }
        at += 2;
        // The vector is still empty while the main header is being read, so this test tells it
        // from the entries. The push_back has to stay below it, or the main header would be taken
        // for an entry with data behind it.
        if (!headers.empty()) {
            // Offset 12 is compressed_size, counted from the start of the header data.
            size_t size = le32(header.data, 12);
            header.entry_data.assign(file.begin() + at, file.begin() + at + size);
            at += size;
        }
        headers.push_back(header);
    }
    *end = at + 4;
    return headers;
}

// ---- the writer ---------------------------------------------------------

TEST(WriterCrc, CheckValueAndChaining) {
    // The published check value of CRC-32 for these nine digits.
    EXPECT_EQ(zup::crc32(bytes_of("123456789")), 0xCBF43926u);
    EXPECT_EQ(zup::crc32(Bytes{}), 0u);
    Bytes all = bytes_of("123456789");
    // The pointer form returns the running register without the final inversion, so it can be
    // handed on to the next call. Only the last result is inverted to match what the Bytes form
    // gives for the whole text.
    uint32_t reg = zup::crc32(all.data(), 4);
    EXPECT_EQ(~zup::crc32(all.data() + 4, 5, reg), 0xCBF43926u);
}

// The values are chosen so that each byte tells which field it belongs to and its place in it; a
// swapped or shifted field shows up directly in the comparison.
TEST(WriterHeader, EveryFieldAtItsOffset) {
    zup::HeaderSpec fields;
    fields.fixed_size = 30;
    fields.maker_version = 0x11;
    fields.needed_version = 0x12;
    fields.host_system = 0x13;
    fields.header_flags = 0x14;
    fields.pack_method = 0x15;
    fields.entry_type = 0x16;
    fields.garble_modifier = 0x17;
    fields.date_time = 0x21222324;
    fields.compressed_size = 0x31323334;
    fields.original_size = 0x41424344;
    fields.data_crc = 0x51525354;
    fields.name_offset = 0x6162;
    fields.attributes = 0x7172;
    fields.fixed_extra = {0xAA};
    fields.name = "D/N";
    fields.comment = "C";
    fields.extended = {{0xE1, 0xE2}};
    // The named fields fill 28 bytes. The single extra byte 0xAA and one zero pad the fixed part
    // to its 30, then come the name and the comment, each with its own zero: 36 bytes in all.
    Bytes expected_data = {30,   0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x24, 0x23, 0x22, 0x21,
                           0x34, 0x33, 0x32, 0x31, 0x44, 0x43, 0x42, 0x41, 0x54, 0x53, 0x52, 0x51,
                           0x62, 0x61, 0x72, 0x71, 0xAA, 0x00, 'D',  '/',  'N',  0,    'C',  0};
    EXPECT_EQ(zup::header_data(fields), expected_data);

    Bytes header = zup::encode_header(fields);
    // Id and length, data, CRC, then the one extended header (size, two bytes, CRC) and the zero
    // size that closes the list: 4 + 36 + 4 + 2 + 2 + 4 + 2 = 54.
    ASSERT_EQ(header.size(), 4 + expected_data.size() + 4 + 2 + 2 + 4 + 2);
    EXPECT_EQ(le16(header, 0), 0xEA60);
    EXPECT_EQ(le16(header, 2), expected_data.size());
    EXPECT_EQ(Bytes(header.begin() + 4, header.begin() + 4 + expected_data.size()), expected_data);
    size_t at = 4 + expected_data.size();
    EXPECT_EQ(le32(header, at), zup::crc32(expected_data));
    EXPECT_EQ(le16(header, at + 4), 2);
    EXPECT_EQ(header[at + 6], 0xE1);
    EXPECT_EQ(le32(header, at + 8), zup::crc32(Bytes{0xE1, 0xE2}));
    EXPECT_EQ(le16(header, at + 12), 0);
}

TEST(WriterHeader, FixedPartFollowsFixedSize) {
    zup::HeaderSpec fields;
    fields.name = "N";
    fields.fixed_size = 26;  // the attributes are cut off
    Bytes data = zup::header_data(fields);
    // The 26 fixed bytes, "N" with its zero, and the lone zero of the empty comment.
    ASSERT_EQ(data.size(), 26u + 2 + 1);
    EXPECT_EQ(data[26], 'N');
    fields.fixed_size = 34;
    // 34 less the 28 bytes of named fields leaves room for six, so 7 and 8 are dropped and the
    // name still starts where the first byte says it does.
    fields.fixed_extra = {1, 2, 3, 4, 5, 6, 7, 8};  // longer than the room: cut
    data = zup::header_data(fields);
    EXPECT_EQ(Bytes(data.begin() + 28, data.begin() + 34), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(data[34], 'N');
}

TEST(WriterHeader, ForcedCrcRawDataAndCompressedSize) {
    zup::HeaderSpec fields = zup::stored_entry("DIR\\FILE.TXT", bytes_of("abc"));
    // The name part begins after "DIR\", four characters in.
    EXPECT_EQ(fields.name_offset, 4);
    EXPECT_EQ(fields.data_crc, zup::crc32(bytes_of("abc")));
    fields.header_crc = 0x12345678;
    fields.compressed_size = 99;  // replaced by the data's size...
    zup::ArchiveWriter writer;
    writer.add_entry(fields, bytes_of("abc"));
    Bytes out = writer.bytes();
    size_t length = le16(out, 2);
    // 4 bytes of id and length come before the header data, and compressed_size is at 12 within
    // it.
    EXPECT_EQ(le32(out, 4 + 12), 3u);
    // A header_crc that is set goes out as it is instead of the computed one, which is how a
    // header with a wrong CRC can be built.
    EXPECT_EQ(le32(out, 4 + length), 0x12345678u);
    // No end marker was added, so the entry's data are the last bytes written.
    EXPECT_EQ(Bytes(out.end() - 3, out.end()), bytes_of("abc"));

    fields.force_compressed_size = true;  // ...unless forced
    zup::ArchiveWriter forced;
    forced.add_entry(fields, bytes_of("abc"));
    EXPECT_EQ(le32(forced.bytes(), 4 + 12), 99u);

    // Raw data takes the place of everything built from the fields: the length becomes 3 and the
    // first data byte is 9, not a fixed size.
    fields.raw_data = Bytes{9, 8, 7};
    Bytes raw = zup::encode_header(fields);
    EXPECT_EQ(le16(raw, 2), 3);
    EXPECT_EQ(raw[4], 9);
}

TEST(WriterGarble, KeyStreamAndRoundTrip) {
    // The modifier is added to each password character, and the password repeats: "AB" with 1
    // gives the key B, C, B, C. XOR with zero bytes shows the key itself.
    EXPECT_EQ(zup::garble(Bytes{0, 0, 0, 0xFF}, "AB", 1), (Bytes{'B', 'C', 'B', 0xFF ^ 'C'}));
    // 0xF0 + 0x20 is 0x110, of which the key keeps 0x10.
    EXPECT_EQ(zup::garble(Bytes{0x10}, "\xF0", 0x20), Bytes{0x10 ^ 0x10});  // modulo 256
    Bytes data;
    for (int i = 0; i < 1000; i++) data.push_back(static_cast<uint8_t>(i * 7));
    Bytes scrambled = zup::garble(data, "secret", 0x9D);
    EXPECT_NE(scrambled, data);
    // XOR undoes itself, so the same call both scrambles and restores.
    EXPECT_EQ(zup::garble(scrambled, "secret", 0x9D), data);
    // An empty password has no characters to repeat as a key, so it is refused rather than leaving
    // the data plain.
    EXPECT_THROW(zup::garble(data, "", 0), zup::MakeError);
}

TEST(WriterAssemble, PadsToOffsetAndRefusesBadOffsets) {
    Bytes stub(100, 0x7F), archive = {0x60, 0xEA, 0, 0};
    Bytes sfx = zup::assemble_sfx(stub, archive, 14000);
    // The 14000 bytes up to the offset, then the four bytes of the archive. The 100-byte stub
    // fills 0 to 99 and zeros fill the rest of the gap.
    ASSERT_EQ(sfx.size(), 14004u);
    EXPECT_EQ(sfx[99], 0x7F);
    EXPECT_EQ(sfx[100], 0);
    EXPECT_EQ(sfx[13999], 0);
    EXPECT_EQ(Bytes(sfx.begin() + 14000, sfx.end()), archive);
    EXPECT_EQ(zup::assemble_sfx(stub, archive, 24999).size(), 25003u);
    // A stub that ends exactly at the offset needs no padding; one byte more, as in the last case
    // below, would overlap the archive and is refused.
    EXPECT_EQ(zup::assemble_sfx(Bytes(14000, 1), archive, 14000).size(), 14004u);
    // Offsets from 14000 to 24999 are accepted; these two calls step just outside each end.
    EXPECT_THROW(zup::assemble_sfx(stub, archive, 13999), zup::MakeError);
    EXPECT_THROW(zup::assemble_sfx(stub, archive, 25000), zup::MakeError);
    EXPECT_THROW(zup::assemble_sfx(Bytes(15001, 1), archive, 15000), zup::MakeError);
}

TEST(WriterStub, BuiltInStubIsTheBuiltProgram) {
    Bytes stub = zup::built_in_stub();
    EXPECT_EQ(stub, zup::read_file(ZUPSFX_STUB_PATH));
    // At 24000 bytes the stub still lies below the 24992 that archive_offset can place an archive
    // behind.
    EXPECT_LE(stub.size(), 24000u);
}

// ---- the packer ---------------------------------------------------------

TEST(Packer, StoredNames) {
    // No stored name starts with a slash or keeps a "." or ".." part, so it stays relative
    // wherever the argument pointed. A path with nothing else in it gives an empty name.
    struct Case {
        const char *path, *name;
    } cases[] = {
        {"a", "a"},         {"dir/sub/", "dir/sub"}, {"./a/./b", "a/b"}, {"/abs/x", "abs/x"},
        {"../up/x", "up/x"}, {"a/../../b", "b"},     {".", ""},          {"//", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(zup::stored_name_of(c.path), c.name) << c.path;
}

TEST(Packer, ArchiveOffset) {
    // The offset is the stub size rounded up to a multiple of 16, but at least 14000: 14001
    // becomes 14016. 24993 would become 25008, past the last offset that assemble_sfx takes, so it
    // throws.
    EXPECT_EQ(zup::archive_offset(0), 14000u);
    EXPECT_EQ(zup::archive_offset(14000), 14000u);
    EXPECT_EQ(zup::archive_offset(14001), 14016u);
    EXPECT_EQ(zup::archive_offset(24992), 24992u);
    EXPECT_THROW(zup::archive_offset(24993), zup::MakeError);
}

TEST(Packer, DosStampFieldsAndClamps) {
    struct tm local = {};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 13;
    local.tm_min = 47;
    local.tm_sec = 59;
    // Lets mktime work out daylight saving time itself. The stamp is in local time, so the hour
    // comes back as 13 in whatever zone the test runs.
    local.tm_isdst = -1;
    uint32_t stamp = zup::dos_stamp(std::mktime(&local));
    // Years count from 1980 (2024 gives 44), months from 1 (tm_mon 2 gives 3), and seconds are
    // kept in steps of two (59 gives 29).
    EXPECT_EQ(stamp, 44u << 25 | 3u << 21 | 5u << 16 | 13u << 11 | 47u << 5 | 29u);
    EXPECT_EQ(zup::dos_stamp(0), 0x00210000u);  // before 1980: 1980-01-01 00:00:00
    // 2^40 seconds lies tens of thousands of years ahead, far beyond the 7-bit year field. It
    // stops at 127, the year 2107, instead of wrapping round.
    EXPECT_EQ(zup::dos_stamp(std::time_t(1) << 40) >> 25, 127u);
}

TEST(Packer, Attributes) {
    // 0x20 is the archive bit and is set in every case here, 0x10 marks a folder, and 0x01 marks a
    // mode without write permission.
    EXPECT_EQ(zup::dos_attributes(S_IFREG | 0644), 0x20);
    EXPECT_EQ(zup::dos_attributes(S_IFREG | 0444), 0x21);
    EXPECT_EQ(zup::dos_attributes(S_IFDIR | 0755), 0x30);
    EXPECT_EQ(zup::dos_attributes(S_IFDIR | 0555), 0x31);
}

class PackerFiles : public ::testing::Test {
protected:
    harness::TempDir tmp;
    std::string at(const std::string &relative) const { return tmp / relative; }
    void file(const std::string &relative, const std::string &content = "x") {
        harness::write_file(at(relative), content);
    }
    // Folders get a trailing slash, so one list comparison checks order, names and kinds together.
    std::vector<std::string> names(const std::vector<zup::PackItem> &items) const {
        std::vector<std::string> out;
        for (const auto &item : items) out.push_back(item.stored_name + (item.is_dir ? "/" : ""));
        return out;
    }
    // What stands in the temporary directory, for "nothing left behind".
    std::vector<std::string> top_level() const {
        // Names that start with a dot are left out, "." and ".." among them. The result is sorted
        // because readdir promises no order.
        std::vector<std::string> out;
        DIR *dir = opendir(tmp.path().c_str());
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.') out.emplace_back(entry->d_name);
        closedir(dir);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(PackerFiles, WalkIsSortedFolderFirstAndRelativeToTheArgument) {
    file("src/b.txt");
    file("src/B.txt");
    file("src/a/z");
    file("src/a.txt");
    file("other.txt", "12345");
    mkdir(at("src/empty").c_str(), 0755);
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the results are compared; a failed expectation then can't leave later tests in another
    // folder.
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    auto items = zup::collect_items({"other.txt", "./src/"});
    auto inner = zup::collect_items({"src/a"});
    auto dot = zup::collect_items({"."});  // "." stores its contents under their own names
    ASSERT_EQ(chdir(here), 0);
    // Arguments keep their given order, and names are sorted by byte within each folder, so
    // "B.txt" comes before "a". Folder "a" and its contents come before "a.txt" because the plain
    // names are compared; as whole paths, "a.txt" would sort before "a/z".
    EXPECT_EQ(names(items), (std::vector<std::string>{"other.txt", "src/", "src/B.txt", "src/a/", "src/a/z",
                                                      "src/a.txt", "src/b.txt", "src/empty/"}));
    EXPECT_EQ(items[0].size, 5u);
    EXPECT_EQ(items[0].disk_path, "other.txt");
    // The disk path keeps the argument as it was given, "./" included, while the stored name loses
    // it.
    EXPECT_EQ(items[4].disk_path, "./src/a/z");
    EXPECT_EQ(items[1].attributes & 0x10, 0x10);
    EXPECT_EQ(names(inner), (std::vector<std::string>{"src/a/", "src/a/z"}));
    EXPECT_EQ(dot[0].stored_name, "other.txt");
    EXPECT_EQ(dot[1].stored_name, "src");
}

TEST_F(PackerFiles, RefusalsNameTheFile) {
    // Each part is short enough for common file systems, so the file can be created; it is the
    // whole path, over 520 characters, that the packer refuses.
    std::string deep = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(120, 'f');
    file("long/" + deep);
    file("slash/back\\slash");
    file("twice/x");
    mkdir(at("big").c_str(), 0755);
    int fd = open(at("big/huge").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Exactly 2^31 bytes, one more than the largest size that is accepted at the end of this test.
    ASSERT_EQ(ftruncate(fd, off_t(1) << 31), 0);  // sparse: no disk space used
    close(fd);
    struct Case {
        std::vector<std::string> paths;
        std::string in_message;
    } cases[] = {
        {{at("long")}, "fff"},
        {{at("slash")}, "back\\slash"},
        {{at("big")}, "huge"},
        {{at("twice"), at("twice")}, "given twice"},
        {{at("missing")}, "missing"},
    };
    zup::WalkRules strict;
    // Needed for the last case: a missing path is an error under the strict rule.
    strict.strict = true;
    for (const Case &c : cases) {
        try {
            zup::collect_items(c.paths, strict);
            // Reached only when nothing was thrown. ADD_FAILURE records the failure without
            // throwing, so the handler below does not swallow it.
            ADD_FAILURE() << "accepted " << c.paths[0];
        } catch (const zup::MakeError &e) {
            EXPECT_NE(std::string(e.what()).find(c.in_message), std::string::npos) << e.what();
        }
    }
    ASSERT_EQ(truncate(at("big/huge").c_str(), (off_t(1) << 31) - 1), 0);
    // Two items: the folder and the file in it.
    EXPECT_EQ(zup::collect_items({at("big")}).size(), 2u);  // 2 GiB less one byte is fine
}

TEST_F(PackerFiles, WritesTheWholeFile) {
    std::string text(5000, 'a');
    std::string noise;
    // A fixed seed makes the noise the same in every run, while the xorshift steps leave no
    // pattern to compress; the test relies on this file being stored as it is.
    uint32_t state = 2463534242u;
    for (int i = 0; i < 300; i++) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        noise += static_cast<char>(state >> 24);
    }
    file("in/text", text);
    file("in/noise", noise);
    zup::PackOptions options;
    options.out = at("out.sfx");
    options.paths = {at("in")};
    options.comment = "Note\n";
    // Not a multiple of 16, so the archive has to start at 14016, with zeros from 14005 on.
    options.stub = Bytes(14005, 0x55);
    options.report = nullptr;
    zup::PackResult result = zup::pack(options);
    // The folder itself and its two files; the main header is not counted.
    EXPECT_EQ(result.entries, 3u);

    Bytes sfx = zup::read_file(options.out);
    EXPECT_EQ(result.file_size, sfx.size());
    struct stat info;
    ASSERT_EQ(stat(options.out.c_str(), &info), 0);
    // The result is a program to be run, so it is written with execute permission. The comparison
    // is exact.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(sfx[14004], 0x55);
    EXPECT_EQ(sfx[14015], 0);  // stub rounded up to 16
    size_t end = 0;
    auto headers = read_archive(sfx, 14016, &end);
    // Nothing follows the end marker.
    EXPECT_EQ(end, sfx.size());
    ASSERT_EQ(headers.size(), 4u);

    const Bytes &main = headers[0].data;
    EXPECT_EQ(main[0], 30);
    EXPECT_EQ(main[3], 0);     // MS-DOS
    EXPECT_EQ(main[4], 0x10);  // slash paths
    EXPECT_EQ(main[6], 2);
    // In the main header the original_size field holds the length of the archive, from this header
    // to the end of the file.
    EXPECT_EQ(le32(main, 16), sfx.size() - 14016);
    EXPECT_EQ(headers[0].name(), "");  // no output name: it would change the bytes
    EXPECT_EQ(headers[0].comment(), "Note\n");

    std::string in_name = zup::stored_name_of(at("in"));
    EXPECT_EQ(headers[1].name(), in_name);
    EXPECT_EQ(headers[1].data[6], 3);  // folder
    EXPECT_EQ(headers[2].name(), in_name + "/noise");
    EXPECT_EQ(headers[3].name(), in_name + "/text");
    // Each entry carries its Unix facts: tag, kind, mode, UTC seconds, nanoseconds.
    for (int i = 1; i <= 3; i++) {
        struct stat disk;
        // The stored name is the absolute path without its leading slash, so putting the slash
        // back finds the file on disk.
        ASSERT_EQ(lstat(("/" + headers[i].name()).c_str(), &disk), 0);  // stored from the absolute path
        ASSERT_EQ(headers[i].extended.size(), 1u) << headers[i].name();
        const Bytes &facts = headers[i].extended[0];
        ASSERT_EQ(facts.size(), 18u);
        EXPECT_EQ(facts[0], 'Z');
        EXPECT_EQ(facts[1], 'U');
        EXPECT_EQ(le32(facts, 2), disk.st_mode);
        // The seconds take eight bytes, low half first, from 6 to 13; the nanoseconds follow at 14
        // and end the 18 bytes.
        EXPECT_EQ(le32(facts, 6) | uint64_t(le32(facts, 10)) << 32, uint64_t(disk.st_mtim.tv_sec));
        EXPECT_EQ(le32(facts, 14), uint32_t(disk.st_mtim.tv_nsec));
    }
    for (int i = 2; i <= 3; i++) {
        const Bytes &entry = headers[i].data;
        EXPECT_EQ(entry[4], 0x10);
        EXPECT_EQ(entry[6], 0);
        // The file's own name starts behind the folder's name and its slash.
        EXPECT_EQ(le16(entry, 24), in_name.size() + 1);
        EXPECT_EQ(le16(entry, 26), 0x20);
    }
    const Bytes &noise_entry = headers[2].data;
    EXPECT_EQ(noise_entry[5], 0) << "incompressible data is stored";
    EXPECT_EQ(headers[2].entry_data, bytes_of(noise));
    // Taken over the file's contents, not the packed bytes, as the text entry below shows, where
    // the two differ.
    EXPECT_EQ(le32(noise_entry, 20), zup::crc32(bytes_of(noise)));
    const Bytes &text_entry = headers[3].data;
    EXPECT_EQ(text_entry[5], zup::method_for_level(zup::kDefaultLevel)) << "repetitive data is compressed";
    EXPECT_LT(headers[3].entry_data.size(), text.size());
    EXPECT_EQ(le32(text_entry, 16), text.size());
    EXPECT_EQ(le32(text_entry, 20), zup::crc32(bytes_of(text)));
    EXPECT_EQ(top_level(), (std::vector<std::string>{"in", "out.sfx"}));
}

TEST_F(PackerFiles, GarblesStoredDataPerEntry) {
    file("in/a", "same bytes");
    file("in/b", "same bytes");
    zup::PackOptions options;
    options.out = at("out.sfx");
    options.paths = {at("in/a"), at("in/b")};
    // Stored, so that undoing the garbling alone gives the file back.
    options.method = 0;
    options.password = "pw";
    options.stub = Bytes(10, 1);
    options.report = nullptr;
    zup::pack(options);
    size_t end = 0;
    // A stub this small leaves the archive at the lowest offset, 14000.
    auto headers = read_archive(zup::read_file(options.out), 14000, &end);
    ASSERT_EQ(headers.size(), 3u);
    for (int i = 1; i <= 2; i++) {
        const Bytes &entry = headers[i].data;
        // The slash-path flag 0x10 seen without a password, plus 0x01 for a garbled entry.
        EXPECT_EQ(entry[4], 0x11);
        EXPECT_EQ(zup::garble(headers[i].entry_data, "pw", entry[7]), bytes_of("same bytes"));
        EXPECT_EQ(le32(entry, 20), zup::crc32(bytes_of("same bytes")));  // CRC of the plain bytes
    }
    // Each entry gets its own modifier, so two files with equal contents don't end up as equal
    // bytes.
    EXPECT_NE(headers[1].data[7], headers[2].data[7]);
}

TEST_F(PackerFiles, FailureLeavesNothingBehind) {
    file("in/ok");
    harness::write_file(at("old.sfx"), "previous");
    zup::PackOptions options;
    options.out = at("old.sfx");
    options.walk.force = true;   // old.sfx is no self-extracting file
    options.walk.strict = true;  // a missing path stops the pack
    options.paths = {at("in"), at("gone")};
    options.stub = Bytes(10, 1);
    options.report = nullptr;
    EXPECT_THROW(zup::pack(options), zup::MakeError);
    // The paths are good now, so only the 2048-character comment can cause the second refusal.
    options.paths = {at("in")};
    options.comment = std::string(2048, 'c');
    EXPECT_THROW(zup::pack(options), zup::MakeError);
    // Checked once after both failures: the old output is untouched, and no partly written file
    // stands beside it.
    EXPECT_EQ(harness::read_file(at("old.sfx")), "previous");
    EXPECT_EQ(top_level(), (std::vector<std::string>{"in", "old.sfx"}));

    options.comment.clear();
    options.paths = {tmp.path()};  // the old output inside the tree is left out
    zup::pack(options);
    size_t end = 0;
    auto headers = read_archive(zup::read_file(at("old.sfx")), 14000, &end);
    ASSERT_FALSE(headers.empty());
    // Starts at 1 because headers[0] is the main header, not an entry.
    for (size_t i = 1; i < headers.size(); i++)
        EXPECT_EQ(headers[i].name().find("old.sfx"), std::string::npos) << headers[i].name();
}

}  // namespace

// With the check on, an entry whose compressed bytes do not expand to the
// file stops the pack with the file and the level named, and nothing is
// written; without it the damaged entry goes into the file. A large file's
// parts are each checked as they are compressed.
TEST_F(PackerFiles, DamagedEncodingIsRefusedBeforeItIsWritten) {
    // Rows are 10 or 11 bytes long, so the two rounds pack about 43 KB and about 1 MB, a small
    // file and a large one.
    for (int rows : {4000, 100000}) {
        SCOPED_TRACE(rows);
        std::string text;
        for (int i = 0; i < rows; i++) text += "row " + std::to_string(i % 50) + ",a,b\n";
        file("in/table.csv", text);
        // Written again in each round, because the unchecked pack at the end of the round before
        // has replaced it.
        harness::write_file(at("old.sfx"), "previous");
        zup::PackOptions options;
        options.out = at("old.sfx");
        options.walk.force = true;  // old.sfx is no self-extracting file
        options.paths = {at("in")};
        options.level = 7;
        options.stub = Bytes(10, 1);
        options.report = nullptr;
        // Flips one bit in the middle of the packed bytes, after compression, so the file itself
        // stays intact and only expanding the result can show the damage.
        options.damage_for_test = [](Bytes &packed) { packed[packed.size() / 2] ^= 0x10; };
        try {
            zup::pack(options);
            ADD_FAILURE() << "the damaged entry was written";
        } catch (const zup::MakeError &e) {
            std::string message = e.what();
            EXPECT_NE(message.find("table.csv"), std::string::npos) << message;
            EXPECT_NE(message.find("level 7"), std::string::npos) << message;
        }
        EXPECT_EQ(harness::read_file(at("old.sfx")), "previous");
        EXPECT_EQ(top_level(), (std::vector<std::string>{"in", "old.sfx"}));

        // The damage is still switched on; with the check off, the same options now go through and
        // the old output is replaced.
        options.verify = false;
        zup::pack(options);
        EXPECT_NE(harness::read_file(at("old.sfx")), "previous");
    }
}
