// entry.cpp -- the entry points KtUnzip and KtUnzipEnumFiles, the reset
// routines of the run state, and the buffer set-up of a call.  Each module
// resets its own state; the reset routines call them.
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
#include <fcntl.h>
#include <unistd.h>

#include "api/driver.h"
#include "codec/huft.h"
#include "codec/inflate.h"
#include "codec/unshrink.h"
#include "directory/fields.h"
#include "directory/headers.h"
#include "directory/names.h"
#include "directory/member.h"
#include "extract/extract.h"
#include "extract/admit.h"
#include "extract/mapname.h"
#include "extract/outcome.h"
#include "extract/overlap.h"
#include "extract/timestamps.h"
#include "extract/password.h"
#include "io/input.h"
#include "io/output.h"
#include "io/visible.h"

// The pattern of the current call, kept beside the run state so that fnames
// stays valid after the call.  It grows to fit any pattern and is reused.
static char *pattern_buf = nullptr;  // zero-terminated copy of the pattern
static size_t pattern_cap = 0;       // bytes allocated for it

static char match_all[] = "*";  // the pattern list after the reset

static constexpr size_t ZIPFN_MAX = sizeof zipfn - 1;  // longest archive path

void Kt_Init_extract(void)
{
    extract_reset();
    admit_reset();  // the creation mask is read afresh in each call
    outcome_reset();  // the record of the last member
}

void Kt_Init_file_io(void)
{
    pCallBack = nullptr;
    output_reset();
}

void Kt_Init_unzip(void)
{
    aflag = cflag = fflag = jflag = 0;
    overwrite_none = overwrite_all = force_flag = 0;
    quietflg = tflag = uflag = vflag = V_flag = yflag = 0;
    matched = zflag = process_all_files = 0;
    mem_mode = 0;
    pSelectCallBack = nullptr;
    fnames[0] = match_all;
    fnames[1] = nullptr;
    fnv = fnames;

    input_reset();
    pInfo = &info[0];
    release_extra_field();  // the extra field of an earlier call is released, not forgotten
    reset_signatures();
}

// The buffers stay allocated after a call: memextract works in the last
// call's output buffer.
int setup_buffers(void)
{
    bool have_input = input_attach();  // both are tried, as they always were
    bool have_output = output_attach();
    return have_input && have_output ? 0 : 1002;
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
    // ziplen holds the size cut to INT_MAX; the input works on ziplen64.
    set_archive_size(statbuf.st_size);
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

// What a call abandoned halfway leaves behind: a callback that threw or
// jumped out unwinds past the closing steps.  The archive and the output
// file are closed, the sink's per-member state is put back and the
// decoder's tables of that member are freed, so that nothing accumulates
// from one abandoned call to the next.
void recover_abandoned_call(void)
{
    close_abandoned_archive();
    output_recover();
    huft_release_abandoned();
    unshrink_release_abandoned();
    forget_name_case();
    end_member_decryption();
    forget_asked_password();
    hold_directories(false);  // the folders' descriptors of a walk cut short
}

// ---- unloading ----
// A plug-in host loads and unloads the library many times in one process
// (dlopen, a call, dlclose): whatever it keeps between calls (the two
// buffers, the read-ahead and the batch of writes, the fixed code's
// tables, the pattern, the copies of names made visible, an extra field,
// a decoder's tables left by an abandoned call) is freed as it is
// unloaded, and at the process's exit.  What an abandoned call left open
// is closed first.
__attribute__((destructor)) static void release_at_unload(void)
{
    recover_abandoned_call();
    input_release();
    output_release();
    inflate_release();
    visible_release();
    release_extra_field();
    release_local_headers();
    forget_folders();
    free(pattern_buf);
    pattern_buf = nullptr;
    pattern_cap = 0;
    fnames[0] = match_all;
}

// How every extraction call begins: what an abandoned call left is put
// back, the pattern is copied (before the reset: it may lie in the run
// state), the run state is reset and the progress callback kept.  0, or
// 1002 when the pattern cannot be copied.
static int begin_call(const char *pattern, KtUnzipProgressCallBack progress)
{
    recover_abandoned_call();
    no_standard_input = fcntl(STDIN_FILENO, F_GETFD) == -1;
    if (store_pattern(pattern) != 0)
        return 1002;
    Kt_Init_extract();
    Kt_Init_file_io();
    Kt_Init_unzip();
    pCallBack = progress;
    return 0;
}

// The copied pattern becomes the one to match, and the option letters set
// their flags.
static void select_by_pattern(const char *options)
{
    fnames[0] = pattern_buf;
    fnames[1] = nullptr;
    if (options)
        apply_options(options);
    matched = pattern_buf[0] == '\0';
}

// How every extraction call ends: the password the callback gave is
// wiped, and the walk's result is returned, or 1111 when a pattern
// matched nothing.
static int end_call(int result)
{
    forget_asked_password();
    if (result != 0)
        return result;
    return matched ? 0 : 1111;
}

int KtUnzip(const char *archive, const char *pattern, const char *options,
            KtUnzipProgressCallBack progress)
{
    if (begin_call(pattern, progress) != 0)
        return 1002;
    if (resolve_archive(archive) != 0)
        return 1001;
    select_by_pattern(options);
    if (setup_buffers() != 0)
        return 1002;
    return end_call(process_zipfile());
}

int KtUnzipEnumFiles(const char *archive, const char *pattern,
                     KtUnzipEnumFilesCallBack callback, int32_t user_value)
{
    pEnumFilesCallBack = callback;
    pEnumFilesExtraData = user_value;
    return KtUnzip(archive, pattern, "v", nullptr);
}

// The archive is read from fd front to back; name only names it in
// messages and summaries.  A stream on standard input leaves no input for
// the questions: they take the end-of-input answer (existing files kept).
int KtUnzipStream(int fd, const char *name, const char *pattern, const char *options,
                  KtUnzipProgressCallBack progress)
{
    if (begin_call(pattern, progress) != 0)
        return 1002;
    struct stat in, archive;
    if (fd < 0 || fstat(fd, &archive) != 0)
        return 9;
    if (fd == STDIN_FILENO ||
        (fstat(STDIN_FILENO, &in) == 0 && in.st_dev == archive.st_dev &&
         in.st_ino == archive.st_ino))
        no_standard_input = 1;
    snprintf(zipfn, sizeof zipfn, "%s", name ? name : "-");
    set_archive_size(INT64_MAX);  // not known before the end
    select_by_pattern(options);
    vflag = 0;  // enumeration reads the central directory
    if (setup_buffers() != 0)
        return 1002;
    return end_call(process_stream(fd));
}
