// Reading a self-extracting file's archive on the producing side: finding
// the archive behind the stub the way the stub does, and every header as a
// record, for `zup list` and for the checks `zup make` and `zup open` make
// before they touch a file.
#ifndef ZUPSFX_MAKER_ARCHIVE_READER_H
#define ZUPSFX_MAKER_ARCHIVE_READER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "maker/archive_writer.h"

namespace zup {

// One header as stored. The Unix facts are set only by the extended headers
// that carry them ('U' and 'L', read as the stub reads them); an entry
// without them leaves them empty.
struct EntryRecord {
    uint8_t maker_version = 0, host_system = 0, header_flags = 0, pack_method = 0;
    uint8_t entry_type = 0, garble_modifier = 0;
    uint32_t date_time = 0;          // DosStamp, local time
    uint32_t compressed_size = 0, original_size = 0, data_crc = 0;
    uint16_t attributes = 0;
    std::string name;                // as stored ('/' separated with slash_paths)
    std::string comment;
    std::vector<Bytes> extended;     // each extended header's data, CRC checked
    uint64_t data_offset = 0;        // where the entry's data begins in the file
    std::optional<uint32_t> mode;          // the st_mode word: file type and permission bits
    std::optional<int64_t> utc_time;       // modification time, seconds since 1970 UTC
    std::optional<std::string> link_target;  // only for an entry whose mode is a link

    bool garbled() const { return header_flags & 0x01; }
    bool is_dir() const { return entry_type == 3; }
};

struct ArchiveRecord {
    uint64_t offset = 0;             // of the main header
    EntryRecord main;
    std::vector<EntryRecord> entries;
    bool secured() const { return main.header_flags & 0x40; }
};

// The marker the stub carries in its image.
bool has_program_marker(const uint8_t *data, size_t size);

// Where the stub would find the archive in a file that begins with these
// bytes (at least the first 25004 of them, or the whole file): the first
// offset from 14000 to 24999 that holds a header id, a length of at most
// 2600 and that header's CRC.
std::optional<size_t> find_archive(const uint8_t *data, size_t size);

// True when the file holds the stub's marker where a stub can stand (its
// first 25000 bytes) or an archive where the stub looks for it: a
// self-extracting file, though maybe a damaged one. MakeError (with the
// system's reason) when the file cannot be read.
bool looks_like_sfx(const std::string &path);

// True when the file is a self-extracting file made by this project: the
// stub's marker and an archive where the stub looks for it. False for
// anything else, unreadable files included.
bool is_our_sfx(const std::string &path);

// Reads every header of the archive in a self-extracting file. Throws
// MakeError: "not a self-extracting file" when no archive is found, and
// the reason when a header is damaged or the file ends early.
ArchiveRecord read_archive(const std::string &path);

}  // namespace zup

#endif
