// The producing side's archive writer: every field of the main and entry
// headers under the caller's control (wrong CRCs, extended headers, odd
// fixed parts included), so that tests can build any archive in code, and
// the self-extracting file assembly.
#ifndef ZUPSFX_MAKER_ARCHIVE_WRITER_H
#define ZUPSFX_MAKER_ARCHIVE_WRITER_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zup {

using Bytes = std::vector<uint8_t>;

// What the producing side throws when it cannot go on; the message names the
// file or value at fault.
struct MakeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The CRC table built, once for the process (format/crc32.h), before any
// use of crc_table or crc_step_byte; crc32 sees to it itself.
void crc_ready();
// The raw CRC-32 register after running data through it from `start`; no
// complement (the envelope stores this raw value).
uint32_t crc32(const uint8_t *data, size_t size, uint32_t start = 0xFFFFFFFF);
// CRC-32 as headers and entry data store it (the complemented register).
inline uint32_t crc32(const Bytes &data) { return ~crc32(data.data(), data.size()); }

// One header, main or entry. Field names follow the header layout.
struct HeaderSpec {
    uint8_t fixed_size = 30;
    uint8_t maker_version = 6;
    uint8_t needed_version = 1;
    uint8_t host_system = 0;
    uint8_t header_flags = 0;
    uint8_t pack_method = 0;
    uint8_t entry_type = 0;
    uint8_t garble_modifier = 0;
    uint32_t date_time = 0;
    uint32_t compressed_size = 0;     // entry: set by add_entry from the data unless forced
    uint32_t original_size = 0;
    uint32_t data_crc = 0;            // main header: envelope_position
    uint16_t name_offset = 0;
    uint16_t attributes = 0;          // main header: envelope_length
    std::string name;                 // written with its NUL
    std::string comment;              // written with its NUL
    Bytes fixed_extra;                // bytes 28 .. fixed_size-1 (zero-filled when short)
    std::vector<Bytes> extended;      // extended headers, each with its CRC
    std::optional<Bytes> raw_data;    // replaces the whole header data when set
    std::optional<uint32_t> header_crc;  // a deliberately wrong CRC when set
    bool force_compressed_size = false;  // keep compressed_size as given
};

// The header data bytes of the fields (without id, length, CRC, extended list).
// The fixed part is exactly fixed_size bytes: the 28 field bytes and
// fixed_extra, cut or zero-filled to that length.
Bytes header_data(const HeaderSpec &fields);

// A whole header as it stands in the archive: id, length, header data, its
// CRC, the extended headers and the closing 0 word.
Bytes encode_header(const HeaderSpec &fields);

class ArchiveWriter {
public:
    void add_header(const HeaderSpec &fields);             // main header
    void add_entry(HeaderSpec fields, const Bytes &data);  // entry header + data
    void add_end_marker();
    void add_raw(const Bytes &bytes);                    // anything, as is
    const Bytes &bytes() const { return out_; }
    size_t size() const { return out_.size(); }
private:
    Bytes out_;
};

// The header fields of plain data stored with method 0: sizes, CRC, base name
// offset (behind the last '/' or '\') filled in; header_flags stay 0.
HeaderSpec stored_entry(const std::string &name, const Bytes &data, uint32_t date_time = 0);

// Extended headers of this system's kinds (docs/FORMAT.md): the file type
// and permission bits with the UTC modification time, a symbolic link's
// target, and the main header's command to run after extraction. Texts
// longer than the reader takes throw MakeError.
Bytes unix_facts_extension(uint32_t mode, int64_t seconds, uint32_t nanoseconds);
Bytes link_target_extension(const std::string &target);
Bytes run_command_extension(const std::string &command, bool in_temp_folder);

// Scrambles data as garbled entries store it (XOR with password + modifier).
Bytes garble(const Bytes &data, const std::string &password, uint8_t modifier);

// The stub, zero padding up to offset `offset`, then the archive. Throws
// MakeError when the offset is outside 14000..24999 or below the stub's size.
Bytes assemble_sfx(const Bytes &stub, const Bytes &archive, size_t offset = 14000);

// The stubs built into this program (zup): a table that ends with a null
// target, the native stub first.
struct BuiltInStub {
    const char *target;  // "linux-x86_64", "linux-aarch64", "linux-i386", "windows-x86_64"
    const uint8_t *begin, *end;
};
extern const BuiltInStub kBuiltInStubs[];

// A built-in stub; the native one when target is empty. Throws MakeError
// for a target this zup does not hold. File errors of read_file and
// write_file throw MakeError too.
Bytes built_in_stub(const std::string &target = "");
Bytes read_file(const std::string &path);
Bytes read_stdin();
void write_file(const std::string &path, const Bytes &bytes);

}  // namespace zup

#endif
