// The archive stream over the program's own file, and the checked reads
// that end the run when the file ends.
#include "archive/archive.h"
#include "base/host.h"
#include "base/run_state.h"

// Reads one file per thread through a fixed buffer. The logical position is buffer_position +
// next, while the handle stands at buffer_position + fill, so a refill first adds the old fill.
// Byte, word and long reads end the run at end of file; a block read returns a short count instead
// and alone feeds the CRC register.
PER_THREAD ArchiveStream archive;

int stream_open(const char *path) {
    archive.handle = host_open_read(path);
    archive.buffer_position = 0;
    archive.fill = archive.next = 0;
    return archive.handle < 0 ? -1 : 0;
}

void stream_close() {
    host_close(archive.handle);
    archive.handle = -1;
}

int stream_refill() {
    act_on_break();
    archive.buffer_position += archive.fill;
    long n = host_read(archive.handle, archive.buffer, STREAM_BUFFER_SIZE);
    archive.fill = n > 0 ? (int)n : 0;
    archive.next = archive.fill != 0;  // past the byte handed out
    return archive.fill ? archive.buffer[0] : -1;
}

// Every read goes through the buffer: the readers ask for a window at most.
long stream_read(uint8_t *buffer, long count) {
    long done = 0;
    while (done < count) {
        if (archive.next == archive.fill) {
            if (stream_refill() < 0) break;
            // The refill counted its first byte as handed out; going back to 0 lets the copy
            // include it.
            archive.next = 0;
        }
        long n = archive.fill - archive.next;
        if (n > count - done) n = count - done;
        __builtin_memcpy(buffer + done, archive.buffer + archive.next, n);
        archive.next += (int)n;
        done += n;
    }
    return done;
}

int64_t stream_tell() { return archive.buffer_position + archive.next; }

int stream_seek(int64_t position) {
    if (position < 0) return -1;
    uint64_t in_buffer = (uint64_t)(position - archive.buffer_position);  // wraps when before it
    // A position equal to fill still counts as inside, and the next read refills from there. With
    // buffer_position 65536 and fill 1000, position 66000 gives next 464, while 65000 wraps to a
    // huge value and takes the real seek.
    if (in_buffer <= (uint64_t)archive.fill) {
        archive.next = (int)in_buffer;
        return 0;
    }
    if (host_seek(archive.handle, position, HOST_SEEK_SET) < 0) return -1;
    archive.buffer_position = position;
    archive.fill = archive.next = 0;
    return 0;
}

int stream_skip(int64_t offset) { return stream_seek(stream_tell() + offset); }

int read_archive_byte() {
    int c = stream_byte();
    if (c < 0) stop_with_error("Can't read file!  Damaged file?");
    return c;
}

unsigned read_archive_word() {
    // The low byte needs its own statement, since C++ leaves the evaluation order of the operands
    // of | open; bytes 0x60, 0xEA give 0xEA60.
    unsigned low = read_archive_byte();
    return low | (unsigned)read_archive_byte() << 8;
}

uint32_t read_archive_long() {
    uint32_t low = read_archive_word();
    return low | (uint32_t)read_archive_word() << 16;
}

unsigned read_archive_block(uint8_t *buffer, unsigned count) {
    unsigned n = (unsigned)stream_read(buffer, count);
    crc_add_block(buffer, n);
    return n;
}
