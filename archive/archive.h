// Archive format: CRC-32, the archive stream and its checked reads, header
// decoding and entry selection.
#ifndef ZUPSFX_ARCHIVE_ARCHIVE_H
#define ZUPSFX_ARCHIVE_ARCHIVE_H

#include <stdint.h>

#include "base/per_thread.h"
#include "format/crc32.h"
#include "format/zup_format.h"

// The run's CRC-32 register (format/crc32.h) over what is read.
extern PER_THREAD uint32_t crc_register;
void crc_add_block(const uint8_t *bytes, unsigned count);

// The program's own file, read through one 65,536-byte buffer.
enum { STREAM_BUFFER_SIZE = 65536 };
struct ArchiveStream {
    int handle;
    int64_t buffer_position;   // file offset of buffer[0]
    int fill;                  // valid bytes in buffer
    int next;                  // next byte to hand out
    uint8_t buffer[STREAM_BUFFER_SIZE];
};
extern PER_THREAD ArchiveStream archive;

int stream_open(const char *path);
void stream_close();
int stream_refill();                        // next byte, -1 at end of file or error
inline int stream_byte() {
    return archive.next < archive.fill ? archive.buffer[archive.next++] : stream_refill();
}
// The bytes buffered ahead of the stream, for a reader that takes them in
// place: at most `count` from `bytes`, then stream_advance by the number taken.
struct StreamWindow {
    const uint8_t *bytes;
    int count;
};
inline StreamWindow stream_window() { return {archive.buffer + archive.next, archive.fill - archive.next}; }
inline void stream_advance(int taken) { archive.next += taken; }
long stream_read(uint8_t *buffer, long count);  // bytes read
int stream_seek(int64_t position);              // 0 ok, -1 failure
int stream_skip(int64_t offset);
int64_t stream_tell();

int read_archive_byte();
unsigned read_archive_word();
uint32_t read_archive_long();
unsigned read_archive_block(uint8_t *buffer, unsigned count);

// Headers.
// The fixed fields of the header data in their stored order and sizes
// (format/zup_format.h gives their offsets; they are copied as stored),
// then what the engine derives from the rest.
struct BasicHeader {
    uint8_t fixed_size, maker_version, needed_version, host_system, header_flags;
    uint8_t pack_method, entry_type;
    uint8_t garble_modifier;
    uint32_t date_time;
    int32_t compressed_size, original_size;
    uint32_t data_crc;
    uint16_t name_offset;
    uint16_t attributes;
    unsigned header_length;
    uint32_t header_crc;
    char stored_name[NAME_SIZE];
    char *base_name;
    bool name_cut;  // the stored name did not fit its buffer
    bool garbled;
    char comment[COMMENT_SIZE];
};
extern PER_THREAD BasicHeader header;
extern PER_THREAD bool secured;
extern PER_THREAD uint32_t envelope_position;

// The Unix facts of the current entry, from its extended headers: reset by
// every load_header. `mode` holds the file type and permission bits.
// Packed: the fields lie as in the extended header, which is copied whole.
struct __attribute__((packed)) FileFacts {
    uint32_t mode;
    int64_t seconds;            // modification time, UTC
    uint32_t nanoseconds;
};
struct UnixFacts {
    bool present;
    FileFacts facts;
    char link_target[NAME_SIZE];   // "" unless the entry is a symbolic link
};
extern PER_THREAD UnixFacts unix_facts;

// The command the main header asks to run after extraction ("" for none).
struct RunCommand {
    char text[COMMAND_SIZE];
    uint8_t flags;              // RUN_IN_TEMP_FOLDER
};
extern PER_THREAD RunCommand run_command;

void locate_archive();
int load_header(bool main_header);
void skip_entry_data();
void print_dos_stamp(uint32_t stamp, bool short_year);

// Entry selection.
int select_entry();
int strip_pattern_prefix(const char *pattern);
int path_prefix_length(const char *name);
// Whether a base name fits a DOS pattern; the pattern is in upper case, the
// name in any.
bool wildcard_match(const char *name, const char *pattern);

#endif
