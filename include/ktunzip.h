/* ktunzip.h -- public interface of libktunzip, a reader of ZIP archives.
 *
 * The library extracts or tests the entries of one archive per call
 * (stored, imploded and deflated members), enumerates entries through a
 * callback, and expands small compressed blocks held in memory.  Every call
 * returns an integer result (the KTUNZIP_* codes below); diagnostics go to
 * standard error and status lines to standard output as they arise.
 *
 * All state is module-level: one call runs at a time, and calls must not
 * overlap, also not from inside a callback.  Usable from C and C++.
 */
#ifndef KTUNZIP_H
#define KTUNZIP_H

#include <stdint.h>

#if defined(KTUNZIP_BUILDING)
#define KT_EXPORT __attribute__((visibility("default")))
#else
#define KT_EXPORT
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
    KTUNZIP_BAD_CRC = 103,         /* CRC of the produced data differs */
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
 * output file's current offset.  The result is not used. */
typedef int (*KtUnzipProgressCallBack)(int offset);

/* Enumeration: called for each reported entry with its name (valid only
 * during the call), its uncompressed size and the caller's value.  The
 * result is not used. */
typedef int (*KtUnzipEnumFilesCallBack)(const char *name, int size, int32_t user_value);

/* Extracts or tests the entries of `archive` that match `pattern`.  ".zip"
 * is appended to `archive` when it does not name an existing file.  Option
 * letters: c (to standard output), d and j (junk paths), f (freshen), n
 * (never overwrite), o (overwrite), q (quiet; twice for quieter), t (test),
 * u (update), v (enumerate), y (append).  `pattern`, `options` and
 * `progress` may be NULL. */
KT_EXPORT int KtUnzip(const char *archive, const char *pattern, const char *options,
                      KtUnzipProgressCallBack progress);

/* Reports the entries of `archive` to `callback`.  A pattern "dir/x*" reports
 * the entries under "dir/" that match it, with "dir/" cut off; a pattern
 * without '*' before its end reports every entry whole. */
KT_EXPORT int KtUnzipEnumFiles(const char *archive, const char *pattern,
                               KtUnzipEnumFilesCallBack callback, int32_t user_value);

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

/* Returns a new record, allocated with the C++ single-object operator new;
 * the caller releases it with the matching operator delete. */
KT_EXPORT VersionRecord *GetVersionInfo(void);

/* Routines for a command-line front end.  Nothing in the library calls them. */

/* Inserts the words of environment variable `variable` after the program name
 * of the vector; the new vector stays allocated for the process's life. */
KT_EXPORT void envargs(int *argc, char ***argv, const char *variable);
/* Prints the usage text: to standard error with result 10 when `error` is
 * non-zero, to standard output with result 0 otherwise. */
KT_EXPORT int usage(int error);
/* Fatal-signal handler: exits with status 3 for SIGBUS and SIGSEGV (after a
 * corrupt-archive line), 0 for any other signal. */
KT_EXPORT void handler(int signal);
/* Always 0. */
KT_EXPORT int dateformat(void);

/* For callers that drive the library more closely.  These flags have no
 * option letter; every entry point resets them to 0. */
KT_EXPORT extern int aflag;             /* text conversion: CR LF written as LF */
KT_EXPORT extern int zflag;             /* show only the archive comment */
KT_EXPORT extern int V_flag;            /* keep ";version" suffixes of names */
KT_EXPORT extern int process_all_files; /* every entry is a candidate */

/* Central directory file header of the entry being read; inside an
 * enumeration callback it describes the reported entry. */
typedef struct CentralHeader {
    uint8_t version_made_by[2];   /* [0] archiver version x10, [1] host system */
    uint8_t version_needed[2];    /* [0] version needed x10, [1] host format (2: VMS) */
    uint16_t general_flags;       /* bit 0 encrypted, bits 1-2 implode options, bit 3 descriptor */
    uint16_t compression_method;  /* 0 stored, 6 imploded, 8 deflated */
    uint16_t last_mod_time;       /* MS-DOS time: hour<<11 | minute<<5 | seconds/2 */
    uint16_t last_mod_date;       /* MS-DOS date: (year-1980)<<9 | month<<5 | day */
    uint32_t crc32;               /* CRC-32 of the uncompressed data */
    int32_t compressed_size;      /* bytes of compressed data */
    int32_t uncompressed_size;    /* bytes of uncompressed data */
    uint16_t filename_length;     /* bytes of name after the header */
    uint16_t extra_field_length;  /* bytes of extra field after the name */
    uint16_t file_comment_length; /* bytes of comment after the extra field */
    uint16_t disk_number_start;   /* disk on which the entry starts (unused) */
    uint16_t internal_attributes; /* bit 0: text file */
    uint32_t external_attributes; /* low byte MS-DOS attributes, high 16 bits Unix mode */
    int32_t local_header_offset;  /* offset of the local header in the archive */
} CentralHeader;

KT_EXPORT extern CentralHeader crec;

/* Driving the library step by step.  An entry point resets the run state
 * (Kt_Init_extract, Kt_Init_file_io, Kt_Init_unzip), sets it up from its
 * arguments and runs the archive driver process_zipfile.  The archive's
 * path and size and the two buffers stay in place when it returns, so a
 * caller that needs a flag without an option letter lets one entry-point
 * call set them up, then resets the run state, sets the flags and the
 * pattern, and runs the driver on the same archive:
 *
 *     Kt_Init_extract(); Kt_Init_file_io(); Kt_Init_unzip();
 *     tflag = 1; aflag = 1; fnames[0] = pattern; matched = !*pattern;
 *     result = process_zipfile();    (1111 when result is 0 and !matched)
 */
KT_EXPORT void Kt_Init_extract(void);
KT_EXPORT void Kt_Init_file_io(void);
KT_EXPORT void Kt_Init_unzip(void);   /* also the flags, fnames and matched */
KT_EXPORT int process_zipfile(void);  /* results as KtUnzip's, but never 1001, 1002, 1111 */

/* The flags of the option letters (see KtUnzip). */
KT_EXPORT extern int cflag;           /* "c" */
KT_EXPORT extern int jflag;           /* "d", "j" */
KT_EXPORT extern int fflag;           /* "f" (with uflag) */
KT_EXPORT extern int uflag;           /* "f", "u" */
KT_EXPORT extern int overwrite_none;  /* "n" */
KT_EXPORT extern int overwrite_all;   /* "o" (with force_flag) */
KT_EXPORT extern int force_flag;      /* "o" */
KT_EXPORT extern int quietflg;        /* "q": 0, 1 or 2 */
KT_EXPORT extern int tflag;           /* "t" */
KT_EXPORT extern int vflag;           /* "v" */
KT_EXPORT extern int yflag;           /* "y" */
KT_EXPORT extern int matched;         /* an entry matched, or the pattern was empty */
KT_EXPORT extern char *fnames[2];     /* the pattern, then NULL */

/* 1 when the whole of `name` matches the wildcard pattern ('*', '?',
 * [sets]), else 0.  Inside an enumeration callback it folds case as the
 * reported entry asks (names from MS-DOS, VM/CMS and CP/M systems). */
KT_EXPORT int match(const char *name, const char *pattern);

#ifdef __cplusplus
}
#endif

#endif /* KTUNZIP_H */
