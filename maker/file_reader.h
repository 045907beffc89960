// Reading a file to pack: its bytes up to the size the walk met it at,
// either at once or, for a large file, on a thread of its own, so that the
// compressor can work on the parts already read while the rest comes in.
#ifndef ZUPSFX_MAKER_FILE_READER_H
#define ZUPSFX_MAKER_FILE_READER_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "maker/archive_writer.h"

namespace zup {

// The file's bytes up to `size` (its size when the walk met it); `changed`
// tells whether it then held fewer or more. A file that grows while it is
// read is so stored as it was, not read without end. Throws MakeError.
Bytes read_up_to(const std::string &path, uint64_t size, bool &changed);

// The same read on a thread of its own, a step at a time, with the CRC-32
// computed as the bytes come in. data() holds the first `size` bytes as
// wait_for says; a file that shrinks leaves zeros behind its end until
// finish() cuts them off.
class FileReader {
public:
    FileReader(const std::string &path, uint64_t size, size_t step);
    ~FileReader();
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;

    const uint8_t *data() const { return start_; }
    // Returns once data()[0, end) is read, or the reading has ended.
    void wait_for(size_t end);
    // Waits for the end of the reading; the bytes read, as read_up_to
    // gives them. Throws MakeError for a read error.
    Bytes finish(bool &changed);
    // The CRC-32 of the bytes finish() gave.
    uint32_t crc() const { return ~crc_register_; }

private:
    void read_all();

    std::string path_;
    size_t size_, step_;
    int fd_;
    Bytes bytes_;                 // room for size_ bytes from the start: it never moves
    const uint8_t *start_;        // bytes_.data(), taken before the reading starts
    uint32_t crc_register_ = 0xFFFFFFFF;
    size_t read_ = 0;             // bytes read so far (under mutex_)
    size_t kept_ = 0;             // of them, the ones the file still held at its size
    bool done_ = false, changed_ = false;
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable more_;
    std::thread thread_;
};

}  // namespace zup

#endif
