// entry.cpp -- the entry points KtUnzip and KtUnzipEnumFiles, the run state
// they set up, its reset routines, and the line reader of the dialogue.
//
// Results of the entry points themselves (every other result is the
// archive driver's):
//   1001  the archive does not exist, with or without ".zip" appended (or
//         its path does not fit zipfn)
//   1002  a buffer of the call cannot be allocated
//   1111  the archive was processed without error, but nothing matched a
//         non-empty pattern
#include "api/entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/driver.h"
#include "directory/fields.h"
#include "directory/headers.h"
#include "extract/admit.h"
#include "extract/mapname.h"
#include "extract/timestamps.h"
#include "io/input.h"
#include "io/output.h"

// ---- option flags (0 off) ----
int cflag = 0;              // entries to standard output
int jflag = 0;              // junk paths
int fflag = 0;              // freshen: only entries whose file exists
int uflag = 0;              // update: replace only when the entry is newer
int overwrite_none = 0;     // never replace an existing file
int overwrite_all = 0;      // replace existing files without asking
int force_flag = 0;         // answer the extraction questions with yes
int quietflg = 0;           // quietness 0, 1 or 2
int tflag = 0;              // test: decompress and check, write nothing
int vflag = 0;              // enumerate instead of extracting
int yflag = 0;              // append to output files
int aflag = 0;              // text conversion: CR LF written as LF
int zflag = 0;              // show only the archive comment
int V_flag = 0;             // keep ";version" suffixes of names
int process_all_files = 0;  // every entry is a candidate, whatever the pattern

// ---- run state ----
int matched = 0;          // an entry matched, or the pattern was empty
int mem_mode = 0;         // input and output work on memory (memextract only)
char zipfn[1025];         // archive path, ".zip" appended when needed
char filename[1025];      // current entry's name, then the path written
char *fnames[2];          // the pattern list: the pattern, then NULL
char **fnv = fnames;      // the pattern list as the handlers see it
KtUnzipProgressCallBack pCallBack = nullptr;            // progress, or NULL
KtUnzipEnumFilesCallBack pEnumFilesCallBack = nullptr;  // set by KtUnzipEnumFiles only
int32_t pEnumFilesExtraData = 0;                        // handed back to it
struct stat statbuf;      // scratch record of every file-status query
char answerbuf[10];       // the last answer read from standard input

// The pattern of the current call, kept beside the run state so that fnames
// stays valid after the call.  It grows to fit any pattern and is reused.
static char *pattern_buf = nullptr;  // zero-terminated copy of the pattern
static size_t pattern_cap = 0;       // bytes allocated for it

static char match_all[] = "*";  // the pattern list after the reset

static constexpr size_t ZIPFN_MAX = sizeof zipfn - 1;  // longest archive path

void Kt_Init_extract(void)
{
    // The extraction module keeps nothing between calls.
}

void Kt_Init_file_io(void)
{
    pCallBack = nullptr;
    CR_flag = 0;  // owned by the output sink; its reset lives here
}

void Kt_Init_unzip(void)
{
    aflag = cflag = fflag = jflag = 0;
    overwrite_none = overwrite_all = force_flag = 0;
    quietflg = tflag = uflag = vflag = V_flag = yflag = 0;
    matched = zflag = process_all_files = 0;
    cur_zipfile_bufstart = 0;
    extra_bytes = 0;
    mem_mode = 0;

    fnames[0] = match_all;
    fnames[1] = nullptr;
    fnv = fnames;
    pInfo = &info[0];

    // The extra field of an earlier call is released, not forgotten.
    free(extra_field);
    extra_field = nullptr;

    // Completed to four bytes by the driver when it starts on an archive.
    strcpy(local_hdr_sig, "P");
    strcpy(central_hdr_sig, "P");
    strcpy(end_central_sig, "P");
}

int setup_buffers(void)
{
    // The first call allocates the pair; later calls reuse it, and it stays
    // allocated after a call (memextract works in the last call's outbuf).
    if (!inbuf)
        inbuf = static_cast<uint8_t *>(malloc(INBUFSIZ + INBUF_LOOKAHEAD));
    if (!outbuf)  // owned by the output sink; allocated here for the call
        outbuf = static_cast<uint8_t *>(malloc(OUTBUFSIZ + 1));
    if (!inbuf || !outbuf)
        return 1002;
    outout = outbuf;
    hold = inbuf + INBUFSIZ;
    memset(hold, 0, INBUF_LOOKAHEAD);
    inptr = inbuf;
    incnt = 0;
    return 0;
}

// Copies the pattern (NULL counts as empty) into pattern_buf.  0, or 1002.
static int store_pattern(const char *pattern)
{
    if (!pattern)
        pattern = "";
    size_t need = strlen(pattern) + 1;  // bytes with the terminating zero
    if (need > pattern_cap) {
        size_t cap = need < 256 ? 256 : need;
        char *grown = static_cast<char *>(malloc(cap));
        if (!grown)
            return 1002;
        free(pattern_buf);
        pattern_buf = grown;
        pattern_cap = cap;
    }
    memcpy(pattern_buf, pattern, need);
    return 0;
}

// Resolves the archive path into zipfn and its size into ziplen: the path
// itself when it names an existing file that is not a directory, else the
// path with ".zip" appended.  A path that does not fit zipfn is never cut
// into another one.  0, or 1001.
static int resolve_archive(const char *archive)
{
    static const char suffix[] = ".zip";
    if (!archive)
        return 1001;
    size_t len = strlen(archive);
    if (len > ZIPFN_MAX)
        return 1001;
    memcpy(zipfn, archive, len + 1);
    if (stat(zipfn, &statbuf) != 0 || S_ISDIR(statbuf.st_mode)) {
        if (len + sizeof suffix - 1 > ZIPFN_MAX)
            return 1001;
        memcpy(zipfn + len, suffix, sizeof suffix);
    }
    if (stat(zipfn, &statbuf) != 0)
        return 1001;
    // The input state counts positions in int: a larger file is read as
    // far as that reaches, so its end record is not found.
    ziplen = statbuf.st_size > INT32_MAX ? INT32_MAX : (int)statbuf.st_size;
    return 0;
}

// Each letter is looked for once, in this order; only "q" counts twice,
// when its first and last occurrences differ.
static void apply_options(const char *options)
{
    if (strchr(options, 'c'))
        cflag = 1;
    if (strchr(options, 'd'))
        jflag = 1;
    if (strchr(options, 'f')) {
        uflag = 1;
        fflag = 1;
    }
    if (strchr(options, 'j'))
        jflag = 1;
    if (strchr(options, 'n'))
        overwrite_none = 1;
    if (strchr(options, 'o')) {
        ++overwrite_all;
        ++force_flag;
    }
    if (const char *q = strchr(options, 'q')) {
        ++quietflg;
        if (strrchr(options, 'q') != q)
            ++quietflg;
    }
    if (strchr(options, 't'))
        tflag = 1;
    if (strchr(options, 'u'))
        uflag = 1;
    if (strchr(options, 'v'))
        vflag = 1;
    if (strchr(options, 'y'))
        yflag = 1;
}

int KtUnzip(const char *archive, const char *pattern, const char *options,
            KtUnzipProgressCallBack progress)
{
    // The pattern is copied before the reset: it may lie in the run state.
    if (store_pattern(pattern) != 0)
        return 1002;
    Kt_Init_extract();
    Kt_Init_file_io();
    Kt_Init_unzip();
    pCallBack = progress;

    if (resolve_archive(archive) != 0)
        return 1001;
    fnames[0] = pattern_buf;
    fnames[1] = nullptr;
    if (options)
        apply_options(options);
    matched = pattern_buf[0] == '\0';

    if (setup_buffers() != 0)
        return 1002;

    hold_time_zone(true);
    hold_directories(true);
    int result = process_zipfile();
    hold_directories(false);
    hold_time_zone(false);
    if (result != 0)
        return result;
    return matched ? 0 : 1111;
}

int KtUnzipEnumFiles(const char *archive, const char *pattern,
                     KtUnzipEnumFilesCallBack callback, int32_t user_value)
{
    pEnumFilesCallBack = callback;
    pEnumFilesExtraData = user_value;
    return KtUnzip(archive, pattern, "v", nullptr);
}

// Reads into a scratch line first, so that at the end of input (or on a
// read error) buf keeps what it held and the caller can tell.
int read_answer(char *buf, int size)
{
    char line[1025];  // the longest answer asked for is a new name of 1024
    if (size <= 0)
        return 0;
    if (size > (int)sizeof line)
        size = (int)sizeof line;
    if (!fgets(line, size, stdin))
        return 0;
    memcpy(buf, line, strlen(line) + 1);
    return 1;
}
