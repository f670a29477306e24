// fields.cpp -- do_string: the one reader of the variable-length fields
// that follow the fixed records (the archive comment, and each header's
// name, extra field and file comment).  Their lengths come from the records
// and are trusted only as far as the file reaches.
//
// Results: 0; 1 the file name was truncated; 3 or 51 a skip failed (a
// position before the file's start, or nothing to read there); 51 the
// archive ended inside the field.
#include "directory/fields.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/run_state.h"
#include "directory/member.h"
#include "directory/headers.h"
#include "io/input.h"
#include "io/output.h"
#include "io/visible.h"

uint8_t *extra_field = nullptr;  // extra field of the header read last, or NULL

constexpr unsigned FILENAME_MAX_LEN = sizeof filename - 1;  // 1024 characters

void release_extra_field(void)
{
    free(extra_field);
    extra_field = nullptr;
}

// Moves the input n bytes on from the current position.
static int skip_bytes(unsigned n)
{
    return reposition_input(input_position() + n);
}

// The comment is shown in chunks of the output buffer's size, read into a
// chunk of its own.  Carriage returns are dropped; the byte after one is
// copied unexamined, so of CR CR the second stays, and a CR that ends a
// chunk is dropped alone.  printf stops at a zero byte inside a chunk.
static int show_field(unsigned length)
{
    char chunk[OUTBUFSIZ + 1];  // one chunk of the field, then its terminating zero
    unsigned left = length;     // bytes of the field not yet read
    while (left > 0) {
        unsigned want = left < OUTBUFSIZ ? left : OUTBUFSIZ;
        int got = readbuf(chunk, want);
        if (got <= 0)
            return 51;
        left -= (unsigned)got;
        unsigned out = 0;  // bytes kept so far
        for (int i = 0; i < got; ++i) {
            if (chunk[i] == '\r') {
                if (++i < got)
                    chunk[out++] = chunk[i];
            } else {
                chunk[out++] = chunk[i];
            }
        }
        chunk[out] = '\0';
        printf("%s", visible_text(chunk));
    }
    printf("\n");
    return 0;
}

// ---- case of the names ----
// The archivers of MS-DOS, VM/CMS and CP/M stored names in capitals, which
// are lower-cased.  Today's tools that say they made an entry on MS-DOS
// (jar and java.util.zip, the zippers of Windows) keep the case the user
// gave, and their names show it: a name that holds a lower-case letter is
// kept as it is, and its entry is then matched with regard to case, so
// that "Src/Main.java" stays itself.  One such name also tells that the
// whole archive was made by such a tool: its names in capitals are kept
// too, so that "README.TXT" does not become its neighbour "readme.txt"
// (one file of two) and jar's "META-INF/MANIFEST.MF" keeps its case.
static bool case_kept = false;  // the archive holds a folding-host name with a lower-case letter

static bool has_lower_case(const char *name)
{
    for (const char *p = name; *p; ++p)
        if (islower((unsigned char)*p))
            return true;
    return false;
}

void note_name_case(void)
{
    case_kept = false;
    MemberInfo scratch = {};  // the header reader records each entry's host here
    MemberInfo *current = pInfo;
    pInfo = &scratch;
    int64_t start = input_position();
    char name[FILENAME_MAX_LEN + 1];  // the part of a name that filename would hold
    for (uint64_t i = 0; i < total_entries() && !case_kept; ++i) {
        if (read_signature() < 4 || strncmp(sig, central_hdr_sig, 4) != 0 ||
            process_cdir_file_hdr() != 0)
            break;
        unsigned skip = crec.filename_length;  // bytes of the name not read
        if (scratch.fold_case) {
            unsigned take = skip < FILENAME_MAX_LEN ? skip : FILENAME_MAX_LEN;
            memset(name, 0, sizeof name);
            if (readbuf(name, take) <= 0)
                break;
            case_kept = has_lower_case(name);
            skip -= take;
        }
        if (skip_bytes(skip + crec.extra_field_length + crec.file_comment_length) != 0)
            break;
    }
    pInfo = current;
    reposition_input(start);
}

void forget_name_case(void)
{
    case_kept = false;
}

static void fold_name(void)
{
    if (case_kept || has_lower_case(filename)) {
        pInfo->fold_case = 0;
        return;
    }
    for (char *p = filename; *p; ++p)
        if (isupper((unsigned char)*p))
            *p = (char)tolower((unsigned char)*p);
}

// Names longer than filename holds are cut to 1024 characters and the rest
// skipped, so that the next field is read from its place.
static int read_name(unsigned length)
{
    int result = 0;
    unsigned take = length;  // bytes read into filename
    if (length > FILENAME_MAX_LEN) {
        fprintf(stderr, "warning:  filename too long--truncating.\n");
        take = FILENAME_MAX_LEN;
        result = 1;
    }
    int got = readbuf(filename, take);
    if (got <= 0)
        return 51;
    // The file ended inside the name: no stale byte of an earlier name stays.
    memset(filename + got, 0, take - (unsigned)got);
    filename[take] = '\0';
    if (pInfo->fold_case)
        fold_name();
    if (length > take) {
        fprintf(stderr, "[ %s ]\n", visible_text(filename));
        int r = skip_bytes(length - take);
        if (r != 0)
            return r;
    }
    return result;
}

// The previous block is released before the new one is allocated.  Without
// memory the field is skipped: nothing in the library reads its contents.
static int read_extra_field(unsigned length)
{
    release_extra_field();
    extra_field = static_cast<uint8_t *>(malloc(length));
    if (!extra_field) {
        fprintf(stderr, "warning:  extra field too long (%d).  Ignoring...\n", (int)length);
        return skip_bytes(length);
    }
    int got = readbuf(reinterpret_cast<char *>(extra_field), length);
    if (got <= 0)
        return 51;
    memset(extra_field + got, 0, length - (unsigned)got);
    return 0;
}

int do_string(unsigned length, int mode)
{
    if (length == 0)
        return 0;
    switch (mode) {
    case DS_SKIP:
        return skip_bytes(length);
    case DS_DISPLAY:
        return show_field(length);
    case DS_FILENAME:
        return read_name(length);
    case DS_EXTRA_FIELD:
        return read_extra_field(length);
    default:
        return 0;
    }
}

// Format notes: an extra field is a run of blocks, each a 2-byte header id,
// a 2-byte data size and that many bytes of data.  A block whose size runs
// past the end of the field is cut there.  The ZIP64 block holds 8-byte
// values only for the header fields that are all ones, always in the order
// uncompressed size, compressed size, local header offset, disk number.
int zip64_extra_values(const uint8_t *extra, unsigned length, unsigned wanted,
                       Zip64Values *values)
{
    if (wanted == 0)
        return 0;
    if (!extra)
        return 1;
    unsigned at = 0;  // start of the next block
    while (length - at >= 4) {
        unsigned id = (unsigned)(extra[at] | extra[at + 1] << 8);
        unsigned size = (unsigned)(extra[at + 2] | extra[at + 3] << 8);
        const uint8_t *data = extra + at + 4;  // the block's data
        if (size > length - at - 4)
            size = length - at - 4;
        at += 4 + size;
        if (id != ZIP64_EXTRA_ID)
            continue;
        uint64_t *slots[3] = {&values->uncompressed_size, &values->compressed_size,
                              &values->local_header_offset};  // ORDER: ZIP64_WANT_* bits
        uint64_t got[3] = {0, 0, 0};  // the values read, by slot
        unsigned used = 0;            // bytes of the block taken
        for (unsigned i = 0; i < 3; ++i) {
            if (!(wanted & (1u << i)))
                continue;
            if (size - used < 8)
                return 1;
            uint64_t v = make64(data + used);
            if (v > (uint64_t)INT64_MAX)
                return 1;
            got[i] = v;
            used += 8;
        }
        for (unsigned i = 0; i < 3; ++i)
            if (wanted & (1u << i))
                *slots[i] = got[i];
        return 0;
    }
    return 1;
}
