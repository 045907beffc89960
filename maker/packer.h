// The packer behind `zup make`: walks the given files and folders, builds
// one entry per file and folder, and writes the self-extracting file.
#ifndef ZUPSFX_MAKER_PACKER_H
#define ZUPSFX_MAKER_PACKER_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "format/zup_format.h"
#include "maker/archive_writer.h"
#include "maker/compressor.h"

namespace zup {

// Limits of what an archive can hold.
constexpr size_t kNameMax = NAME_SIZE - 1;          // stored name bytes
constexpr size_t kHeaderDataMax = HEADER_DATA_MAX;  // header data bytes
constexpr size_t kCommentMax = COMMENT_SIZE - 1;    // archive comment bytes
constexpr uint64_t kEntrySizeLimit = 1ull << 31;    // files must be smaller
constexpr uint64_t kEnvelopeSize = ENVELOPE_SIZE;
// The whole file, with room for an envelope, must keep 32-bit offsets.
constexpr uint64_t kFileSizeMax = 0xFFFFFFFFull - kEnvelopeSize;

// One file or folder to pack.
struct PackItem {
    std::string disk_path;     // where it is read from
    std::string stored_name;   // '/'-separated, relative, no trailing '/'
    bool is_dir = false;
    bool is_link = false;      // stored as a link: its data is the target
    std::string link_target;
    uint64_t size = 0;
    uint32_t mode = 0;         // st_mode: file type and permission bits
    int64_t seconds = 0;       // modification time, UTC
    uint32_t nanoseconds = 0;
    uint32_t date_time = 0;    // DosStamp, local time
    uint16_t attributes = 0;
};

// How the walk treats what it meets.
struct WalkRules {
    std::string directory;             // relative paths are read from here ("" the current folder)
    std::vector<std::string> excludes; // shell patterns; a match leaves the path (and a folder's contents) out
    bool strict = false;               // the first file that cannot be stored throws; else a warning
    bool force = false;                // replace OUT whatever it holds; a PATH that is OUT is left out
    bool follow_links = false;         // store what links below a folder lead to, not the links
};

struct PackOptions {
    std::string out;                 // the self-extracting file to write
    std::vector<std::string> paths;  // files and folders, as given
    WalkRules walk;
    unsigned threads = 0;            // worker threads; 0: one per core
    std::optional<std::time_t> archive_time;  // the archive's date; now when not set
    int method = 1;                  // 0: store everything; 1: compress where it pays
    int level = kDefaultLevel;       // 1..9
    bool verbose = false;            // one line per entry
    bool progress = false;           // one progress line, updated in place
    std::string comment;             // the archive comment
    std::string password;            // garble every file entry when not empty
    bool seal = false;               // close the file with an envelope
    std::string seal_text;           // its signature text, at most 76 bytes
    bool verify = true;              // expand the compressed data of every entry before writing it
    std::string run_command;         // run after extraction (an installer) when not empty
    bool temp_folder = false;        // with run_command: extract into a fresh temporary folder
    Bytes stub;                      // built_in_stub() when empty
    std::FILE *report = stdout;      // where verbose and progress lines go
    // Tests only: changes the bytes of each compressed part (of an entry,
    // see kPartBytes) before it is checked.
    std::function<void(Bytes &)> damage_for_test;
};

struct PackResult {
    size_t entries = 0;
    size_t left_out = 0;             // files and folders that could not be stored
    size_t changed = 0;              // files whose size changed while they were read
    uint64_t original_bytes = 0;
    uint64_t file_size = 0;
};

// The DOS local stamp of a time (seconds halved); clamped to 1980..2107.
uint32_t dos_stamp(std::time_t when);

// DOS attribute bits of a file mode: archive always, read-only when the owner
// may not write, directory for folders.
uint16_t dos_attributes(mode_t mode);

// The stored name of a path as given: '.' components and everything up to a
// '..' component or a leading '/' dropped, no trailing '/'. May be empty.
std::string stored_name_of(const std::string &path);

// Where the archive begins behind a stub of this size: at least 14000 and
// the stub's size rounded up to 16. Throws MakeError beyond 24999.
size_t archive_offset(size_t stub_size);

// True when a stored name matches one of the shell patterns: the whole name
// or any tail of it that begins behind a '/' ("*.o" and "build" both match
// "src/build/x.o").
bool excluded(const std::string &name, const std::vector<std::string> &patterns);

// Walks the paths (folders recursively, each folder's contents in byte
// order after the folder itself) into items. A missing or unreadable path,
// or one the format cannot hold, throws MakeError under strict rules; else
// it is named in a warning on standard error, left out and counted in
// `left_out`. `skip_path` (if it exists) is never packed: met inside a
// folder, it is the old output and left out; given as a PATH it throws
// unless `force`.
// Symbolic links below a folder are stored as links, or with
// `follow_links` as the file they lead to (links to folders and dangling
// links are then skipped with a warning, so that a loop cannot make the
// walk endless); a path given itself is always followed.
std::vector<PackItem> collect_items(const std::vector<std::string> &paths, const WalkRules &rules = {},
                                    const std::string &skip_path = "", size_t *left_out = nullptr);

// Writes the self-extracting file through a temporary file beside it,
// renamed into place at the end. Throws MakeError, also when a compressed
// entry does not expand to its file (with verify), and, unless walk.force,
// when OUT exists and is not a self-extracting file made here; nothing is
// left behind on failure.
PackResult pack(const PackOptions &options);

}  // namespace zup

#endif
