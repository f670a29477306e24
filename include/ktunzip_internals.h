/* ktunzip_internals.h -- the exported internals of libktunzip: the run
 * state and its flags, the header records, the step-by-step routines, the
 * routines of a command-line front end, the escaping of names for the
 * terminal and the clean-up after an interrupt.
 *
 * A program that only extracts, tests, enumerates or expands needs
 * ktunzip.h alone.  This header is for a program that drives the library's
 * steps itself (the ktunzip command includes both).  Everything here works
 * on the library's module-level state, one call at a time.
 */
#ifndef KTUNZIP_INTERNALS_H
#define KTUNZIP_INTERNALS_H

#include "ktunzip.h"

#include <sys/stat.h>

/* The library is built with 64-bit file positions and times everywhere, so
 * its exported status record `statbuf` (a struct stat) and the positions
 * behind these internals have their 64-bit layout.  A 32-bit glibc program
 * that shares them must be built the same way. */
#if defined(__GLIBC__) && defined(__TIMESIZE) && __TIMESIZE == 32 && !defined(__USE_TIME_BITS64)
#error "ktunzip_internals.h: on this 32-bit system, build with -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the exported variables ----
 * Every variable the library exports, by name (those a caller may use are
 * declared below; the others are the decoders' and readers' own state).
 * The library binds its own references to them inside itself, so a
 * program's own global of one of these names is the program's alone:
 *   CR_flag CentSigMsg EndSigMsg ReportMsg SeekMsg V_flag aflag answerbuf
 *   area bb bitbuf bits_left bk bytebuf central_hdr_sig cflag cpdist4
 *   cpdist8 cplen2 cplen3 crc32val crc_32_tab crec crec64 csize
 *   cur_zipfile_bufstart dbits disk_full ecrec end_central_sig
 *   entry_comment entry_comment_length entry_index extra extra_bytes
 *   extra_field fflag filename fnames fnv force_flag hold hufts inbuf
 *   incnt info inptr jflag lbits local_hdr_sig lrec mask_bits matched
 *   mem_mode member_outcome message_kind outbuf outcnt outfd outout outpos
 *   outpos64 outptr overwrite_all overwrite_none pCallBack
 *   pEnumFilesCallBack pEnumFilesExtraData pInfo pOutcomeCallBack
 *   pSelectCallBack
 *   process_all_files quietflg share_map share_map_length share_outcomes
 *   share_pass sig statbuf tflag ucsize ucsize64 uflag vflag walk_step wp
 *   yflag zflag zipeof zipfd zipfn ziplen
 */

/* ---- routines for a command-line front end ----
 * Nothing in the library calls envargs, usage, handler or dateformat. */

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

/* ---- run state ----
 * For callers that drive the library more closely.  These flags have no
 * option letter; every entry point resets them to 0. */
KT_EXPORT_DATA extern int aflag;             /* text conversion: CR LF written as LF */
KT_EXPORT_DATA extern int zflag;             /* show only the archive comment */
KT_EXPORT_DATA extern int V_flag;            /* keep ";version" suffixes of names */
KT_EXPORT_DATA extern int process_all_files; /* every entry is a candidate */

/* ---- header records ---- */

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
    int32_t compressed_size;      /* bytes of compressed data (cut to INT32_MAX: crec64) */
    int32_t uncompressed_size;    /* bytes of uncompressed data (cut to INT32_MAX) */
    uint16_t filename_length;     /* bytes of name after the header */
    uint16_t extra_field_length;  /* bytes of extra field after the name */
    uint16_t file_comment_length; /* bytes of comment after the extra field */
    uint16_t disk_number_start;   /* disk on which the entry starts (unused) */
    uint16_t internal_attributes; /* bit 0: text file */
    uint32_t external_attributes; /* low byte MS-DOS attributes, high 16 bits Unix mode */
    int32_t local_header_offset;  /* offset of the local header in the archive (cut) */
} CentralHeader;

KT_EXPORT_DATA extern CentralHeader crec;   /* the central header read last */

/* The sizes and local header offset of the entry in crec at full width.
 * Archives over 2 GiB and ZIP64 entries (members over 4 GiB, or written in
 * ZIP64 form) hold values that crec's signed 32-bit fields cannot: crec
 * then holds them cut to INT32_MAX, and crec64 the values themselves (for
 * a ZIP64 entry, those of its ZIP64 extra field).  Inside an enumeration
 * callback it describes the reported entry. */
typedef struct CentralHeader64 {
    uint64_t compressed_size;     /* bytes of compressed data */
    uint64_t uncompressed_size;   /* bytes of uncompressed data */
    uint64_t local_header_offset; /* offset of the local header in the archive */
} CentralHeader64;

KT_EXPORT_DATA extern CentralHeader64 crec64;

/* The exact modification time that the extra field of the entry in crec
 * records (NTFS, extended timestamp or the older Unix field, the most
 * precise): seconds since 1970-01-01 00:00 UTC and nanoseconds.  1 when
 * there is one; 0 when only crec's MS-DOS time (local time of an unknown
 * zone) stands, and *seconds and *nanoseconds are 0.  Inside an
 * enumeration callback it describes the reported entry. */
KT_EXPORT int entry_modified_time(int64_t *seconds, uint32_t *nanoseconds);

/* Inside an enumeration callback: the reported entry's comment as the
 * archive holds it (zero-terminated; entry_comment_length bytes, a zero
 * byte among them ends the text early), read wherever in the archive it
 * lies.  Empty outside the callback's entry. */
KT_EXPORT_DATA extern char entry_comment[65536];
KT_EXPORT_DATA extern unsigned entry_comment_length;

/* The encryption of the entry in crec, from its general flags and its AES
 * extra field: "ZipCrypto" (traditional), "AES-128", "AES-192", "AES-256",
 * "AES" (method 99 without a sound AES field), or NULL when the entry is
 * not encrypted.  *method becomes the method of its data, beneath AES the
 * one the AES field names.  Inside an enumeration callback it describes
 * the reported entry. */
KT_EXPORT const char *entry_encryption(unsigned *method);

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
/* The same for an archive read front to back from fd (a pipe, standard
 * input, a file whose central directory is lost), as KtUnzipStream reads
 * it: the walk over the local headers, no seek, fd left open.  zipfn names
 * the archive in messages; the buffers are allocated when missing. */
KT_EXPORT int process_stream(int fd);
/* Read front to back, vflag makes the walk a listing: each member is
 * passed over (decoded without output where its sizes follow its data)
 * and reported to pEnumFilesCallBack, with crec, crec64 and
 * entry_modified_time describing it as its local header and data
 * descriptor tell: the sizes and CRC found, no comment, made on Unix with
 * a mode only where a local Unix field gives one (else external
 * attributes 0). */
KT_EXPORT_DATA extern KtUnzipEnumFilesCallBack pEnumFilesCallBack;
/* When set, the walk over a stream asks it whether the member named
 * filename is selected, in place of the pattern list (nonzero: selected;
 * matched is then the caller's to keep).  The reset clears it. */
typedef int (*KtUnzipSelectCallBack)(const char *name);
KT_EXPORT_DATA extern KtUnzipSelectCallBack pSelectCallBack;

/* The flags of the option letters (see KtUnzip). */
KT_EXPORT_DATA extern int cflag;           /* "c" */
KT_EXPORT_DATA extern int jflag;           /* "d", "j" */
KT_EXPORT_DATA extern int fflag;           /* "f" (with uflag) */
KT_EXPORT_DATA extern int uflag;           /* "f", "u" */
KT_EXPORT_DATA extern int overwrite_none;  /* "n" */
KT_EXPORT_DATA extern int overwrite_all;   /* "o" (with force_flag) */
KT_EXPORT_DATA extern int force_flag;      /* "o" */
KT_EXPORT_DATA extern int quietflg;        /* "q": 0, 1 or 2 */
KT_EXPORT_DATA extern int tflag;           /* "t" */
KT_EXPORT_DATA extern int vflag;           /* "v" */
KT_EXPORT_DATA extern int yflag;           /* "y" */
KT_EXPORT_DATA extern int matched;         /* an entry matched, or the pattern was empty */
KT_EXPORT_DATA extern char *fnames[2];     /* the pattern, then NULL */
KT_EXPORT_DATA extern char filename[1025]; /* the current entry's name, then the path written */
/* The pattern list the extraction walk tries, in order, up to a NULL; the
 * reset points it at fnames, and a caller may point it at a longer list of
 * its own (enumeration uses only the first pattern). */
KT_EXPORT_DATA extern char **fnv;
KT_EXPORT_DATA extern char zipfn[1025];   /* the archive's path, ".zip" appended when needed */
KT_EXPORT_DATA extern char answerbuf[10]; /* the last answer read from standard input */
KT_EXPORT_DATA extern KtUnzipProgressCallBack pCallBack; /* progress, or NULL */

/* Input and output state that a caller may read between the library's
 * steps (in a callback, or while the library prints). */
KT_EXPORT_DATA extern int ucsize;      /* the member's size from its local header (0: not given),
                                     cut to INT_MAX */
KT_EXPORT_DATA extern uint32_t outpos; /* bytes of the member passed on before the buffer, cut
                                     to UINT32_MAX */
KT_EXPORT_DATA extern uint64_t ucsize64; /* ucsize at full width (ZIP64 members over 4 GiB) */
KT_EXPORT_DATA extern uint64_t outpos64; /* outpos at full width */
KT_EXPORT_DATA extern uint32_t outcnt; /* bytes in the output buffer */
KT_EXPORT_DATA extern int zipfd;       /* descriptor of the open archive */
KT_EXPORT_DATA extern uint8_t *inbuf;  /* the input buffer */
KT_EXPORT_DATA extern uint8_t *inptr;  /* next unread byte of inbuf */
KT_EXPORT_DATA extern int cur_zipfile_bufstart; /* file position of inbuf[0] */

/* 1 when the whole of `name` matches the wildcard pattern ('*', '?',
 * [sets]), else 0.  Inside an enumeration callback it folds case as the
 * reported entry asks (names from MS-DOS, VM/CMS and CP/M systems). */
KT_EXPORT int match(const char *name, const char *pattern);

/* ---- one pass shared among processes ----
 * The library's state is per process, so a caller that spreads one
 * extraction or test over several processes runs the driver in each, with
 * a map that says for every entry, by its index in the central directory
 * (0 for the first central header), what this pass does with it.  A map
 * replaces the pattern list and process_all_files, and costs one look-up
 * per entry.  Entries past share_map_length are out.
 *
 * The walk reads the whole central directory in every pass and keeps its
 * rules: an entry marked elsewhere is admitted or refused by the same
 * tests (without a message, a VAX/VMS question taken as answered yes) only
 * to number the later entries, so every "file #N" of a pass is the number
 * that one pass over the whole selection gives.  Every reset
 * (Kt_Init_extract) sets the map to NULL and share_pass to 0. */
enum {
    KT_SHARE_OUT = 0,       /* not selected */
    KT_SHARE_ELSEWHERE = 1, /* selected, and handled by another pass */
    KT_SHARE_HERE = 2       /* selected, and handled by this pass */
};
KT_EXPORT_DATA extern const uint8_t *share_map; /* one byte per central entry, or NULL */
KT_EXPORT_DATA extern uint64_t share_map_length; /* bytes of share_map */
/* 1: the pass is one share of a larger one, and leaves to its caller what
 * needs the whole pass done: it makes no symbolic link (a link member's
 * data is read and checked, and nothing is made at its name) and sets no
 * folder's time (the folders it would stamp are kept, and stamped at the
 * end of the process's next pass that is not a share pass, with that
 * pass's own). */
KT_EXPORT_DATA extern int share_pass;
/* Where the walk is, for a caller that reads the library's texts as they
 * come (for example to print them in the central directory's order): the
 * step, and the central index of the entry whose header is being read
 * (KT_STEP_CENTRAL) or that is being visited and unpacked
 * (KT_STEP_MEMBER).  KT_STEP_END: the check after the last entry;
 * KT_STEP_BEFORE: the archive's comment and other texts before the walk. */
enum { KT_STEP_CENTRAL = 0, KT_STEP_MEMBER = 1, KT_STEP_END = 2, KT_STEP_BEFORE = 3 };
KT_EXPORT_DATA extern int walk_step;       /* KT_STEP_BEFORE until the walk begins */
KT_EXPORT_DATA extern uint64_t entry_index;
/* What each entry of the map did, for a caller that puts the results of
 * several passes together by the walk's rules: NULL, or share_map_length
 * values that the walk sets for the entries marked here.  An admitted
 * entry gets KT_OUTCOME_ADMITTED, its own result in the low 16 bits, and
 * KT_OUTCOME_REPLACES when that replaced the call's result (a failure at
 * its local header) instead of raising it; an entry refused by admission
 * gets KT_OUTCOME_REFUSED; one whose ZIP64 field cannot be read, 3 (it
 * raised the result while the central directory was read).  Others are
 * left as they were. */
enum {
    KT_OUTCOME_ADMITTED = 1 << 16,
    KT_OUTCOME_REFUSED = 1 << 17,
    KT_OUTCOME_REPLACES = 1 << 18
};
KT_EXPORT_DATA extern int32_t *share_outcomes;

/* ---- the terminal ----
 * Names and comments come from the archive, and a byte of them can start a
 * control sequence of the terminal (clear the screen, retitle the window).
 * visible_text returns `text` itself when it holds none of those bytes (the
 * C0 controls other than tab and the line end, LF or CR LF, and DEL), else
 * a copy in the library's storage with each such byte written as \xHH (two
 * lower-case hex digits).  The copy stays valid until the fourth call
 * after this one; the library prints every name and comment through it.
 * Without memory for a copy it returns "?". */
KT_EXPORT const char *visible_text(const char *text);

/* ---- interrupts ----
 * Closes and deletes the output file that the running call created for the
 * member it is writing, if there is one; a file it was appending to (option
 * "y") is closed and kept.  Only async-signal-safe calls are made, so a
 * signal handler may call it (the ktunzip command does, before it exits
 * with 128 + the signal number).  The library's own handler() does not. */
KT_EXPORT void remove_unfinished_output(void);

/* ---- what each text is ----
 * While a message sink runs (KtUnzipSetMessageSink), message_kind tells
 * what the text handed to it is, so that a front end can route, hold or
 * drop it without reading the text; it is KT_MSG_NONE otherwise. */
enum {
    KT_MSG_NONE = 0,
    KT_MSG_COMMENT,        /* the archive comment: its heading, text and line end */
    KT_MSG_STATUS,         /* a member's status line ("  Inflating: name "), left open */
    KT_MSG_STATUS_BREAK,   /* the line end after it when the data follows (c) */
    KT_MSG_MEMBER_OK,      /* the end of a sound member's line (" OK", or a line end) */
    KT_MSG_CRC_NAME,       /* the name before a CRC line where no status line was shown */
    KT_MSG_BAD_CRC,        /* the CRC line of a member that fails its check */
    KT_MSG_FOLDER,         /* the line end for a folder created for a folder entry */
    KT_MSG_SUMMARY,        /* a test pass's summary lines (q) */
    KT_MSG_WARNING,        /* a warning or caution: processing goes on */
    KT_MSG_SKIP,           /* an entry refused by admission (" skipping: ") */
    KT_MSG_ERROR,          /* an error */
    KT_MSG_NOT_ZIP,        /* no end-of-central-directory record: not a ZIP archive */
    KT_MSG_ASK_REPLACE,    /* the question before an existing file is replaced */
    KT_MSG_ASK_NAME,       /* "new name: " after the answer r */
    KT_MSG_ASK_WRITE,      /* the question after a failed write (disk full) */
    KT_MSG_ASK_VMS,        /* the question on a VMS-format entry */
    KT_MSG_USAGE,          /* the usage text */
    KT_MSG_NO_CENTRAL      /* the central directory is not where the end record says */
};
KT_EXPORT_DATA extern int message_kind;

/* ---- what became of each member ----
 * During an extraction or test pass the library settles each selected
 * entry in turn (those refused before their data included) and records
 * what became of it in member_outcome; once the entry is settled (its
 * output file closed, its time set) it calls pOutcomeCallBack, when one is
 * set.  The record is valid during that call and until the next entry
 * starts; the callback may read the run state (filename is the path
 * written) and remove the file, but must not call the library.  The reset
 * (Kt_Init_extract) clears the record; the callback stays set, as the
 * message sink does, until the caller changes it, so that KtUnzip's callers
 * can use it too.  The fields reserved are zero; later members of the
 * enumerations below keep their numbers. */
enum {
    KT_MEMBER_PENDING = 0, /* not settled yet */
    KT_MEMBER_DONE,        /* written (created or appended to), or tested: sound */
    KT_MEMBER_FOLDER,      /* a folder entry: made, found, or tested */
    KT_MEMBER_KEPT,        /* not written: an existing file kept (answer, n, f, u) */
    KT_MEMBER_SKIPPED,     /* refused before its data; skip_reason says why */
    KT_MEMBER_FAILED       /* its data, its check or its write failed; result says how */
};
enum {
    KT_SKIP_NONE = 0,
    KT_SKIP_METHOD,    /* a compression method without a decoder here */
    KT_SKIP_ENCRYPTED, /* encrypted */
    KT_SKIP_VERSION,   /* needs a newer version of the format to extract */
    KT_SKIP_PASSWORD,  /* the password given is incorrect */
    KT_SKIP_SIZE,      /* its sizes disagree with its data */
    KT_SKIP_DECLINED,  /* the question on a VMS-format entry was declined */
    KT_SKIP_NAME,      /* its name cannot be mapped to a path, or is too long */
    KT_SKIP_HEADER     /* its local header is missing, damaged, or overlaps another */
};
enum {
    KT_ENCRYPTION_NONE = 0,
    KT_ENCRYPTION_ZIPCRYPTO, /* traditional PKWARE encryption */
    KT_ENCRYPTION_AES128,
    KT_ENCRYPTION_AES192,
    KT_ENCRYPTION_AES256,
    KT_ENCRYPTION_AES        /* method 99 without a sound AES extra field */
};
typedef struct MemberOutcome {
    uint64_t central_index; /* its place in the central directory, from 0 */
    uint64_t bytes;         /* bytes produced (written, tested, or a link's target) */
    int32_t result;         /* the member's result: 0, 1, 2, 3, 5, 103, 502 to 508 */
    uint16_t method;        /* its compression method */
    uint8_t state;          /* KT_MEMBER_* */
    uint8_t skip_reason;    /* KT_SKIP_* (state KT_MEMBER_SKIPPED or KEPT), else 0 */
    uint8_t created;        /* the call created the file or link (not appended to) */
    uint8_t link;           /* a symbolic link was made */
    uint8_t to_stdout;      /* the data went to standard output (c) */
    uint8_t encryption;     /* KT_ENCRYPTION_*: how the entry is encrypted */
    uint32_t reserved[6];   /* zero: room for what later versions record */
    const char *name;       /* filename: the path written, or the entry's name (t, c) */
} MemberOutcome;
KT_EXPORT_DATA extern MemberOutcome member_outcome;
typedef void (*KtUnzipOutcomeCallBack)(const MemberOutcome *outcome);
KT_EXPORT_DATA extern KtUnzipOutcomeCallBack pOutcomeCallBack;

/* ---- the decoder ----
 * The library's inflate, which expands the current member's deflated data
 * into the window (results 0 ok, 1 invalid data, 2 invalid block, 3 no
 * memory; it works only on the state that an entry point or memextract
 * sets up), is exported under the name zlib's decoder has, but only under
 * the version KTUNZIP_INFLATE_5, and not as the default: no reference
 * without a version (zlib's callers, dlsym) reaches it.  A caller asks for
 * it by that version:
 *
 *     int (*kt_inflate)(void) =
 *         (int (*)(void))dlvsym(handle, "inflate", "KTUNZIP_INFLATE_5");
 *
 * (handle from dlopen of libktunzip.so.5, or RTLD_DEFAULT).  A versioned
 * reference made at link time is no substitute: the loader lets one be
 * met by zlib's unversioned inflate when zlib comes first. */

#ifdef __cplusplus
}
#endif

#endif /* KTUNZIP_INTERNALS_H */
