// Build helper for the stub: cuts an ELF64 executable after the last byte
// that a program header maps, dropping the section header table and the
// section name strings behind it. The kernel loads a program by its program
// headers alone; the sections only serve linkers and debuggers.
// Usage: drop_section_headers FILE (in place; a file without sections is
// left as it is).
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

bool is_elf64_le(const std::vector<unsigned char> &image) {
    return image.size() >= 64 && std::memcmp(image.data(), "\x7f" "ELF", 4) == 0 && image[4] == 2 &&
           image[5] == 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> image;
    {
        std::ifstream in(argv[1], std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!is_elf64_le(image)) {
        std::fprintf(stderr, "%s: not a little-endian ELF64 file\n", argv[1]);
        return 1;
    }
    if (field<uint64_t>(image, 0x28) == 0) return 0;  // no section header table
    uint64_t phoff = field<uint64_t>(image, 0x20);
    unsigned phentsize = field<uint16_t>(image, 0x36), phnum = field<uint16_t>(image, 0x38);
    uint64_t end = phoff + uint64_t(phentsize) * phnum;
    for (unsigned i = 0; i < phnum; i++) {
        size_t at = phoff + size_t(i) * phentsize;
        if (at + 56 > image.size()) return 1;
        end = std::max(end, field<uint64_t>(image, at + 8) + field<uint64_t>(image, at + 32));
    }
    if (end > image.size()) {
        std::fprintf(stderr, "%s: program headers reach past the file\n", argv[1]);
        return 1;
    }
    set_field<uint64_t>(image, 0x28, 0);   // e_shoff
    set_field<uint16_t>(image, 0x3A, 0);   // e_shentsize
    set_field<uint16_t>(image, 0x3C, 0);   // e_shnum
    set_field<uint16_t>(image, 0x3E, 0);   // e_shstrndx
    image.resize(end);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    return out ? 0 : 1;
}
