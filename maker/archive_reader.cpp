// Reads the archive of a self-extracting file header by header, over
// positioned reads of the file, without expanding any data.
#include "maker/archive_reader.h"

#include "format/zup_format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zup {

namespace {

constexpr size_t kSearchFirst = SEARCH_START, kSearchEnd = SEARCH_END, kHeaderMax = HEADER_DATA_MAX;
// The stub's program_marker (driver/run_driver.cpp).
constexpr char kMarker[] = "deziZOzuZ?";

uint16_t word_at(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t long_at(const uint8_t *p) { return word_at(p) | static_cast<uint32_t>(word_at(p + 2)) << 16; }

class FileBytes {
public:
    explicit FileBytes(const std::string &path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw MakeError("cannot read " + path + ": " + std::strerror(errno));
    }
    ~FileBytes() { ::close(fd_); }
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;

    // Up to `size` bytes from `offset`; fewer at the end of the file.
    Bytes read(uint64_t offset, size_t size) const {
        Bytes out(size);
        size_t got = 0;
        while (got < size) {
            ssize_t n = ::pread(fd_, out.data() + got, size - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw MakeError("cannot read " + path_ + ": " + std::strerror(errno));
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        out.resize(got);
        return out;
    }
    // Exactly `size` bytes, or a damaged-file error naming `what`.
    Bytes read_exact(uint64_t offset, size_t size, const char *what) const {
        Bytes out = read(offset, size);
        if (out.size() != size) damaged(std::string("the file ends inside ") + what);
        return out;
    }
    [[noreturn]] void damaged(const std::string &why) const {
        throw MakeError(path_ + ": damaged archive: " + why);
    }

private:
    std::string path_;
    int fd_ = -1;
};

// The NUL-terminated text at `at` within the header data; "" past its end.
std::string text_at(const Bytes &data, size_t at) {
    if (at >= data.size()) return "";
    const char *begin = reinterpret_cast<const char *>(data.data()) + at;
    return std::string(begin, strnlen(begin, data.size() - at));
}

void decode_fields(const Bytes &data, EntryRecord &entry) {
    Bytes fixed = data;
    fixed.resize(std::max<size_t>(data.size(), HEADER_FIXED_MIN), 0);
    const uint8_t *p = fixed.data();
    entry.maker_version = p[HEADER_MAKER_VERSION_AT];
    entry.host_system = p[HEADER_HOST_SYSTEM_AT];
    entry.header_flags = p[HEADER_FLAGS_AT];
    entry.pack_method = p[HEADER_PACK_METHOD_AT];
    entry.entry_type = p[HEADER_ENTRY_TYPE_AT];
    entry.garble_modifier = p[HEADER_GARBLE_MODIFIER_AT];
    entry.date_time = long_at(p + HEADER_DATE_TIME_AT);
    entry.compressed_size = long_at(p + HEADER_COMPRESSED_SIZE_AT);
    entry.original_size = long_at(p + HEADER_ORIGINAL_SIZE_AT);
    entry.data_crc = long_at(p + HEADER_DATA_CRC_AT);
    entry.attributes = word_at(p + HEADER_ATTRIBUTES_AT);
    entry.name = text_at(data, p[HEADER_FIXED_SIZE_AT]);
    entry.comment = text_at(data, p[HEADER_FIXED_SIZE_AT] + entry.name.size() + 1);
}

// The Unix facts of an entry's extended headers, read as the stub reads
// them: 'U' only at its exact length, 'L' with 1 to 511 bytes of target.
// Other kinds, other lengths and the main header's are kept only as bytes,
// as the stub skips them.
void apply_extended(EntryRecord &entry, const Bytes &data, bool main_header) {
    if (main_header || data.size() < 3 || data[0] != EXTENSION_TAG) return;
    const uint8_t *p = data.data();
    if (data[1] == EXTENSION_UNIX_FACTS && data.size() == UNIX_FACTS_SIZE) {
        entry.mode = long_at(p + 2);
        entry.utc_time = static_cast<int64_t>(static_cast<uint64_t>(long_at(p + 10)) << 32 | long_at(p + 6));
    } else if (data[1] == EXTENSION_LINK_TARGET && data.size() <= 2 + NAME_SIZE - 1) {
        entry.link_target = text_at(data, 2);
    }
}

// Reads the header at `offset` into `entry`; returns the offset behind it
// (its data for an entry), or 0 at the end marker.
uint64_t read_header(const FileBytes &file, uint64_t offset, EntryRecord &entry, bool main_header) {
    Bytes head = file.read_exact(offset, 4, "a header");
    if (word_at(head.data()) != HEADER_ID) file.damaged("no header id at offset " + std::to_string(offset));
    size_t length = word_at(head.data() + 2);
    if (length == 0) return 0;
    if (length > kHeaderMax) file.damaged("a header of " + std::to_string(length) + " bytes");
    Bytes data = file.read_exact(offset + 4, length + 4, "a header");
    uint32_t stored_crc = long_at(data.data() + length);
    data.resize(length);
    if (crc32(data) != stored_crc) file.damaged("the header at offset " + std::to_string(offset) + " fails its CRC");
    decode_fields(data, entry);
    uint64_t at = offset + 8 + length;
    for (;;) {
        size_t size = word_at(file.read_exact(at, 2, "an extended header").data());
        at += 2;
        if (size == 0) break;
        Bytes extended = file.read_exact(at, size + 4, "an extended header");
        uint32_t crc = long_at(extended.data() + size);
        extended.resize(size);
        if (crc32(extended) != crc) file.damaged("an extended header of " + entry.name + " fails its CRC");
        apply_extended(entry, extended, main_header);
        entry.extended.push_back(std::move(extended));
        at += size + 4;
    }
    // The stub makes a link only of an entry whose mode says link.
    if (entry.link_target && !(entry.mode && S_ISLNK(*entry.mode))) entry.link_target.reset();
    entry.data_offset = at;
    return at;
}

}  // namespace

bool has_program_marker(const uint8_t *data, size_t size) {
    return memmem(data, size, kMarker, sizeof kMarker - 1) != nullptr;
}

std::optional<size_t> find_archive(const uint8_t *data, size_t size) {
    for (size_t p = kSearchFirst; p < kSearchEnd && p + 8 <= size; p++) {
        if (word_at(data + p) != HEADER_ID) continue;
        size_t length = word_at(data + p + 2);
        if (length > kHeaderMax || p + 8 + length > size) continue;
        if (~crc32(data + p + 4, length) == long_at(data + p + 4 + length)) return p;
    }
    return std::nullopt;
}

namespace {

// The bytes the search and the first header can cover.
Bytes file_head(const FileBytes &file) { return file.read(0, kSearchEnd + 8 + kHeaderMax); }

}  // namespace

bool looks_like_sfx(const std::string &path) {
    Bytes head = file_head(FileBytes(path));
    return has_program_marker(head.data(), std::min(head.size(), kSearchEnd)) || find_archive(head.data(), head.size());
}

bool is_our_sfx(const std::string &path) {
    try {
        Bytes head = file_head(FileBytes(path));
        std::optional<size_t> found = find_archive(head.data(), head.size());
        return found && has_program_marker(head.data(), *found);
    } catch (const MakeError &) {
        return false;
    }
}

ArchiveRecord read_archive(const std::string &path) {
    FileBytes file(path);
    Bytes head = file_head(file);
    std::optional<size_t> found = find_archive(head.data(), head.size());
    if (!found) throw MakeError(path + ": not a self-extracting file");
    ArchiveRecord archive;
    archive.offset = *found;
    uint64_t at = read_header(file, archive.offset, archive.main, true);
    if (at == 0) file.damaged("no main header");
    for (;;) {
        EntryRecord entry;
        uint64_t data = read_header(file, at, entry, false);
        if (data == 0) break;
        at = data + entry.compressed_size;
        archive.entries.push_back(std::move(entry));
    }
    return archive;
}

}  // namespace zup
