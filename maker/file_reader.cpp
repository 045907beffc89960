// Reading a file to pack, at once or on a thread of its own.
#include "maker/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zup {

namespace {

int open_to_read(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw MakeError("cannot read " + path + ": " + std::strerror(errno));
    return fd;
}

// Reads up to size bytes; fewer only at the file's end.
size_t read_fully(int fd, uint8_t *to, size_t size, const std::string &path) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, to + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw MakeError("cannot read " + path + ": " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

}  // namespace

Bytes read_up_to(const std::string &path, uint64_t size, bool &changed) {
    int fd = open_to_read(path);
    Bytes out(size + 1);
    size_t got;
    try {
        got = read_fully(fd, out.data(), out.size(), path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    changed = got != size;
    out.resize(std::min<size_t>(got, size));
    return out;
}

FileReader::FileReader(const std::string &path, uint64_t size, size_t step)
    : path_(path), size_(size), step_(step), fd_(open_to_read(path)) {
    bytes_.reserve(size_ + 1);
    start_ = bytes_.data();
    thread_ = std::thread([this] { read_all(); });
}

FileReader::~FileReader() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
}

void FileReader::read_all() {
    // The bytes are zeroed a step at a time too (room for them was taken
    // at the start): that is most of a large read's time.
    size_t at = 0;
    bool shrank = false;
    try {
        while (at < size_) {
            size_t n = std::min(step_, size_ - at);
            bytes_.resize(at + n);
            size_t got = read_fully(fd_, bytes_.data() + at, n, path_);
            crc_register_ = crc32(bytes_.data() + at, got, crc_register_);
            std::lock_guard<std::mutex> lock(mutex_);
            kept_ = at + got;
            at += n;
            read_ = at;
            more_.notify_all();
            if (got < n) {
                shrank = true;
                break;
            }
        }
        uint8_t beyond;
        if (!shrank && read_fully(fd_, &beyond, 1, path_) == 1) changed_ = true;
    } catch (...) {
        error_ = std::current_exception();
    }
    if (shrank || error_) bytes_.resize(size_);   // zeros behind the end, for the compressor still reading
    std::lock_guard<std::mutex> lock(mutex_);
    changed_ = changed_ || shrank;
    done_ = true;
    more_.notify_all();
}

void FileReader::wait_for(size_t end) {
    std::unique_lock<std::mutex> lock(mutex_);
    more_.wait(lock, [&] { return done_ || read_ >= end; });
}

Bytes FileReader::finish(bool &changed) {
    thread_.join();
    if (error_) std::rethrow_exception(error_);
    changed = changed_;
    bytes_.resize(kept_);
    return std::move(bytes_);
}

}  // namespace zup
