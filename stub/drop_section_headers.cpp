// Build helper for the stub: cuts an ELF executable (32 or 64-bit, little
// endian) after the last byte
// that a program header maps, dropping the section header table and the
// section name strings behind it. The kernel loads a program by its program
// headers alone; the sections only serve linkers and debuggers.
// Usage: drop_section_headers [--if-elf] FILE (in place; a file without
// sections is left as it is; with --if-elf, so is a file that is no ELF).
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

template <typename T>
T field(const std::vector<unsigned char> &image, size_t at) {
    T value;
    std::memcpy(&value, image.data() + at, sizeof value);
    return value;
}

template <typename T>
void set_field(std::vector<unsigned char> &image, size_t at, T value) {
    std::memcpy(image.data() + at, &value, sizeof value);
}

// Where the ELF header's and a program header's fields lie, by class.
struct Layout {
    size_t header_size, phoff, shoff, phentsize, shentsize, offset_in_ph, filesz_in_ph;
    bool wide;  // 64-bit offsets
};
const Layout kElf32 = {52, 0x1C, 0x20, 0x2A, 0x2E, 4, 16, false};
const Layout kElf64 = {64, 0x20, 0x28, 0x36, 0x3A, 8, 32, true};

uint64_t word(const std::vector<unsigned char> &image, size_t at, bool wide) {
    return wide ? field<uint64_t>(image, at) : field<uint32_t>(image, at);
}

const Layout *elf_layout(const std::vector<unsigned char> &image) {
    if (image.size() < 64 || std::memcmp(image.data(), "\x7f" "ELF", 4) != 0 || image[5] != 1) return nullptr;
    return image[4] == 2 ? &kElf64 : image[4] == 1 ? &kElf32 : nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    bool only_elf = argc == 3 && !std::strcmp(argv[1], "--if-elf");
    if (argc != 2 + only_elf) {
        std::fprintf(stderr, "usage: %s [--if-elf] FILE\n", argv[0]);
        return 2;
    }
    const char *file = argv[argc - 1];
    std::vector<unsigned char> image;
    {
        std::ifstream in(file, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const Layout *elf = elf_layout(image);
    if (!elf && only_elf) return 0;
    if (!elf) {
        std::fprintf(stderr, "%s: not a little-endian ELF file\n", file);
        return 1;
    }
    if (word(image, elf->shoff, elf->wide) == 0) return 0;  // no section header table
    uint64_t phoff = word(image, elf->phoff, elf->wide);
    unsigned phentsize = field<uint16_t>(image, elf->phentsize), phnum = field<uint16_t>(image, elf->phentsize + 2);
    uint64_t end = phoff + uint64_t(phentsize) * phnum;
    for (unsigned i = 0; i < phnum; i++) {
        size_t at = phoff + size_t(i) * phentsize;
        if (at + phentsize > image.size()) return 1;
        end = std::max(end, word(image, at + elf->offset_in_ph, elf->wide) +
                                word(image, at + elf->filesz_in_ph, elf->wide));
    }
    if (end > image.size()) {
        std::fprintf(stderr, "%s: program headers reach past the file\n", file);
        return 1;
    }
    if (elf->wide)
        set_field<uint64_t>(image, elf->shoff, 0);  // e_shoff
    else
        set_field<uint32_t>(image, elf->shoff, 0);
    // e_shentsize, e_shnum, e_shstrndx
    for (size_t at = elf->shentsize; at < elf->header_size; at += 2) set_field<uint16_t>(image, at, 0);
    image.resize(end);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    return out ? 0 : 1;
}
