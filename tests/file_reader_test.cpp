// Reading a file to pack: on a thread of its own, a step at a time, it
// gives what the plain read gives, also for a file that is shorter or
// longer than the size the walk saw.
#include <gtest/gtest.h>

#include <string>

#include "maker/archive_writer.h"
#include "maker/file_reader.h"
#include "tests/harness.h"

namespace {

struct ReadCase {
    const char *what;
    size_t length;   // the file's bytes
    size_t size;     // the size the walk saw
    size_t step;
};

TEST(FileReader, GivesWhatThePlainReadGives) {
    const ReadCase cases[] = {
        {"whole steps", 4000, 4000, 1000},
        {"a part step at the end", 4321, 4321, 1000},
        {"one step", 999, 999, 1000},
        {"shrank within a step", 2500, 4000, 1000},
        {"shrank at a step's end", 3000, 4000, 1000},
        {"shrank to nothing", 0, 4000, 1000},
        {"grew", 5000, 4000, 1000},
    };
    harness::TempDir tmp;
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        for (size_t i = 0; i < c.length; i++) text += char('a' + i * 7 % 26);
        std::string path = tmp / "file";
        harness::write_file(path, text);

        bool plain_changed = false, changed = false;
        zup::Bytes plain = zup::read_up_to(path, c.size, plain_changed);
        zup::FileReader reader(path, c.size, c.step);
        reader.wait_for(c.size);   // returns also when the file is shorter
        zup::Bytes read = reader.finish(changed);
        EXPECT_TRUE(read == plain);
        EXPECT_EQ(changed, plain_changed);
        EXPECT_EQ(changed, c.length != c.size);
        EXPECT_EQ(reader.crc(), zup::crc32(plain));
    }
}

TEST(FileReader, RefusesAMissingFile) {
    harness::TempDir tmp;
    EXPECT_THROW(zup::FileReader(tmp / "missing", 10, 4), zup::MakeError);
}

}  // namespace
