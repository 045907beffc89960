// The host layer over the Win32 calls of kernel32 alone: the Windows stub's
// backend, with its own entry point (no C runtime). Names are UTF-8 in the
// engine and UTF-16 for the wide calls; the console gets UTF-8.
#include <windows.h>

#include "base/host.h"
#include "base/windows_names.h"

// A command line holds up to 32,767 UTF-16 units, each 3 bytes of UTF-8 at
// most (a pair of them, 4).
enum { WIDE_PATH_SIZE = 1024, COMMAND_LINE_UTF8_SIZE = 3 * 32768, ARGUMENTS_MAX = 128 };

static volatile LONG break_pending;
static bool stdout_muted;
static UINT original_output_page;
static void (*exit_procedure)();

// Windows handles fit in 32 bits (they are kept so for 32-bit processes);
// INVALID_HANDLE_VALUE, all bits set, becomes -1.
static int handle_number(HANDLE handle) { return (int)(INT_PTR)handle; }
static HANDLE handle_of(int handle) { return (HANDLE)(INT_PTR)handle; }

unsigned host_dos_version() { return 0x0500; }

int host_own_path(char *buf, int size, const char *) {
    static wchar_t module[WIDE_PATH_SIZE];
    DWORD n = GetModuleFileNameW(nullptr, module, WIDE_PATH_SIZE);
    if (n == 0 || n >= WIDE_PATH_SIZE) return -1;
    return WideCharToMultiByte(CP_UTF8, 0, module, -1, buf, size, nullptr, nullptr) ? 0 : -1;
}

// ReadFile and WriteFile take the same arguments (the one's buffer const).
typedef BOOL(WINAPI *TransferCall)(HANDLE, void *, DWORD, DWORD *, OVERLAPPED *);

// Whole transfers: partial reads and writes are continued. A read of no
// bytes is the end of the file; a write of none is a failure.
static long transfer(bool writing, int handle, char *buf, long count) {
    HANDLE file = handle_of(handle);
    TransferCall call = writing ? (TransferCall)WriteFile : ReadFile;
    long done = 0;
    while (done < count) {
        DWORD n = 0;
        BOOL ok = call(file, buf + done, (DWORD)(count - done), &n, nullptr);
        if (!ok || (n == 0 && writing)) return done ? done : -1;
        if (n == 0) break;
        done += (long)n;
    }
    return done;
}

long host_read(int handle, void *buf, long count) { return transfer(false, handle, (char *)buf, count); }
long host_write(int handle, const void *buf, long count) { return transfer(true, handle, (char *)buf, count); }

// The room is only a hint; Windows grows files well enough without it.
void host_reserve(int, long) {}

int64_t host_seek(int handle, int64_t offset, int whence) {
    LARGE_INTEGER distance, position;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(handle_of(handle), distance, &position, (DWORD)whence)) return -1;
    return position.QuadPart;
}

// Windows names a file in a folder by the folder's path, so each open
// folder keeps the path it was opened by. Its handle shares no deleting:
// while it is open the folder cannot be moved or removed, and the path
// keeps naming the folder that was checked.
enum { OPEN_FOLDER_MAX = 8 };
struct OpenFolder {
    HANDLE handle;
    wchar_t path[WIDE_PATH_SIZE];
};
static OpenFolder open_folders[OPEN_FOLDER_MAX];

int host_close(int handle) {
    for (OpenFolder &folder : open_folders)
        if (folder.handle == handle_of(handle)) folder.handle = nullptr;
    return CloseHandle(handle_of(handle)) ? 0 : -1;
}

// The path of `name` in `folder` as UTF-16, written to `path` (a rename
// needs two, an open folder keeps its own); empty when it cannot be formed.
// A drive ("C:"), which only a target folder as typed can name, stands for
// the drive's root.
static wchar_t scratch[2][WIDE_PATH_SIZE];

static const wchar_t *path_in(int folder, const char *name, wchar_t *path) {
    int n = 0;
    bool drive = name[0] && name[1] == ':' && !name[2];
    for (const OpenFolder &open : open_folders)
        if (folder != HOST_CWD && !drive && open.handle == handle_of(folder))
            for (; open.path[n]; n++) path[n] = open.path[n];
    if (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') path[n++] = '\\';
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, path + n, WIDE_PATH_SIZE - n - 1)) n = 0, path[0] = 0;
    if (drive) path[2] = '\\', path[3] = 0;
    return path;
}

// CreateFileW for the opens here, none of which passes security attributes
// or a template. Out of line: each open then passes five values, not seven.
__attribute__((noinline)) static HANDLE open_path(const wchar_t *path, DWORD access, DWORD share, DWORD disposition,
                                                  DWORD flags) {
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

// Only a file on a disk: no folder (it would need backup semantics), no
// device and no pipe.
int host_open_read(const char *path) {
    HANDLE file = open_path(path_in(HOST_CWD, path, scratch[0]), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL);
    if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return -1;
    }
    return handle_number(file);
}

// The DOS stamp is local time, as FileTimeToDosDateTime reads it.
static uint32_t dos_stamp(const FILETIME &utc) {
    FILETIME local;
    WORD date, time;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToDosDateTime(&local, &date, &time)) return 0;
    return (uint32_t)date << 16 | time;
}

// Every reparse point (symbolic link, junction, mount point) is a link. The
// path's own attributes tell it too: wine opens what a Unix link leads to
// and shows the link only there. Something that is there but cannot be
// opened for its facts is never written.
void host_look_up(int folder, const char *name, HostFileInfo *info) {
    *info = {};
    HANDLE file = handle_of(folder);
    if (name[0]) {
        const wchar_t *path = path_in(folder, name, scratch[0]);
        DWORD found = GetFileAttributesW(path);
        if (found == INVALID_FILE_ATTRIBUTES) return;
        info->kind = found & FILE_ATTRIBUTE_REPARSE_POINT ? HOST_LINK : HOST_OTHER;
        if (info->kind == HOST_LINK) return;
        file = open_path(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    }
    BY_HANDLE_FILE_INFORMATION facts;
    if (file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &facts)) {
        DWORD attributes = facts.dwFileAttributes;
        info->kind = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? HOST_LINK
                     : attributes & FILE_ATTRIBUTE_DIRECTORY   ? HOST_FOLDER
                     : GetFileType(file) == FILE_TYPE_DISK     ? HOST_FILE
                                                               : HOST_OTHER;
        if (info->kind == HOST_FILE) {
            info->read_only = attributes & FILE_ATTRIBUTE_READONLY;
            info->stamp = dos_stamp(facts.ftLastWriteTime);
        }
        info->device = facts.dwVolumeSerialNumber;
        info->inode = (uint64_t)facts.nFileIndexHigh << 32 | facts.nFileIndexLow;
    }
    if (name[0] && file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Opened to set its times where that is allowed, else only to lead on.
int host_open_folder(int folder, const char *path, bool follow_link) {
    OpenFolder *slot = open_folders;
    while (slot < open_folders + OPEN_FOLDER_MAX && slot->handle) slot++;
    if (slot == open_folders + OPEN_FOLDER_MAX) return -1;
    const wchar_t *where = path_in(folder, path, slot->path);
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE handle = open_path(where, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, share, OPEN_EXISTING, flags);
    if (handle == INVALID_HANDLE_VALUE) handle = open_path(where, FILE_READ_ATTRIBUTES, share, OPEN_EXISTING, flags);
    BY_HANDLE_FILE_INFORMATION facts;
    if (handle == INVALID_HANDLE_VALUE) return -1;
    // The handle's attributes, and the path's (see host_look_up).
    DWORD link = follow_link ? 0 : FILE_ATTRIBUTE_REPARSE_POINT;
    if (!GetFileInformationByHandle(handle, &facts) || !(facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (facts.dwFileAttributes | GetFileAttributesW(where)) & link) {
        CloseHandle(handle);
        return -1;
    }
    slot->handle = handle;
    return handle_number(handle);
}

int host_make_folder(int folder, const char *name) {
    return CreateDirectoryW(path_in(folder, name, scratch[0]), nullptr) ? 0 : -1;
}

// CREATE_NEW fails on any name that is taken, also by a link.
int host_create_new(int folder, const char *name) {
    HANDLE file = open_path(path_in(folder, name, scratch[0]), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (file != INVALID_HANDLE_VALUE) return handle_number(file);
    DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? HOST_EXISTS : -1;
}

int host_refuses_name(const char *name) { return windows_refuses_name(name); }

// Links are not made here: the engine skips such entries with a note.
int host_makes_links() { return 0; }
int host_make_link(int, const char *, const char *) { return -1; }

// A link at `to` is replaced itself, never what it leads to.
int host_rename(int folder, const char *from, const char *to) {
    BOOL moved = MoveFileExW(path_in(folder, from, scratch[0]), path_in(folder, to, scratch[1]),
                             MOVEFILE_REPLACE_EXISTING);
    return moved ? 0 : -1;
}

void host_remove(int folder, const char *name) { DeleteFileW(path_in(folder, name, scratch[0])); }

// A file's basic facts through its handle: its attributes and its times
// of last change and access; a zero leaves the attributes or the times.
static int set_basic_info(int handle, DWORD attributes, LONGLONG time) {
    FILE_BASIC_INFO info = {};
    info.FileAttributes = attributes;
    info.LastAccessTime.QuadPart = info.LastWriteTime.QuadPart = time;
    return SetFileInformationByHandle(handle_of(handle), FileBasicInfo, &info, sizeof info) ? 0 : -1;
}

int host_set_stamp(int handle, uint32_t stamp) {
    FILETIME local, utc;
    if (!DosDateTimeToFileTime((WORD)(stamp >> 16), (WORD)stamp, &local) || !LocalFileTimeToFileTime(&local, &utc))
        return -1;
    return set_basic_info(handle, 0, (LONGLONG)utc.dwHighDateTime << 32 | utc.dwLowDateTime);
}

// No attribute bits at all is FILE_ATTRIBUTE_NORMAL (a zero would leave them).
static int set_file_attributes(int handle, DWORD bits) {
    return set_basic_info(handle, bits ? bits : FILE_ATTRIBUTE_NORMAL, 0);
}

// The DOS bits, as DOS sets them: read-only, hidden, system and archive.
int host_set_attributes(int handle, unsigned attributes) { return set_file_attributes(handle, attributes & 0x27); }

// Of the permission bits only the owner's write bit maps to Windows: the
// read-only attribute of a file (a folder's means something else there).
int host_set_mode(int handle, unsigned mode) {
    BY_HANDLE_FILE_INFORMATION facts;
    if (!GetFileInformationByHandle(handle_of(handle), &facts)) return -1;
    if (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    DWORD kept = facts.dwFileAttributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
    return set_file_attributes(handle, kept | (mode & 0200 ? 0 : FILE_ATTRIBUTE_READONLY));
}

// Windows counts 100 ns steps from 1601 in 63 bits; times outside are refused.
int host_set_utc_time(int handle, int64_t seconds, uint32_t nanoseconds) {
    enum : int64_t { SECONDS_1601_TO_1970 = 11644473600 };
    if (seconds < -SECONDS_1601_TO_1970 || seconds > INT64_MAX / 10000000 - SECONDS_1601_TO_1970) return -1;
    uint64_t steps = (uint64_t)(seconds + SECONDS_1601_TO_1970) * 10000000 + nanoseconds / 100;
    return set_basic_info(handle, 0, (LONGLONG)steps);
}

// zup makes no installers for Windows: there is no /bin/sh to run their
// command with.
int host_make_temp_folder(char *, int) { return -1; }
int host_run(const char *, const char *const *) { return 127; }

// A console is a character device; raw when it does not read by lines.
unsigned host_stdin_info() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (GetFileType(input) != FILE_TYPE_CHAR) return 0;
    if (!GetConsoleMode(input, &mode)) return 0x80;
    return mode & ENABLE_LINE_INPUT ? 0x80 : 0xA0;
}

void host_console_status() {}

// A break during the read ends it (the console returns no bytes then).
long host_read_stdin(void *buf, long count) {
    DWORD n = 0;
    if (break_pending) return -1;
    BOOL read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, (DWORD)count, &n, nullptr);
    if (break_pending) return -1;
    if (!read) return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return (long)n;
}

int host_write_stdout(const void *buf, long count) {
    if (stdout_muted) return 0;
    return host_write(handle_number(GetStdHandle(STD_OUTPUT_HANDLE)), buf, count) == count ? 0 : -1;
}

void host_stdout_to_null() { stdout_muted = true; }
void host_stdout_restore() { stdout_muted = false; }

// Ctrl-C, Ctrl-Break and the console's closing are recorded; the run acts
// on them at its next safe point. The handler runs in a thread of its own.
static BOOL WINAPI record_break(DWORD) {
    break_pending = 1;
    return TRUE;
}

void host_install_break() { SetConsoleCtrlHandler(record_break, TRUE); }
// The handler already keeps every break from ending the process, and the
// run, which is ending then, asks for no more of them.
void host_ignore_break() {}
int host_break_pending() { return break_pending; }

void host_sleep_seconds(int seconds) {
    for (int slices = seconds * 10; slices > 0 && !break_pending; slices--) Sleep(100);
}

void host_at_exit(void (*procedure)()) { exit_procedure = procedure; }

void host_exit(int code) {
    if (exit_procedure) exit_procedure();
    if (original_output_page) SetConsoleOutputCP(original_output_page);
    ExitProcess((UINT)code);
}

// The command line split as the C runtime splits it: blanks separate
// arguments, quotes group them, 2n backslashes before a quote are n
// backslashes, 2n+1 are n and a literal quote. The line is turned into
// UTF-8 first (the rules read only ASCII characters) and every argument
// written behind the one before: none comes out longer than it stands.
// Backslashes are copied as they come; a quote then takes back the half
// of those right before it (rounded up) that stand for it.
static int split_command_line(const wchar_t *wide, char **argv) {
    static char line[COMMAND_LINE_UTF8_SIZE], text[COMMAND_LINE_UTF8_SIZE];
    if (!WideCharToMultiByte(CP_UTF8, 0, wide, -1, line, sizeof line, nullptr, nullptr)) line[0] = 0;
    const char *p = line;
    char *out = text;
    int argc = 0;
    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p || argc == ARGUMENTS_MAX - 1) break;
        argv[argc++] = out;
        unsigned backslashes = 0;
        bool quoted = false;
        for (; *p && (quoted || (*p != ' ' && *p != '\t')); p++) {
            char c = *p;
            if (c == '"') {
                out -= (backslashes + 1) / 2;
                if (backslashes % 2 == 0) quoted = !quoted;
            }
            if (c != '"' || backslashes % 2) *out++ = c;
            backslashes = c == '\\' ? backslashes + 1 : 0;
        }
        *out++ = 0;
    }
    argv[argc] = nullptr;
    return argc;
}

int main(int argc, char **argv);

// The process starts here: UTF-8 on the console, the arguments, the run.
extern "C" void windows_start() {
    static char *argv[ARGUMENTS_MAX];
    original_output_page = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    int argc = split_command_line(GetCommandLineW(), argv);
    host_exit(main(argc, argv));
}
