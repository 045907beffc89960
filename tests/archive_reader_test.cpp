// The producing side's archive reader: the Unix facts it takes from an
// entry's extended headers, by the same rules the stub reads them.
#include <optional>
#include <string>
#include <vector>

#include "maker/archive_reader.h"
#include "tests/e2e_archive.h"

namespace {

using e2e::Bytes;

// Writes entries with chosen extended headers into a self-extracting file, reads it back with
// read_archive and compares the records. Mode and time come from the facts extension, the link
// target from one of its own, and the target counts only beside a link's mode. Extensions that are
// not understood leave the facts unset but must still be kept.
const Bytes kLinkFacts = zup::unix_facts_extension(0120777, 1600000000, 500000000);
const Bytes kFileFacts = zup::unix_facts_extension(0100640, -86400, 0);  // a day before 1970

// Works on its own copy, so the shared constant stays intact. The one byte too many must make the
// reader ignore the facts altogether.
Bytes with_tail_byte(Bytes extension) {
    extension.push_back(0);
    return extension;
}

class ArchiveReader : public harness::SfxTest {};

TEST_F(ArchiveReader, UnixFactsFromExtendedHeaders) {
    // An empty optional means the fact was not taken, which differs from a zero. A target is
    // accepted before or after the facts: the type bits of 0120777 are 0120000, a link, while
    // those of 0100640 are 0100000, a regular file.
    struct Case {
        const char *what;
        std::vector<Bytes> extended;
        std::optional<uint32_t> mode;
        std::optional<int64_t> utc_time;
        std::optional<std::string> link_target;
    } cases[] = {
        {"none", {}, std::nullopt, std::nullopt, std::nullopt},
        {"a link", {kLinkFacts, zup::link_target_extension("../t a")}, 0120777, 1600000000, "../t a"},
        {"the target before the facts", {zup::link_target_extension("t"), kLinkFacts}, 0120777, 1600000000, "t"},
        {"a time before 1970", {kFileFacts}, 0100640, -86400, std::nullopt},
        {"a target without a link's mode", {kFileFacts, zup::link_target_extension("t")}, 0100640, -86400,
         std::nullopt},
        {"a target without facts", {zup::link_target_extension("t")}, std::nullopt, std::nullopt, std::nullopt},
        {"facts one byte too long", {with_tail_byte(kFileFacts)}, std::nullopt, std::nullopt, std::nullopt},
        {"another tag, unknown kinds passed over",
         {Bytes{'X', 'U', 1}, Bytes{'Z', 'Q', 1, 2}, kFileFacts},
         0100640,
         -86400,
         std::nullopt},
    };
    std::vector<e2e::Entry> entries;
    for (const Case &c : cases) {
        e2e::Entry entry = e2e::stored(std::string("e") + std::to_string(entries.size()), Bytes{'t'});
        entry.fields.extended = c.extended;
        entries.push_back(entry);
    }
    zup::ArchiveRecord archive = zup::read_archive(make_sfx(e2e::archive(entries), e2e::kOffset));
    // Ends the test on a wrong count, because the loop below indexes both lists with the same i.
    ASSERT_EQ(archive.entries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        const zup::EntryRecord &entry = archive.entries[i];
        EXPECT_EQ(entry.mode, cases[i].mode) << cases[i].what;
        EXPECT_EQ(entry.utc_time, cases[i].utc_time) << cases[i].what;
        EXPECT_EQ(entry.link_target, cases[i].link_target) << cases[i].what;
        EXPECT_EQ(entry.extended, cases[i].extended) << cases[i].what;  // every one kept as bytes
    }
}

// The main header's facts are not an entry's: the stub reads only 'R' there.
TEST_F(ArchiveReader, MainHeaderFactsAreNotTaken) {
    // The facts and target used here would be accepted in an entry, so their absence comes from
    // the header they stand in.
    zup::ArchiveWriter writer;
    zup::HeaderSpec main;
    main.entry_type = 2;
    main.extended = {kLinkFacts, zup::link_target_extension("t")};
    writer.add_header(main);
    writer.add_end_marker();
    zup::ArchiveRecord archive = zup::read_archive(make_sfx(writer.bytes(), e2e::kOffset));
    EXPECT_FALSE(archive.main.mode);
    EXPECT_FALSE(archive.main.link_target);
    EXPECT_TRUE(archive.entries.empty());
}

}  // namespace
