// mapname.cpp -- turns an entry's name into the path it is written under,
// relative to the extraction folder (the current directory when the walk
// begins), opens the folders on it and creates the missing ones.
//
// The name is outside input, so the mapped path must stay inside the
// extraction folder: ".." components, absolute names and empty names are
// refused, and no folder on the path may be a symbolic link (an earlier
// member could have made "link" -> "/etc" to write "link/passwd"; another
// process could put one there).  Folders are opened without following a
// link, so a link there counts as a folder that exists but is not one.
//
// Byte rules, taken in order of the name, each byte unsigned: '/' and a
// backslash end a directory component; control-V makes the next byte
// ordinary; other bytes are kept when printable or in 0x80 to 0xFE.  For
// entries made on VAX/VMS, whose names carry a version suffix and
// directory parts in brackets, ';' also ends the name (unless V_flag) and
// "<...>" and "[...]" are dropped whole.  Names from every other system
// use these bytes as ordinary characters ("photo[1].jpg", "notes;draft",
// "song <2>.mp3"), and cutting them would make distinct members one file.
#include "extract/mapname.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include "api/run_state.h"
#include "directory/headers.h"
#include "directory/member.h"
#include "io/file_descriptors.h"
#include "io/output.h"
#include "io/visible.h"
#include "extract/outcome.h"
#include "io/messages.h"

constexpr unsigned char CTRL_V = 22;  // quotes the next byte

static const char OutOfMemory[] = "mapname:  out of memory [%s]\n";
static const char NotADirectory[] = "mapname:  %s exists but is not a directory\n";
// "mapame" is the system's own text, typo and all: callers match it, so it
// stays as it is.
static const char CannotProcess[] = "mapame:  unable to process [%s]\n";
static const char ConversionFailed[] = "mapname:  conversion of [%s] failed\n";

// The directory path being built, released on every way out.
struct PathBuffer {
    char *p = nullptr;
    ~PathBuffer() { free(p); }
};

int mapped_folder = 0;  // the last result 2 was a folder entry (2: made now); filename holds its path
unsigned folder_mode = 0777;  // folders made, before the creation mask

static bool is_dotdot(const char *comp, size_t len)
{
    return len == 2 && comp[0] == '.' && comp[1] == '.';
}

// ---- the extraction folder and the member's folder ----
// Nothing is trusted by name inside the target: another process that can
// write there may swap a folder for a link between two members (or while
// one is written), and a path that was checked once can lead elsewhere the
// next time.  So every path is resolved afresh, for every member, from a
// descriptor of the extraction folder taken when the walk begins, without
// following a link anywhere on it: in one call where the kernel has
// openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), else one openat with
// O_NOFOLLOW | O_DIRECTORY per folder.  The member's file, link or folder
// is then made relative to the descriptor of its folder (output.h), so
// what is found at a name afterwards can at worst make a member fail.
// Descriptors are kept for the extraction folder and the current member's
// folder only.
static bool base_held = false;  // inside a walk: the extraction folder stays open
static int base_fd = -1;        // the extraction folder (O_PATH), -1 not open yet
static int folder_fd = -1;      // the current member's folder when not base_fd; -1 none
static int have_openat2 = 1;    // 0 once the kernel said it has no openat2

// The extraction folder, opened on first use: once per walk, or once per
// mapping outside a walk (a caller driving mapname itself).
static int extraction_folder(void)
{
    if (base_fd < 0)
        base_fd = keep_off_standard(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return base_fd;
}

static void drop_member_folder(void)
{
    output_forget_place();
    if (folder_fd >= 0)
        close(folder_fd);
    folder_fd = -1;
}

void hold_directories(bool on)
{
    drop_member_folder();
    if (base_fd >= 0)
        close(base_fd);
    base_fd = -1;
    base_held = on;
}

// One call of the kernel for a whole path of folders, where it has one:
// the descriptor, or -1 (errno ENOSYS where it has none).  The kernel
// refuses "..", absolute paths and links anywhere on the path.
static int open_beneath(int dirfd, const char *path)
{
#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // mode 0: nothing is created
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    return static_cast<int>(syscall(SYS_openat2, dirfd, path, &how, sizeof how));
#else
    (void)dirfd;
    (void)path;
    errno = ENOSYS;
    return -1;
#endif
}

// The folder at path (relative to the extraction folder, no link on it),
// open with O_PATH, or -1.  Nothing is created and nothing printed.
int resolve_folder(const char *path)
{
    int base = extraction_folder();
    if (base < 0)
        return -1;
    if (have_openat2) {
        int fd = keep_off_standard(open_beneath(base, path));
        if (fd >= 0 || errno != ENOSYS)
            return fd;
        have_openat2 = 0;  // E.g. Linux before 5.6: the folders one by one
    }
    int fd = base;  // the folder reached so far
    const char *p = path;
    while (*p) {
        const char *slash = strchr(p, '/');
        size_t n = slash ? static_cast<size_t>(slash - p) : strlen(p);
        char comp[sizeof filename];
        memcpy(comp, p, n);
        comp[n] = '\0';
        int next = -1;  // the folder comp names
        if (n == 0)
            next = fd;
        else if (!is_dotdot(comp, n))
            next = keep_off_standard(
                openat(fd, comp, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd != base && next != fd)
            close(fd);
        if (next < 0)
            return -1;
        fd = next;
        p += n + (slash ? 1 : 0);
    }
    return fd == base ? keep_off_standard(fcntl(base, F_DUPFD_CLOEXEC, 3)) : fd;
}


static bool last_folder_made = false;  // open_folders made the path's last folder

// Opens the folders of path (dlen bytes, each folder ending in '/') from the
// extraction folder, creating the missing ones when create_dirs is set
// (*created then tells), and leaves the last one's descriptor in *folder
// (the extraction folder's own for an empty path).  0; 2 a folder is
// missing and not to be created; 3 after the messages.  A folder that
// exists as anything else (a link among them) is not a folder.  The path
// is refused for "..", and an empty first folder (an absolute name)
// cannot be opened or made; the empty folders of "a//b" stand for the one
// before them.
static int open_folders(char *path, size_t dlen, int create_dirs, bool *created, int *folder)
{
    last_folder_made = false;
    int base = extraction_folder();
    if (base < 0) {
        say_errno(KT_MSG_ERROR, ".");
        say(MSG_ERR, KT_MSG_ERROR, CannotProcess, visible_text(filename));
        return 3;
    }
    *folder = base;
    if (dlen == 0)
        return 0;

    // Most members' folders exist: one call finds them.
    path[dlen - 1] = '\0';
    int fd = resolve_folder(path);
    path[dlen - 1] = '/';
    if (fd >= 0) {
        *folder = fd;
        return 0;
    }

    // A folder missing is mostly the last one (folder entries and members
    // come in folder order): the folders above it are found in one call
    // more, and the walk goes on from there.
    fd = base;          // the folder reached so far
    size_t start = 0;   // where the walk goes on in path
    size_t last = dlen - 1;  // the '/' that ends the last folder
    while (last > 0 && path[last - 1] != '/')
        --last;
    if (last > 1) {
        path[last - 1] = '\0';
        int above = resolve_folder(path);  // the folder holding the last one
        path[last - 1] = '/';
        if (above >= 0) {
            fd = above;
            start = last;
        }
    }
    while (start < dlen) {
        size_t end = start;  // the '/' after the folder's name
        while (path[end] != '/')
            ++end;
        if (end == start && start > 0) {
            start = end + 1;
            continue;
        }
        path[end] = '\0';  // path now ends with this folder, comp is its name
        const char *comp = path + start;
        int next = keep_off_standard(openat(fd, comp, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next < 0 && (errno == ENOTDIR || errno == ELOOP)) {
            say(MSG_ERR, KT_MSG_ERROR, NotADirectory, visible_text(path));
            say(MSG_ERR, KT_MSG_ERROR, CannotProcess, visible_text(filename));
        } else if (next < 0 && !create_dirs) {
            if (fd != base)
                close(fd);
            path[end] = '/';
            return 2;
        } else if (next < 0) {
            // A folder made by another process since (one extracting beside
            // this one) will do: EEXIST goes on to open it.
            int made = mkdirat(fd, comp, folder_mode);  // 0: this call made it
            if (made != 0 && errno != EEXIST) {
                say_errno(KT_MSG_ERROR, visible_text(path));
                say(MSG_ERR, KT_MSG_ERROR, CannotProcess, visible_text(filename));
            } else {
                *created = true;
                last_folder_made = made == 0 && end + 1 == dlen;
                next = keep_off_standard(
                    openat(fd, comp, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (next < 0) {
                    // Something took the folder's place at once.
                    say(MSG_ERR, KT_MSG_ERROR, NotADirectory, visible_text(path));
                    say(MSG_ERR, KT_MSG_ERROR, CannotProcess, visible_text(filename));
                }
            }
        }
        path[end] = '/';
        if (fd != base)
            close(fd);
        if (next < 0)
            return 3;
        fd = next;
        start = end + 1;
    }
    *folder = fd;
    return 0;
}

// 0 filename holds the path to write; 2 nothing to write (a directory
// entry, or a missing directory with create_dirs 0); 3 the name cannot be
// mapped, after its messages.
int mapname(int create_dirs)
{
    const size_t len = strlen(filename);  // bytes of the entry's name
    PathBuffer dir;                        // directories so far, each with its '/'
    size_t dlen = 0;                       // bytes in dir.p
    char comp[sizeof filename];            // the component being built
    size_t clen = 0;                       // bytes in comp
    bool created = false;                  // this call made a directory
    bool quoted = false;                   // the byte before was control-V
    char closing = 0;                      // inside "<...>" or "[...]": its end
    const bool vms = pInfo->host_system == HOST_VMS;  // the VAX/VMS rules apply

    if (!jflag) {
        dir.p = static_cast<char *>(malloc(len + 3));
        if (!dir.p) {
            say(MSG_ERR, KT_MSG_ERROR, OutOfMemory, visible_text(filename));
            return 3;
        }
        dir.p[0] = '\0';
    }

    mapped_folder = 0;
    bool ends_in_separator = false;  // the last byte taken was a separator
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(filename[i]);  // current byte
        bool separator = false;  // c ends a directory component
        ends_in_separator = false;

        if (quoted) {
            quoted = false;
            // A quoted '/' would reach the system as a separator anyway,
            // so it is one here too, with the checks that go with it.
            if (c == '/')
                separator = true;
            else
                comp[clen++] = static_cast<char>(c);
        } else if (closing) {
            if (c == closing)
                closing = 0;
            continue;
        } else {
            switch (c) {
            case '/':
            case '\\':
                separator = true;
                break;
            case ';':
                if (vms && !V_flag)
                    i = len;  // the version suffix is dropped
                else
                    comp[clen++] = ';';
                break;
            case '<':
            case '[':
                if (vms)
                    closing = c == '<' ? '>' : ']';
                else
                    comp[clen++] = static_cast<char>(c);
                break;
            case CTRL_V:
                quoted = true;
                break;
            case ' ':
            case '.':
            case ':':
                comp[clen++] = static_cast<char>(c);
                break;
            default:
                if (isprint(c) || (c >= 0x80 && c <= 0xFE))
                    comp[clen++] = static_cast<char>(c);
                break;
            }
        }
        if (!separator)
            continue;

        if (jflag) {
            clen = 0;
            ends_in_separator = true;
            continue;
        }
        if (is_dotdot(comp, clen)) {
            say(MSG_ERR, KT_MSG_ERROR, ConversionFailed, visible_text(filename));
            return 3;
        }
        memcpy(dir.p + dlen, comp, clen);
        dlen += clen;
        dir.p[dlen++] = '/';
        dir.p[dlen] = '\0';
        clen = 0;
        ends_in_separator = true;
    }

    drop_member_folder();
    if (!base_held)
        hold_directories(false);  // outside a walk: the current directory now
    int folder = -1;  // the descriptor of the path's folder
    if (!jflag) {
        int r = open_folders(dir.p, dlen, create_dirs, &created, &folder);
        if (r != 0)
            return r;
    } else if ((folder = extraction_folder()) < 0) {
        say_errno(KT_MSG_ERROR, ".");
        say(MSG_ERR, KT_MSG_ERROR, CannotProcess, visible_text(filename));
        return 3;
    }
    if (folder != base_fd)
        folder_fd = folder;

    // A folder entry: its name ends in a separator, '/' or a backslash
    // (Windows tools write such names as "d\e\").  Its path goes into
    // filename, for the folder's time.
    if (ends_in_separator) {
        // A caller that asked for quiet level 2 gets nothing on standard
        // output.
        if (created)
            member_outcome.created = 1;
        if (created && quietflg < 2)
            say(MSG_OUT, KT_MSG_FOLDER, "\n");
        drop_member_folder();
        if (!jflag) {
            memcpy(filename, dir.p, dlen + 1);
            mapped_folder = last_folder_made ? 2 : 1;
        }
        return 2;
    }
    if (clen == 0 || is_dotdot(comp, clen)) {
        say(MSG_ERR, KT_MSG_ERROR, ConversionFailed, visible_text(filename));
        return 3;
    }

    // The mapped path is never longer than the name: each byte of it stands
    // for one byte of the name.
    if (jflag) {
        memcpy(filename, comp, clen);
        filename[clen] = '\0';
        dlen = 0;
    } else {
        memcpy(filename, dir.p, dlen);
        memcpy(filename + dlen, comp, clen);
        filename[dlen + clen] = '\0';
    }
    output_set_place(folder, dlen);
    return 0;
}

int set_time_beneath(const char *path, const struct timespec times[2])
{
    const char *slash = strrchr(path, '/');
    int folder;  // the folder holding the last component
    if (slash == nullptr) {
        folder = extraction_folder();
    } else {
        std::string parent(path, static_cast<size_t>(slash - path));
        folder = resolve_folder(parent.c_str());
    }
    if (folder < 0)
        return -1;
    int r = utimensat(folder, slash ? slash + 1 : path, times, AT_SYMLINK_NOFOLLOW);
    if (folder != base_fd) {
        int saved = errno;
        close(folder);
        errno = saved;
    }
    return r;
}
