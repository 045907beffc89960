// The Windows stub's image as Windows' own loader reads it, where wine is
// more forgiving: the standard alignments, sections that follow each other
// and are never both writable and executable, the import tables inside the
// code section found through the directory entries, an entry point in code.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

struct Image {
    std::string bytes;
    uint64_t number(size_t at, int size) const {
        uint64_t value = 0;
        for (int i = size - 1; i >= 0; i--) value = value << 8 | (uint8_t)bytes.at(at + i);
        return value;
    }
};

struct Section {
    uint64_t address, virtual_size, raw_offset, raw_size, flags;
};

enum : uint64_t { EXECUTE = 0x20000000, WRITE = 0x80000000 };

TEST(WindowsImage, LayoutThatWindowsLoads) {
    fs::path path = fs::path(ZUPSFX_STUB_PATH).replace_filename("zupsfx-windows-x86_64.exe");
    if (!fs::exists(path)) GTEST_SKIP() << "no Windows stub was built (no mingw-w64 cross compiler)";
    Image image{harness::read_file(path.string())};
    ASSERT_GE(image.bytes.size(), 512u);
    ASSERT_EQ(image.bytes.substr(0, 2), "MZ");
    uint64_t pe = image.number(0x3C, 4), optional = pe + 24;
    ASSERT_EQ(image.bytes.substr(pe, 4), std::string("PE\0\0", 4));
    EXPECT_EQ(image.number(pe + 4, 2), 0x8664u);
    ASSERT_EQ(image.number(optional, 2), 0x20Bu) << "PE32+";
    uint64_t section_alignment = image.number(optional + 32, 4), file_alignment = image.number(optional + 36, 4);
    EXPECT_EQ(section_alignment, 0x1000u);
    EXPECT_EQ(file_alignment, 0x200u);
    uint64_t entry = image.number(optional + 16, 4), image_size = image.number(optional + 56, 4);
    uint64_t headers_size = image.number(optional + 60, 4);
    EXPECT_EQ(headers_size % file_alignment, 0u);

    uint64_t count = image.number(pe + 6, 2), table = optional + image.number(pe + 20, 2);
    ASSERT_GT(count, 0u);
    ASSERT_LE(table + 40 * count, headers_size);
    std::vector<Section> sections;
    for (uint64_t i = 0; i < count; i++) {
        uint64_t at = table + 40 * i;
        sections.push_back({image.number(at + 12, 4), image.number(at + 8, 4), image.number(at + 20, 4),
                            image.number(at + 16, 4), image.number(at + 36, 4)});
    }
    uint64_t next_address = section_alignment, end_of_file = headers_size;
    for (const Section &s : sections) {
        EXPECT_EQ(s.address, next_address) << "sections follow each other";
        next_address = (s.address + s.virtual_size + section_alignment - 1) / section_alignment * section_alignment;
        EXPECT_NE(s.flags & (EXECUTE | WRITE), EXECUTE | WRITE) << "writable and executable";
        EXPECT_EQ(s.raw_size % file_alignment, 0u);
        if (s.raw_size == 0) continue;
        EXPECT_EQ(s.raw_offset, end_of_file);
        end_of_file = s.raw_offset + s.raw_size;
    }
    EXPECT_EQ(image_size, next_address);
    EXPECT_EQ(image.bytes.size(), end_of_file);

    // An address of the image in the file, where one section holds all of
    // [address, address + size).
    auto in_file = [&](uint64_t address, uint64_t size, const Section **holder) -> uint64_t {
        for (const Section &s : sections)
            if (address >= s.address && address + size <= s.address + s.raw_size) {
                *holder = &s;
                return s.raw_offset + address - s.address;
            }
        ADD_FAILURE() << std::hex << address << " lies in no section's data";
        return 0;
    };
    const Section *code = nullptr, *imports = nullptr, *iat = nullptr;
    in_file(entry, 1, &code);
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->flags & EXECUTE);
    uint64_t directories = optional + 112;
    uint64_t import_address = image.number(directories + 8, 4), import_size = image.number(directories + 12, 4);
    uint64_t iat_address = image.number(directories + 96, 4), iat_size = image.number(directories + 100, 4);
    ASSERT_GE(import_size, 40u) << "one DLL and the zero descriptor";
    ASSERT_GT(iat_size, 0u);
    uint64_t descriptor = in_file(import_address, import_size, &imports);
    in_file(iat_address, iat_size, &iat);
    ASSERT_NE(imports, nullptr);
    EXPECT_EQ(imports, iat);
    const Section *name_holder = nullptr;
    uint64_t name = in_file(image.number(descriptor + 12, 4), 13, &name_holder);
    EXPECT_EQ(image.bytes.substr(name, 13), std::string("KERNEL32.dll\0", 13));
    EXPECT_EQ(image.number(descriptor + 16, 4), iat_address) << "the first thunk is the import address table";
    // The loader reads each import's name through the lookup table, or
    // through the address table where the descriptor names none: a hint and
    // a name in the image for each entry, then a zero.
    uint64_t lookup = image.number(descriptor, 4);
    const Section *list_holder = nullptr;
    uint64_t thunks = in_file(lookup ? lookup : iat_address, iat_size, &list_holder);
    ASSERT_NE(list_holder, nullptr);
    ASSERT_GE(iat_size, 16u);
    for (uint64_t at = 0; at + 8 < iat_size; at += 8) {
        uint64_t hint = in_file(image.number(thunks + at, 8), 3, &name_holder);
        EXPECT_GT(image.bytes[hint + 2], ' ') << "an import's name at " << std::hex << hint;
    }
    EXPECT_EQ(image.number(thunks + iat_size - 8, 8), 0u);
    for (int field = 0; field < 20; field += 4) EXPECT_EQ(image.number(descriptor + 20 + field, 4), 0u);
}

}  // namespace
