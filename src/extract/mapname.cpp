// mapname.cpp -- turns an entry's name into the path it is written under,
// relative to the current directory, and creates the directories on it.
//
// The name is outside input, so the mapped path must stay inside the
// current directory tree: ".." components, absolute names and empty names
// are refused, and no directory component may be a symbolic link (an
// earlier member could have made "link" -> "/etc" to write "link/passwd").
// Components are queried with lstat, so a link there counts as a component
// that exists but is not a directory.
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
#include <sys/stat.h>

#include "api/run_state.h"
#include "directory/headers.h"
#include "directory/member.h"
#include "io/visible.h"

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

// The directories of the last path mapped in this walk of the archive, each
// one checked (or made) as a real directory: entries come in directory
// order as a rule, so the next path mostly starts with the same ones and
// needs no query of them.  The library never turns a directory into
// anything else (a deletion or link at its name fails), so what was a
// directory stays one for the walk.  Outside a walk nothing is cached.
static bool dirs_held = false;           // inside a walk (process_zipfile)
static char known_dirs[sizeof filename + 3];  // "a/b/": each ends in '/'
static size_t known_len = 0;             // bytes in known_dirs; 0 none

void hold_directories(bool on)
{
    dirs_held = on;
    known_len = 0;
}

// The path's first dlen bytes name a directory known from the last path.
static bool known_directory(const char *path, size_t dlen)
{
    return dirs_held && dlen < known_len && known_dirs[dlen] == '/' &&
           memcmp(known_dirs, path, dlen) == 0;
}

// Remembers the directories of a path just mapped (dlen bytes, ending in
// '/' unless empty).
static void remember_directories(const char *path, size_t dlen)
{
    if (!dirs_held || dlen >= sizeof known_dirs)
        return;
    memcpy(known_dirs, path, dlen);
    known_len = dlen;
}

int mapped_folder = 0;  // the last result 2 was a folder entry; filename holds its path

// After a failed mkdir: whether the failure was that the directory exists,
// made by another process since the query (one extracting beside this one),
// which will do.  errno is kept for the message otherwise.
static bool made_beside(const char *path)
{
    int e = errno;  // the failure of mkdir
    if (e == EEXIST && lstat(path, &statbuf) == 0 && S_ISDIR(statbuf.st_mode))
        return true;
    errno = e;
    return false;
}

static bool is_dotdot(const char *comp, size_t len)
{
    return len == 2 && comp[0] == '.' && comp[1] == '.';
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
            fprintf(stderr, OutOfMemory, visible_text(filename));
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
            fprintf(stderr, ConversionFailed, visible_text(filename));
            return 3;
        }
        memcpy(dir.p + dlen, comp, clen);
        dlen += clen;
        dir.p[dlen] = '\0';
        if (known_directory(dir.p, dlen)) {
            // checked earlier in this call
        } else if (lstat(dir.p, &statbuf) == 0) {
            if (!S_ISDIR(statbuf.st_mode)) {
                fprintf(stderr, NotADirectory, visible_text(dir.p));
                fprintf(stderr, CannotProcess, visible_text(filename));
                return 3;
            }
        } else {
            if (!create_dirs)
                return 2;
            if (mkdir(dir.p, 0777) != 0 && !made_beside(dir.p)) {
                perror(visible_text(dir.p));
                fprintf(stderr, CannotProcess, visible_text(filename));
                return 3;
            }
            created = true;
        }
        dir.p[dlen++] = '/';
        dir.p[dlen] = '\0';
        clen = 0;
        ends_in_separator = true;
    }

    if (!jflag)
        remember_directories(dir.p, dlen);
    // A folder entry: its name ends in a separator, '/' or a backslash
    // (Windows tools write such names as "d\e\").  Its path goes into filename, for
    // the folder's time.
    if (ends_in_separator) {
        if (created)
            printf("\n");
        if (!jflag) {
            memcpy(filename, dir.p, dlen + 1);
            mapped_folder = 1;
        }
        return 2;
    }
    if (clen == 0 || is_dotdot(comp, clen)) {
        fprintf(stderr, ConversionFailed, visible_text(filename));
        return 3;
    }

    // The mapped path is never longer than the name: each byte of it stands
    // for one byte of the name.
    if (jflag) {
        memcpy(filename, comp, clen);
        filename[clen] = '\0';
    } else {
        memcpy(filename, dir.p, dlen);
        memcpy(filename + dlen, comp, clen);
        filename[dlen + clen] = '\0';
    }
    return 0;
}
