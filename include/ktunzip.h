/* ktunzip.h -- public interface of libktunzip, a reader of ZIP archives.
 *
 * The library extracts or tests the entries of one archive per call
 * (stored, shrunk, reduced, imploded, deflated and Deflate64 members, and
 * bzip2, LZMA, zstd and xz members where it was built with their
 * libraries; encrypted or not), enumerates
 * entries through a callback, and expands small compressed blocks held in
 * memory.  Archives may be of any size the file system holds, and ZIP64
 * archives are read (more than 65535 entries, members and offsets beyond 4
 * GiB).  Every call returns an integer result (the KTUNZIP_* codes below);
 * diagnostics go to standard error and status lines to standard output as
 * they arise, or to the caller's message sink (KtUnzipSetMessageSink).
 *
 * All state is module-level: one call runs at a time, and calls must not
 * overlap, also not from inside a callback.  Callbacks must return
 * normally; if one throws or jumps out all the same, the next entry-point
 * call closes what the abandoned one left open.  Usable from C and C++.
 *
 * This header is what a calling program needs.  The library's other
 * exported names (the run state, the header records, the step-by-step
 * routines, the routines of the ktunzip command) are declared in
 * ktunzip_internals.h, for a program that drives them, which also lists
 * every exported variable's name.  A program's own functions and global
 * variables of such names are its own and do not disturb the library (nor
 * does the library disturb them).
 */
#ifndef KTUNZIP_H
#define KTUNZIP_H

#include <stddef.h>
#include <stdint.h>

/* The library binds its references to its own functions and variables to
 * its own definitions, so a program's own global of the same name (area,
 * filename, hold) is the program's alone.  A program that uses one of the
 * library's variables (ktunzip_internals.h) must then reach the library's
 * and not a copy of it: a position-independent program would copy an
 * ordinary extern variable into its own data, so the declarations are
 * weak (KT_EXPORT_DATA), which makes the compiler reach them through the
 * global offset table.  A program built without position independence
 * (-no-pie) copies them all the same: build such programs with -fPIE. */
#if defined(KTUNZIP_BUILDING)
#define KT_EXPORT __attribute__((visibility("default")))
#define KT_EXPORT_DATA KT_EXPORT
#else
#define KT_EXPORT
#define KT_EXPORT_DATA __attribute__((weak))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results.  They are ordered by severity: a caller keeps the larger of its
 * own result and a callee's. */
enum {
    KTUNZIP_OK = 0,                /* success */
    KTUNZIP_WARNING = 1,           /* processing went on: truncated name or comment,
                                      skipped entries, extra bytes, link not created */
    KTUNZIP_ERROR = 2,             /* error worked around, or invalid compressed data */
    KTUNZIP_BAD_ARCHIVE = 3,       /* severe error in the archive's structure */
    KTUNZIP_NO_MEMORY = 5,         /* not enough memory for a decoder */
    KTUNZIP_CANNOT_OPEN = 9,       /* the archive cannot be opened */
    KTUNZIP_MULTI_DISK = 11,       /* the archive is part of a multi-disk set */
    KTUNZIP_EARLY_END = 51,        /* the archive ended early */
    KTUNZIP_CANNOT_CREATE = 101,   /* output file cannot be created (inside the sink) */
    KTUNZIP_CANNOT_DELETE = 102,   /* old copy cannot be deleted (inside the sink) */
    KTUNZIP_BAD_CRC = 103,         /* CRC of the produced data differs, or an AES
                                      member's authentication code */
    KTUNZIP_CREATE_FAILED = 502,   /* a member's output file cannot be created */
    KTUNZIP_DELETE_FAILED = 503,   /* an existing file of the name cannot be deleted */
    KTUNZIP_STOP_DECODING = 504,   /* user stopped after a write error while decoding */
    KTUNZIP_STOP_FLUSH = 505,      /* user stopped after a write error at the final flush */
    KTUNZIP_MEMORY_FULL = 506,     /* expanded data does not fit the caller's buffer */
    KTUNZIP_WRITE_DROPPED = 507,   /* buffer dropped after an earlier failed write */
    KTUNZIP_WRITE_FAILED = 508,    /* a write failed and the user was asked */
    KTUNZIP_NOT_FOUND = 1001,      /* the archive does not exist */
    KTUNZIP_NO_BUFFERS = 1002,     /* the input or output buffer cannot be allocated */
    KTUNZIP_NO_MATCH = 1111        /* nothing matched a non-empty pattern */
};

/* Progress: called after each successful write of an output buffer with the
 * output file's current offset.  Past 2 GiB (INT_MAX) the offset is given
 * as INT_MAX, never as a negative number; -1 means the output cannot be
 * positioned (standard output on a pipe).  The result is not used. */
typedef int (*KtUnzipProgressCallBack)(int offset);

/* Enumeration: called for each reported entry with its name (valid only
 * during the call), its uncompressed size and the caller's value.  A size
 * above INT_MAX (2 GiB - 1) is given as INT_MAX, never as a negative
 * number; crec64 (ktunzip_internals.h) holds the whole size during the
 * call.  The result is not used. */
typedef int (*KtUnzipEnumFilesCallBack)(const char *name, int size, int32_t user_value);

/* Messages: every text the library prints (status lines, the archive
 * comment, warnings, errors, the questions) is handed to the sink, when one
 * is set, instead of being printed: `stream` is 1 for a text that belongs on
 * standard output and 2 for one of standard error; `text` holds `length`
 * bytes (not terminated, valid only during the call), and each call is one
 * whole text (a status line waits for its end in the next).  The texts and
 * their order are those printed without a sink.  Questions are still
 * answered from standard input.  The sink must return normally and must
 * not call the library. */
typedef void (*KtUnzipMessageSink)(int stream, const char *text, size_t length, void *context);
/* Sets the sink and the value handed to it; NULL prints to the standard
 * streams again (the default).  The sink stays set across calls. */
KT_EXPORT void KtUnzipSetMessageSink(KtUnzipMessageSink sink, void *context);

/* Extracts or tests the entries of `archive` that match `pattern`.  ".zip"
 * is appended to `archive` when it does not name an existing file.  Option
 * letters: c (to standard output), d and j (junk paths), f (freshen), n
 * (never overwrite), o (overwrite), q (quiet; twice for quieter), t (test),
 * u (update), v (enumerate), y (append).  `pattern`, `options` and
 * `progress` may be NULL. */
KT_EXPORT int KtUnzip(const char *archive, const char *pattern, const char *options,
                      KtUnzipProgressCallBack progress);

/* Extracts or tests the entries of an archive read front to back from the
 * open descriptor `fd` (a pipe, a socket, or a file from its current
 * offset), with no seek: one local header after the other, until the
 * central directory.  `fd` stays the caller's and is not closed; `name`
 * (NULL: "-") names the archive in messages.  `pattern`, `options` and
 * `progress` as for KtUnzip (the letter v has no effect).  What only the
 * central directory records is not used: modes come from a local Unix
 * field or are 0666 less the creation mask, links are written as files,
 * names are not lower-cased.  Results as for KtUnzip; 51 when the input
 * ends before the central directory or inside a member (a member cut
 * short leaves no file), 3 when a member's end cannot be found. */
KT_EXPORT int KtUnzipStream(int fd, const char *name, const char *pattern, const char *options,
                            KtUnzipProgressCallBack progress);

/* Reports the entries of `archive` to `callback`.  A pattern "dir/x*" reports
 * the entries under "dir/" that match it, with "dir/" cut off; a pattern
 * without '*' before its end reports every entry whole. */
KT_EXPORT int KtUnzipEnumFiles(const char *archive, const char *pattern,
                               KtUnzipEnumFilesCallBack callback, int32_t user_value);

/* Passwords.  An encrypted member (traditional PKWARE encryption, or AES
 * of 128, 192 or 256 bits in the AE-1 and AE-2 forms) is extracted or
 * tested only when a password is at hand: the one set here, or one that
 * the password callback gives.  Without either, encrypted members are
 * skipped as not supported.  A member whose password is not found among
 * them is skipped with "NAME:  incorrect password" on standard error and
 * nothing is created for it.  AES needs a build with libcrypto; without it
 * AES members are skipped as not supported. */

/* Sets the password that later calls try first on every encrypted member.
 * The library keeps a copy of its bytes (the caller's string may go);
 * NULL clears it.  A copy that is replaced or cleared is overwritten with
 * zeros, and so is the one kept when the library is unloaded. */
KT_EXPORT void KtUnzipSetPassword(const char *password);

/* The password callback: asked for an encrypted member (`name`, valid
 * during the call) when no password is set or the set one is wrong.  It
 * writes a zero-terminated password of at most size - 1 bytes into
 * `password` and returns 0, or returns anything else to give up on the
 * member.  `attempt` counts its calls for this member, from 1: above 1 the
 * answer before was wrong.  The library zeroes the buffer after use.  A
 * password that it gave and that was right is tried on the following
 * members of the same call before it is asked again, and forgotten (zeroed)
 * when the call ends. */
typedef int (*KtUnzipPasswordCallBack)(const char *name, int attempt, char *password, int size,
                                       void *context);

/* Sets the password callback (NULL: none) with the value handed back to it
 * and the most times it is asked per member (below 1 counts as 1). */
KT_EXPORT void KtUnzipSetPasswordCallBack(KtUnzipPasswordCallBack callback, int tries,
                                          void *context);

/* Expands a block laid out as: method (2 bytes, 0 stored or 8 deflated), CRC-32
 * of the expanded data (4 bytes), data; all little-endian.  `size` is the
 * expected expanded size and the size of `buffer`.  Results: 0, 1 (method or
 * CRC), 2 (invalid deflated data), 5 (no memory). */
KT_EXPORT int memextract(uint8_t *buffer, uint32_t size, const uint8_t *block,
                         uint32_t block_size);

/* Build stamps: 51 bytes at fixed offsets.  Every text is zero-terminated in
 * its slot except version_letter, a single byte. */
typedef struct VersionRecord {
    char build_time[20];   /* offset 0: "hh:mm:ss" */
    char build_date[20];   /* offset 20: "Mmm dd yyyy", day padded with a blank */
    char version_code[5];  /* offset 40: release digits, "569" */
    char version_letter;   /* offset 45: release letter, not terminated */
    char build_number[5];  /* offset 46: build digits */
} VersionRecord;

/* Returns a new record, allocated with the C++ single-object operator new
 * (51 bytes; the bytes behind each terminator are zero).  Release it with
 * FreeVersionInfo, which uses the matching operator delete; C++ callers may
 * also use ::operator delete. */
KT_EXPORT VersionRecord *GetVersionInfo(void);
/* Releases a record of GetVersionInfo; NULL is allowed. */
KT_EXPORT void FreeVersionInfo(VersionRecord *record);

#ifdef __cplusplus
}
#endif

#endif /* KTUNZIP_H */
