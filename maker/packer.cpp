// The packer behind `zup make`: the folder walk, entry building and the
// streamed writing of the self-extracting file through a temporary file.
#include "maker/packer.h"
#include "maker/seal.h"
#include "maker/archive_reader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "format/dos_stamp.h"
#include "maker/compressor.h"
#include "maker/entry_check.h"
#include "maker/file_reader.h"
#include "maker/ordered_work.h"

namespace zup {

namespace {

// Reads errno when called, so callers use it right after the call that failed, before another call
// can overwrite errno. The returned string is a copy of strerror's text, which a later strerror
// call may replace.
std::string errno_text() { return std::strerror(errno); }

// ---- the walk -------------------------------------------------------------

struct Walk {
    explicit Walk(const WalkRules &walk_rules) : rules(walk_rules) {}
    // Held by reference, so the rules passed to collect_items must outlive the walk.
    const WalkRules &rules;
    std::vector<PackItem> items;
    // The stored names already taken. add_item uses it to refuse a second path that maps to the
    // same name, since different disk paths can give one stored name.
    std::set<std::string> names;
    size_t left_out = 0;
    // The skip fields identify the existing output file by device and inode rather than by path,
    // so it is recognised under any spelling or hard link. They mean nothing while have_skip is
    // false.
    bool have_skip = false;
    dev_t skip_dev = 0;
    ino_t skip_ino = 0;
};

void warn(const std::string &message) { std::fprintf(stderr, "zup: %s\n", message.c_str()); }

// A path that cannot be stored: the end of a strict walk, else a warning.
void leave_out(Walk &walk, const std::string &message) {
    // In a strict walk this throws, so the code after a leave_out call runs only in a lenient
    // walk. There the caller must itself drop the path, by returning or continuing.
    if (walk.rules.strict) throw MakeError(message);
    warn(message + "; left out");
    walk.left_out++;
}

bool has_control_code(const std::string &name) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61, below 0x20,
    // and every accented name would be refused as holding a control code.
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Why a name cannot be stored, or "".
std::string name_fault(const std::string &name) {
    if (name.size() > kNameMax)
        return "the stored name is " + std::to_string(name.size()) + " bytes long, more than " +
               std::to_string(kNameMax);
    if (name.find('\\') != std::string::npos)
        return "the name holds a '\\', which the extractor reads as a folder separator";
    if (has_control_code(name)) return "the name holds a control code";
    return "";
}

bool is_skip(const Walk &walk, const struct stat &info) {
    return walk.have_skip && info.st_dev == walk.skip_dev && info.st_ino == walk.skip_ino;
}

// The link's target, or "" (after leave_out) when it cannot be read or stored.
std::string link_target_of(Walk &walk, const std::string &disk_path) {
    std::string target(4096, '\0');
    // readlink adds no terminating NUL and reports only the length, so the buffer is cut to that
    // length below; otherwise the target would keep its zero padding.
    ssize_t length = ::readlink(disk_path.c_str(), target.data(), target.size());
    if (length < 0) return leave_out(walk, "cannot read the link " + disk_path + ": " + errno_text()), "";
    target.resize(static_cast<size_t>(length));
    if (target.empty() || target.size() > kNameMax)
        return leave_out(walk, disk_path + ": the link's target is " + std::to_string(target.size()) +
                                   " bytes long; 1 to " + std::to_string(kNameMax) + " can be stored"),
               "";
    return target;
}

// Adds the item; false when it is left out.
bool add_item(Walk &walk, const std::string &disk_path, const std::string &name, const struct stat &info) {
    // The checks run from cheap to costly, and the name is claimed only after all of them pass.
    // `info` decides the type: for a followed link it already describes the target, so the entry
    // is stored as an ordinary file.
    bool is_dir = S_ISDIR(info.st_mode);
    bool is_link = S_ISLNK(info.st_mode);
    std::string fault = name_fault(name);
    if (!fault.empty()) return leave_out(walk, disk_path + ": " + fault), false;
    if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) >= kEntrySizeLimit)
        return leave_out(walk, disk_path + ": files of 2 GiB or more cannot be stored"), false;
    std::string target;
    if (is_link && (target = link_target_of(walk, disk_path)).empty()) return false;
    if (S_ISREG(info.st_mode)) {
        // The file is opened only to learn now whether it can be read, so that an unreadable file
        // is left out by the walk's rules instead of failing later while its entry is built.
        // O_NONBLOCK keeps the open from hanging should the path have become a FIFO since it was
        // examined.
        int fd = ::open(disk_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return leave_out(walk, "cannot read " + disk_path + ": " + errno_text()), false;
        ::close(fd);
    }
    // This comes last among the checks so that a path left out for another reason does not occupy
    // the name. The first path to claim a name keeps it; later ones are left out.
    if (!walk.names.insert(name).second)
        return leave_out(walk, disk_path + ": the name " + name + " is given twice"), false;
    PackItem item;
    item.disk_path = disk_path;
    item.stored_name = name;
    item.is_dir = is_dir;
    item.is_link = is_link;
    item.link_target = std::move(target);
    // This size feeds the progress total and the weight that OrderedWork limits, as well as the
    // reading of the file. A folder counts 0, and a link counts its target's length: a link to
    // "lib.so.1" counts 8.
    item.size = is_dir ? 0 : is_link ? item.link_target.size() : static_cast<uint64_t>(info.st_size);
    item.date_time = dos_stamp(info.st_mtime);
    item.attributes = dos_attributes(info.st_mode);
    item.mode = static_cast<uint32_t>(info.st_mode);
    item.seconds = info.st_mtim.tv_sec;
    item.nanoseconds = static_cast<uint32_t>(info.st_mtim.tv_nsec);
    walk.items.push_back(std::move(item));
    return true;
}

// Serves both disk paths and stored names. An empty folder adds no slash, so the contents of "."
// are stored as "a" and not "/a"; a folder ending in a slash gets no second one, so "/" and "etc"
// give "/etc".
std::string join(const std::string &folder, const std::string &name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The folder's names in byte order; false (after leave_out) when it cannot be read.
bool folder_names(Walk &walk, const std::string &disk_path, std::vector<std::string> &names) {
    DIR *dir = ::opendir(disk_path.c_str());
    if (!dir) return leave_out(walk, "cannot read the folder " + disk_path + ": " + errno_text()), false;
    while (dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // readdir returns names in no fixed order. Sorting them makes the order of entries, and so the
    // archive's bytes, independent of the file system. The folder is already closed here, so the
    // descent into subfolders holds no descriptor per level.
    std::sort(names.begin(), names.end());
    return true;
}

void walk_path(Walk &walk, const std::string &disk_path, const std::string &name, const struct stat &info);

void walk_folder(Walk &walk, const std::string &disk_path, const std::string &name) {
    std::vector<std::string> names;
    if (!folder_names(walk, disk_path, names)) return;
    for (const std::string &child : names) {
        std::string child_path = join(disk_path, child);
        std::string child_name = join(name, child);
        // The test comes before lstat, so an excluded path is never examined and cannot cause a
        // warning or end a strict walk. Excluding a folder drops everything beneath it, because
        // the walk does not enter it.
        if (excluded(child_name, walk.rules.excludes)) continue;
        struct stat info;
        if (::lstat(child_path.c_str(), &info) != 0) {
            leave_out(walk, "cannot read " + child_path + ": " + errno_text());
            continue;
        }
        if (S_ISLNK(info.st_mode) && walk.rules.follow_links) {
            // Links to files are stored as the file; links to folders are not
            // followed, so that a loop cannot make the walk endless, and
            // dangling links have nothing to store.
            if (::stat(child_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                warn("skipping the link " + child_path);
                continue;
            }
        }
        if (is_skip(walk, info)) continue;  // the old output file
        walk_path(walk, child_path, child_name, info);
    }
}

// Recurses with walk_folder. A folder's own item is added before its contents, so it precedes them
// in the archive, and a folder that add_item leaves out takes its contents with it.
void walk_path(Walk &walk, const std::string &disk_path, const std::string &name, const struct stat &info) {
    if (S_ISDIR(info.st_mode)) {
        // A folder given as "." or "/": only its contents are stored.
        if (name.empty() || add_item(walk, disk_path, name, info)) walk_folder(walk, disk_path, name);
    } else if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
        add_item(walk, disk_path, name, info);
    } else {
        warn("skipping " + disk_path + ": not a file or folder");
    }
}

// ---- the output file ------------------------------------------------------

// The temporary file's name, for the signal handler that removes it.
char pending_temp[4096];

// Uses only calls that POSIX permits inside a signal handler. Restoring the default action and
// raising the signal again makes the process end by that signal, so its parent sees the true cause
// instead of a normal exit.
extern "C" void remove_temp_and_die(int signal_number) {
    if (pending_temp[0]) ::unlink(pending_temp);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// A temporary file beside the output, removed unless committed.
class TempOutput {
public:
    explicit TempOutput(const std::string &out) : out_(out) {
        // The temporary file is created in the output's own folder because rename cannot move a
        // file between file systems, and within one it replaces the old output in a single step.
        path_ = out + ".zupXXXXXX";
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0) throw MakeError("cannot create a file beside " + out + ": " + errno_text());
        // The name is copied before the handlers are installed, so they find it complete. A path
        // too long for the buffer leaves it empty, and the handler then unlinks nothing.
        if (path_.size() < sizeof pending_temp) std::strcpy(pending_temp, path_.c_str());
        // A signal that was ignored (nohup) stays ignored.
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            old_[index(sig)] = ::signal(sig, remove_temp_and_die);
            if (old_[index(sig)] == SIG_IGN) ::signal(sig, SIG_IGN);
        }
    }
    // After a failure this removes the partial file, and an existing output stays as it was. The
    // signal handlers go back to their earlier settings only after the file has been dealt with.
    ~TempOutput() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
        pending_temp[0] = 0;
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, old_[index(sig)]);
    }
    TempOutput(const TempOutput &) = delete;
    TempOutput &operator=(const TempOutput &) = delete;

    void write(const uint8_t *data, size_t size) {
        while (size) {
            // write may accept only part of the data, so the loop goes on from where it stopped,
            // and a call interrupted by a signal is repeated. position_ grows by what was really
            // written, since pack derives offsets and sizes from it.
            ssize_t put = ::write(fd_, data, size);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) throw MakeError("cannot write " + out_ + ": " + errno_text());
            data += put;
            size -= static_cast<size_t>(put);
            position_ += static_cast<uint64_t>(put);
        }
    }
    void write(const Bytes &bytes) { write(bytes.data(), bytes.size()); }
    void rewrite(uint64_t offset, const Bytes &bytes) {
        // pwrite leaves the file offset alone, and position_ is not changed either, so later
        // writes still append at the end after an earlier part has been replaced.
        if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(bytes.size()))
            throw MakeError("cannot write " + out_ + ": " + errno_text());
    }
    uint64_t position() const { return position_; }
    Bytes contents() const {
        // Reads back the whole file so far into memory, through pread so that the append position
        // does not move.
        Bytes bytes(position_);
        if (::pread(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            throw MakeError("cannot read back " + out_ + ": " + errno_text());
        return bytes;
    }
    void commit() {
        // mkstemp creates the file readable by its owner alone, so the mode is widened to make the
        // result executable. close is checked because a delayed write error may first show there,
        // and it must be known before the old output is replaced.
        if (::fchmod(fd_, 0755) != 0 || ::close(fd_) != 0) {
            fd_ = -1;
            throw MakeError("cannot write " + out_ + ": " + errno_text());
        }
        fd_ = -1;
        if (::rename(path_.c_str(), out_.c_str()) != 0)
            throw MakeError("cannot rename the new file to " + out_ + ": " + errno_text());
        // Set only once the rename has succeeded; if it fails, the destructor still removes the
        // temporary file.
        committed_ = true;
    }

private:
    static int index(int sig) { return sig == SIGINT ? 0 : sig == SIGTERM ? 1 : 2; }
    std::string out_, path_;
    int fd_ = -1;
    uint64_t position_ = 0;
    bool committed_ = false;
    void (*old_[3])(int) = {};
};

// ---- entries --------------------------------------------------------------

struct BuiltEntry {
    HeaderSpec fields;
    Bytes data;
    bool changed = false;   // the file's size changed while it was read
    bool compressed = false;  // the compressor's progress counted its bytes
};

void check_header_size(const HeaderSpec &fields, const std::string &what) {
    // Builds the header data just to measure it. build_entry calls this before it reads the file,
    // so a name or link target too long for a header fails before any data is compressed.
    size_t size = header_data(fields).size();
    if (size > kHeaderDataMax)
        throw MakeError(what + ": the header would be " + std::to_string(size) + " bytes, more than " +
                        std::to_string(kHeaderDataMax));
}

// The file data read and being compressed at one time, beyond the entry
// the writer waits for.
constexpr uint64_t kBuildingBytes = 256u << 20;

// Depends only on the entry's index, so that a rebuild gives the same bytes. The result wraps at
// 256: index 0 gives 0x3B, 1 gives 0xD8 and 2 gives 0x75. As 0x9D is odd, 256 successive entries
// all get different values.
uint8_t garble_modifier_for(size_t index) { return static_cast<uint8_t>(index * 0x9D + 0x3B); }

// Runs as a job on the worker threads, several at once, and writes only to its own entry and the
// shared atomic `progress`. `runner` is the OrderedWork that runs the job, which lets compress
// split a large file among idle workers. An exception leaving here is kept in the job's slot and
// rethrown by take on pack's thread.
BuiltEntry build_entry(const PackItem &item, size_t index, const PackOptions &options,
                       std::atomic<uint64_t> &progress, TaskRunner &runner) {
    BuiltEntry entry;
    HeaderSpec &fields = entry.fields;
    fields.header_flags = 0x10;
    fields.entry_type = item.is_dir ? 3 : 0;
    fields.date_time = item.date_time;
    fields.attributes = item.attributes;
    fields.name = item.stored_name;
    size_t slash = item.stored_name.rfind('/');
    // The offset of the last path component within the stored name: for "a/b/c.txt" the last slash
    // is at 3, so the offset is 4. A name without a slash gives 0.
    fields.name_offset = slash == std::string::npos ? 0 : static_cast<uint16_t>(slash + 1);
    fields.extended.push_back(unix_facts_extension(item.mode, item.seconds, item.nanoseconds));
    if (item.is_link) fields.extended.push_back(link_target_extension(item.link_target));
    check_header_size(fields, item.disk_path);
    if (item.is_dir) return entry;

    // Each part of the compressed data is checked on the thread that
    // compressed it, right after it: the engine's decoder, its window
    // holding the bytes before the part, expands the part's blocks.
    PartHook check_part = [&](const uint8_t *data, size_t start, size_t end, BitWriter &blocks) {
        if (options.damage_for_test) options.damage_for_test(blocks.bytes());
        // The history is the full window just before the part, which back references may reach
        // into. A part that starts less than a window from the beginning gets none.
        const uint8_t *history = start >= WINDOW_SIZE ? data + start - WINDOW_SIZE : nullptr;
        if (options.verify && !part_decodes_to(blocks, history, data + start, end - start))
            throw MakeError(item.disk_path + ": internal error: compressed at level " +
                            std::to_string(options.level) +
                            ", the data does not expand to the file; nothing was written");
    };
    Bytes plain, packed;
    bool compressed = false;
    if (item.is_link) {
        // A link's data is its target: a reader that knows no links gets a
        // file that names it.
        plain = Bytes(item.link_target.begin(), item.link_target.end());
        fields.data_crc = crc32(plain);
    } else if (options.method != 0 && item.size > kPartBytes) {
        // A file of several parts is read on a thread of its own while the
        // parts already read are compressed; when it shrank meanwhile, the
        // parts held other bytes and its data is compressed again.
        FileReader reader(item.disk_path, item.size, kPartBytes);
        // Compression starts while the file is still being read, straight from the reader's
        // buffer. The callback holds a part back until its bytes, up to `end`, have arrived.
        packed = compress(reader.data(), item.size, options.level, &progress, &runner,
                          [&](size_t end) { reader.wait_for(end); }, check_part);
        plain = reader.finish(entry.changed);
        fields.data_crc = reader.crc();
        // The length decides, not entry.changed: if item.size bytes came back, the packed data
        // covers them and is kept. A shorter result is compressed afresh below from the bytes that
        // were really read.
        compressed = plain.size() == item.size;
    } else {
        plain = read_up_to(item.disk_path, item.size, entry.changed);
        fields.data_crc = crc32(plain);
    }
    // The size and the CRC describe the original bytes, so both are taken before `plain` is
    // replaced by packed and then garbled data. compressed_size is set after those steps, from
    // what will actually be written.
    fields.original_size = static_cast<uint32_t>(plain.size());
    if (options.method != 0 && !plain.empty()) {
        if (!compressed)
            packed = compress(plain.data(), plain.size(), options.level, &progress, &runner, {}, check_part);
        // Set even when the packed form is discarded below for not being smaller, because the
        // compressor has already counted these bytes and entry_done must not add them again.
        entry.compressed = true;
        if (packed.size() < plain.size()) {
            fields.pack_method = static_cast<uint8_t>(method_for_level(options.level));
            plain = std::move(packed);
        }
    }
    // Garbling comes after compression, since scrambled data would hardly compress.
    if (!options.password.empty()) {
        fields.header_flags |= 0x01;
        fields.garble_modifier = garble_modifier_for(index);
        plain = garble(plain, options.password, fields.garble_modifier);
    }
    fields.compressed_size = static_cast<uint32_t>(plain.size());
    entry.data = std::move(plain);
    return entry;
}

// ---- reporting ------------------------------------------------------------

// The progress line counts the bytes of the entries written and those the
// compressor has parsed of the entries in work, so that one large file
// moves it too.
class Reporter {
public:
    Reporter(const PackOptions &options, size_t files, uint64_t bytes)
        : options_(options), files_total_(files), bytes_total_(bytes) {}

    // The one member that worker threads change; the others belong to the thread that calls take.
    // Relaxed order is enough because the value only feeds the display and guards no other data.
    std::atomic<uint64_t> parsed{0};  // bytes parsed by the compressor, all entries

    void start() { show(); }
    void warn(const std::string &message) {
        // The progress line is wiped first so that the message does not run into its remains, then
        // drawn again beneath it.
        clear();
        zup::warn(message);
        show();
    }
    void entry_done(const PackItem &item, const BuiltEntry &entry) {
        files_done_++;
        // Adds item.size, the same figure that bytes_total_ sums, for entries that did not pass
        // through the compressor. Adding it for the compressed ones would count them twice, as
        // their bytes are already in `parsed`.
        if (!entry.compressed) bytes_done_ += item.size;
        if (options_.verbose) {
            clear();
            const char *how = item.is_dir ? "folder" : item.is_link ? "link" : entry.fields.pack_method ? "packed" : "stored";
            std::fprintf(options_.report, "%-7s %10llu -> %10llu  %s%s\n", how,
                         static_cast<unsigned long long>(item.size),
                         static_cast<unsigned long long>(entry.data.size()), item.stored_name.c_str(),
                         item.is_dir ? "/" : "");
        }
        show();
    }
    void finish() {
        if (options_.progress && shown_) std::fputc('\n', options_.report);
        if (options_.report) std::fflush(options_.report);
    }
    void show() {
        if (!options_.progress) return;
        // The sum is capped at the total because a file that shrank goes through the compressor
        // twice, which could otherwise show more than 100%.
        uint64_t bytes = std::min(bytes_total_, bytes_done_ + parsed.load(std::memory_order_relaxed));
        // With 200 bytes in all and 50 done this gives 25. When there are no bytes to count, as
        // with folders alone, the share of entries is used, and an empty list shows 100.
        int percent = bytes_total_ ? static_cast<int>(bytes * 100 / bytes_total_)
                                   : files_total_ ? static_cast<int>(files_done_ * 100 / files_total_) : 100;
        int width = std::fprintf(options_.report, "\r%zu/%zu files, %llu/%llu bytes, %3d%%", files_done_,
                                 files_total_, static_cast<unsigned long long>(bytes),
                                 static_cast<unsigned long long>(bytes_total_), percent);
        // Keeps the widest line printed so far, so that clear() overwrites enough columns even
        // after a longer line.
        width_ = std::max(width_, width);
        shown_ = true;
        std::fflush(options_.report);
    }

private:
    void clear() {
        if (!options_.progress || !shown_) return;
        std::fprintf(options_.report, "\r%*s\r", width_, "");
    }

    const PackOptions &options_;
    size_t files_total_, files_done_ = 0;
    uint64_t bytes_total_, bytes_done_ = 0;   // bytes_done_: of written entries the compressor did not count
    int width_ = 0;
    bool shown_ = false;
};

// ---- the main header ------------------------------------------------------

HeaderSpec main_header(const PackOptions &options) {
    if (options.comment.size() > kCommentMax)
        throw MakeError("the comment is " + std::to_string(options.comment.size()) + " bytes long, more than " +
                        std::to_string(kCommentMax));
    if (options.comment.find('\0') != std::string::npos) throw MakeError("the comment holds a NUL byte");
    HeaderSpec fields;
    fields.header_flags = 0x10;
    fields.entry_type = 2;
    fields.date_time = dos_stamp(options.archive_time.value_or(std::time(nullptr)));
    fields.compressed_size = fields.date_time;
    // The archive's own name is left empty (nothing shows it), so that the
    // same inputs give the same bytes under any output name.
    fields.comment = options.comment;
    if (!options.run_command.empty())
        fields.extended.push_back(run_command_extension(options.run_command, options.temp_folder));
    // Measured here, before the walk and before any file is created, so that an oversized comment
    // or command fails early.
    check_header_size(fields, options.out);
    return fields;
}

void check_options(const PackOptions &options) {
    if (options.out.empty() || options.out.back() == '/') throw MakeError("no output file name");
    if (options.paths.empty()) throw MakeError("nothing to pack");
    if (options.seal_text.size() > SIGNATURE_TEXT_SIZE) throw MakeError("the seal text is longer than 76 bytes");
    // The stub shows the text on the receiver's terminal.
    for (unsigned char c : options.seal_text)
        if (c < 0x20 || c == 0x7F)
            throw MakeError("the seal text holds a control character (byte " + std::to_string(c) + "); give plain text");
    if (options.method != 0 && options.method != 1) throw MakeError("the method must be 0 or 1");
    if (options.level < 1 || options.level > 9) throw MakeError("the level must be 1 to 9");
    if (options.temp_folder && options.run_command.empty()) throw MakeError("a temporary folder needs a command to run");
    struct stat info;
    // When nothing exists at the output path the function ends here, so a check that must apply to
    // every run has to stand above this line.
    if (::stat(options.out.c_str(), &info) != 0) return;
    if (!S_ISREG(info.st_mode)) throw MakeError(options.out + " exists and is not a file");
    if (!options.walk.force && !is_our_sfx(options.out))
        throw MakeError(options.out + " exists and is not a self-extracting file made by zup; give --force to replace it");
}

}  // namespace

// The stamp is in local time, so the same moment gives different stamps in different time zones.
// The struct tm fields are shifted to calendar values: tm_year 124 and tm_mon 0 become 2024 and 1.
// A time that cannot be converted gets the earliest stamp.
uint32_t dos_stamp(std::time_t when) {
    struct tm local;
    if (!::localtime_r(&when, &local)) return DOS_STAMP_EARLIEST;
    return dos_stamp_pack(
        DosTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec});
}

// Read-only follows the owner's write bit alone. A file of mode 0444 gives 0x21 and a folder of
// mode 0755 gives 0x30.
uint16_t dos_attributes(mode_t mode) {
    uint16_t attributes = 0x20;
    if (!(mode & S_IWUSR)) attributes |= 0x01;
    if (S_ISDIR(mode)) attributes |= 0x10;
    return attributes;
}

std::string stored_name_of(const std::string &path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        // A ".." discards everything collected before it, so the stored name never climbs out of
        // its folder: "../a/./b//c" gives "a/b/c", and "a/b/../c" gives "c". Paths such as "/" or
        // "." leave no parts, and the result is empty.
        if (part == "..") parts.clear();
        else if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    std::string name;
    for (const std::string &part : parts) name += (name.empty() ? "" : "/") + part;
    return name;
}

size_t archive_offset(size_t stub_size) {
    // Rounds the stub up to a multiple of 16: 20000 stays as it is, while 20001 becomes 20016. A
    // result below SEARCH_START is raised to it, and pack fills the gap with zeros.
    size_t offset = std::max<size_t>(SEARCH_START, (stub_size + 15) / 16 * 16);
    if (offset >= SEARCH_END)
        throw MakeError("the stub is " + std::to_string(stub_size) + " bytes long; the archive must begin by 24999");
    return offset;
}

bool excluded(const std::string &name, const std::vector<std::string> &patterns) {
    for (const std::string &pattern : patterns) {
        // Tries the whole name and then what follows each slash: "x/build" is tested as "x/build"
        // and "build", so the pattern "build" matches a folder at any depth. With no flags given
        // to fnmatch, "*" also matches slashes.
        for (size_t from = 0; from != std::string::npos; from = name.find('/', from)) {
            if (from) from++;
            if (::fnmatch(pattern.c_str(), name.c_str() + from, 0) == 0) return true;
        }
    }
    return false;
}

std::vector<PackItem> collect_items(const std::vector<std::string> &paths, const WalkRules &rules,
                                    const std::string &skip_path, size_t *left_out) {
    Walk walk(rules);
    struct stat info;
    if (!skip_path.empty() && ::stat(skip_path.c_str(), &info) == 0) {
        walk.have_skip = true;
        walk.skip_dev = info.st_dev;
        walk.skip_ino = info.st_ino;
    }
    for (const std::string &path : paths) {
        std::string disk_path = path.empty() || path[0] == '/' ? path : join(rules.directory, path);
        std::string name = stored_name_of(path);
        if (!name.empty() && excluded(name, rules.excludes)) continue;
        // Paths given by the user are resolved with stat, so a link named directly is stored as
        // what it points to, whatever follow_links says. Only links found inside folders are
        // examined with lstat.
        if (::stat(disk_path.c_str(), &info) != 0) {
            leave_out(walk, "cannot read " + disk_path + ": " + errno_text());
            continue;
        }
        if (is_skip(walk, info)) {
            // Naming the output itself as an input ends the run unless force is set, when it is
            // passed over. Inside a walked folder the old output is passed over either way.
            if (!rules.force) throw MakeError(disk_path + " is the output file; give another name for the output");
            continue;
        }
        walk_path(walk, disk_path, name, info);
    }
    if (left_out) *left_out = walk.left_out;
    return walk.items;
}

PackResult pack(const PackOptions &options) {
    check_options(options);
    HeaderSpec main = main_header(options);
    PackResult result;
    std::vector<PackItem> items = collect_items(options.paths, options.walk, options.out, &result.left_out);
    Bytes stub = options.stub.empty() ? built_in_stub() : options.stub;
    size_t offset = archive_offset(stub.size());

    for (const PackItem &item : items) result.original_bytes += item.size;
    Reporter reporter(options, items.size(), result.original_bytes);

    // Created only after the walk has finished, so that the temporary file beside the output
    // cannot be collected as an input. It is declared before the workers, so on an exception they
    // are joined first and the file is removed afterwards.
    TempOutput out(options.out);
    stub.resize(offset, 0);
    out.write(stub);
    // This first main header holds the place; its final values are known only once all entries are
    // written. The second encoding must have the same length, because the entries follow directly
    // after it.
    Bytes main_bytes = encode_header(main);
    out.write(main_bytes);
    reporter.start();
    // Entries are built (read, compressed, garbled) in parallel, the parts
    // of a large file too; each depends only on its own file and parts lie
    // at fixed places, so the archive is the same on any machine.
    OrderedWork<BuiltEntry> built(
        items.size(), [&](size_t i) { return build_entry(items[i], i, options, reporter.parsed, built); },
        [&](size_t i) { return items[i].size; }, kBuildingBytes, options.threads);
    // take hands out entries in index order, so the archive follows the order of `items` whichever
    // worker finishes first. An entry over kBuildingBytes is still built once it is the one waited
    // for; otherwise a 100 MiB file does not start beside a 200 MiB one in flight.
    for (size_t i = 0; i < items.size(); i++) {
        BuiltEntry entry = built.take([&] { reporter.show(); });
        Bytes header = encode_header(entry.fields);
        // Tested before anything of the entry is written. The 4 stands for the end bytes written
        // after the last entry.
        if (out.position() + header.size() + entry.data.size() + 4 > kFileSizeMax)
            throw MakeError(items[i].disk_path + ": the archive would grow past 4 GiB, beyond 32-bit offsets");
        out.write(header);
        out.write(entry.data);
        if (entry.changed) {
            reporter.warn(items[i].disk_path + ": the file changed while it was read; stored as far as its size when the walk met it");
            result.changed++;
        }
        reporter.entry_done(items[i], entry);
    }
    out.write(Bytes{0x60, 0xEA, 0x00, 0x00});

    // Counts from the main header through the end bytes, without the stub before it. The envelope,
    // if there is one, is written later and is not included.
    main.original_size = static_cast<uint32_t>(out.position() - offset);
    if (options.seal) {
        // The envelope's place is fixed before the digest covers the header.
        main.header_flags |= 0x40;
        main.data_crc = static_cast<uint32_t>(out.position());
        main.attributes = kEnvelopeSize;
    }
    Bytes final_main = encode_header(main);
    if (final_main.size() != main_bytes.size()) throw MakeError("internal error: the main header changed size");
    out.rewrite(offset, final_main);
    // Must follow the rewrite, because the envelope is made from the file as read back, and that
    // has to include the final main header.
    if (options.seal) out.write(make_envelope(out.contents(), options.seal_text));
    result.entries = items.size();
    result.file_size = out.position();
    // Until this call an existing output file is untouched, so an exception from any earlier step
    // leaves it as it was.
    out.commit();
    reporter.finish();
    return result;
}

}  // namespace zup
