// The archive writer: header encoding, entries, end marker, garbling and the
// self-extracting file assembly.
#include "maker/archive_writer.h"

#include "format/crc32.h"
#include "format/zup_format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace zup {

namespace {

// Encodes archives in memory and joins them to a stub to form a self-extracting file. Numbers go
// out low byte first through put16 and put32. A HeaderSpec becomes header data in header_data,
// encode_header frames that with id, length, CRC and extended headers, and ArchiveWriter appends
// the result to one growing buffer. The writer does not check call order, so the caller adds the
// main header first, then the entries, then the end marker, and passes the bytes to assemble_sfx.
// Failures surface as MakeError.
void put16(Bytes &out, uint16_t value) {
    out.push_back(value & 0xFF);
    out.push_back(value >> 8);
}

void put32(Bytes &out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put_text(Bytes &out, const std::string &text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Throws instead of cutting the length to 16 bits, since a shortened length would make a reader
// look for the CRC in the wrong place.
void put_length(Bytes &out, size_t length, const char *what) {
    if (length > 0xFFFF) throw MakeError(std::string(what) + " longer than 65535 bytes");
    put16(out, static_cast<uint16_t>(length));
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

void crc_ready() {
    // call_once lets several threads ask for a CRC at the same time: one builds the table and the
    // others wait until it is complete.
    static std::once_flag built;
    std::call_once(built, crc_table_init);
}

uint32_t crc32(const uint8_t *data, size_t size, uint32_t start) {
    crc_ready();
    return crc_update(start, data, size);
}

Bytes header_data(const HeaderSpec &fields) {
    // With raw_data set the other data fields are ignored, fixed_size included.
    if (fields.raw_data) return *fields.raw_data;
    Bytes out;
    out.push_back(fields.fixed_size);
    out.push_back(fields.maker_version);
    out.push_back(fields.needed_version);
    out.push_back(fields.host_system);
    out.push_back(fields.header_flags);
    out.push_back(fields.pack_method);
    out.push_back(fields.entry_type);
    out.push_back(fields.garble_modifier);
    put32(out, fields.date_time);
    put32(out, fields.compressed_size);
    put32(out, fields.original_size);
    put32(out, fields.data_crc);
    put16(out, fields.name_offset);
    put16(out, fields.attributes);
    out.insert(out.end(), fields.fixed_extra.begin(), fields.fixed_extra.end());
    // Must come before the name, which the reader looks for at fixed_size. With the default 30 and
    // no fixed_extra, the 28 bytes so far gain two zeros.
    out.resize(fields.fixed_size, 0);
    put_text(out, fields.name);
    put_text(out, fields.comment);
    return out;
}

Bytes encode_header(const HeaderSpec &fields) {
    Bytes data = header_data(fields);
    Bytes out;
    put16(out, 0xEA60);
    put_length(out, data.size(), "header data");
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the header data alone, not the id or the length in front of it.
    put32(out, fields.header_crc ? *fields.header_crc : crc32(data));
    for (const Bytes &extended : fields.extended) {
        put_length(out, extended.size(), "extended header");
        out.insert(out.end(), extended.begin(), extended.end());
        put32(out, crc32(extended));
    }
    // The reader takes extended headers until it meets a zero length, so this word is needed even
    // when there are none. An empty extended header would end the list early.
    put16(out, 0);
    return out;
}

void ArchiveWriter::add_header(const HeaderSpec &fields) { add_raw(encode_header(fields)); }

void ArchiveWriter::add_entry(HeaderSpec fields, const Bytes &data) {
    if (!fields.force_compressed_size) fields.compressed_size = static_cast<uint32_t>(data.size());
    add_raw(encode_header(fields));
    add_raw(data);
}

// A header id with length 0; no CRC or extended list follows, and read_header stops right there.
void ArchiveWriter::add_end_marker() { add_raw({0x60, 0xEA, 0x00, 0x00}); }

void ArchiveWriter::add_raw(const Bytes &bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

HeaderSpec stored_entry(const std::string &name, const Bytes &data, uint32_t date_time) {
    HeaderSpec fields;
    fields.name = name;
    fields.date_time = date_time;
    fields.compressed_size = static_cast<uint32_t>(data.size());
    fields.original_size = static_cast<uint32_t>(data.size());
    fields.data_crc = crc32(data);
    // For "dir/a.txt" the slash is at 3, so the name offset is 4; without a separator it is 0.
    size_t slash = name.find_last_of("/\\");
    fields.name_offset = slash == std::string::npos ? 0 : static_cast<uint16_t>(slash + 1);
    return fields;
}

namespace {

Bytes extension(uint8_t kind) { return Bytes{EXTENSION_TAG, kind}; }

// The text is written without a NUL because the extended header's length ends it. A NUL inside is
// refused, as text_at would stop there and lose the rest.
void put_field_text(Bytes &out, const std::string &text, size_t limit, const char *what) {
    if (text.empty() || text.size() > limit)
        throw MakeError(std::string(what) + " must be 1 to " + std::to_string(limit) + " bytes long");
    if (text.find('\0') != std::string::npos) throw MakeError(std::string(what) + " holds a NUL byte");
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

Bytes unix_facts_extension(uint32_t mode, int64_t seconds, uint32_t nanoseconds) {
    Bytes out = extension(EXTENSION_UNIX_FACTS);
    put32(out, mode);
    // The signed time goes out as its 64-bit two's complement, low half first, so times before
    // 1970 survive: -1 becomes two words of 0xFFFFFFFF, which apply_extended joins back to -1.
    put32(out, static_cast<uint32_t>(static_cast<uint64_t>(seconds)));
    put32(out, static_cast<uint32_t>(static_cast<uint64_t>(seconds) >> 32));
    put32(out, nanoseconds);
    return out;
}

Bytes link_target_extension(const std::string &target) {
    Bytes out = extension(EXTENSION_LINK_TARGET);
    put_field_text(out, target, NAME_SIZE - 1, "a link's target");
    return out;
}

Bytes run_command_extension(const std::string &command, bool in_temp_folder) {
    Bytes out = extension(EXTENSION_RUN_COMMAND);
    // This byte is written for both choices, so the command starts at offset 3.
    out.push_back(in_temp_folder ? RUN_IN_TEMP_FOLDER : 0);
    put_field_text(out, command, COMMAND_SIZE - 1, "the command");
    return out;
}

Bytes garble(const Bytes &data, const std::string &password, uint8_t modifier) {
    // An empty password would make the index below a remainder by zero.
    if (password.empty()) throw MakeError("the password is empty");
    Bytes out(data.size());
    // The key byte is the sum modulo 256: modifier 0xF0 with 'a' (0x61) gives 0x51. XOR undoes
    // itself, so a second call with the same password and modifier restores the data.
    for (size_t i = 0; i < data.size(); i++)
        out[i] = data[i] ^ static_cast<uint8_t>(modifier + password[i % password.size()]);
    return out;
}

Bytes assemble_sfx(const Bytes &stub, const Bytes &archive, size_t offset) {
    if (offset < SEARCH_START || offset >= SEARCH_END)
        throw MakeError("archive offset " + std::to_string(offset) + " is outside 14000..24999");
    if (stub.size() > offset)
        throw MakeError("the stub (" + std::to_string(stub.size()) +
                        " bytes) is larger than the archive offset " + std::to_string(offset));
    Bytes out = stub;
    // The size check above ensures that this only pads and never cuts the stub.
    out.resize(offset, 0);
    out.insert(out.end(), archive.begin(), archive.end());
    return out;
}

Bytes built_in_stub(const std::string &target) {
    // An empty target matches the first row, which is why the native stub must lead the table.
    for (const BuiltInStub *stub = kBuiltInStubs; stub->target; stub++)
        if (target.empty() || target == stub->target) return Bytes(stub->begin, stub->end);
    throw MakeError("this zup holds no stub for " + target + " (see zup make --target list)");
}

namespace {

// Everything the descriptor holds, closed afterwards unless it is standard input.
Bytes read_all(int fd, const std::string &path) {
    Bytes out;
    struct stat info;
    // The size is only a hint to save reallocations; the loop reads until end of file, so pipes
    // and files that grow meanwhile are read too.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) out.reserve(static_cast<size_t>(info.st_size));
    uint8_t buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // The error text is taken before close, which may change errno.
            std::string why = errno_text();
            if (fd != STDIN_FILENO) ::close(fd);
            throw MakeError("cannot read " + path + ": " + why);
        }
        if (got == 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    if (fd != STDIN_FILENO) ::close(fd);
    return out;
}

}  // namespace

Bytes read_file(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw MakeError("cannot open " + path + ": " + errno_text());
    return read_all(fd, path);
}

Bytes read_stdin() { return read_all(STDIN_FILENO, "standard input"); }

void write_file(const std::string &path, const Bytes &bytes) {
    // The mode applies only when the file is created, less the umask; an existing file is emptied
    // but keeps its permissions.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw MakeError("cannot create " + path + ": " + errno_text());
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from what is done.
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            std::string why = errno_text();
            ::close(fd);
            throw MakeError("cannot write " + path + ": " + why);
        }
        done += static_cast<size_t>(put);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) throw MakeError("cannot write " + path + ": " + errno_text());
}

}  // namespace zup
