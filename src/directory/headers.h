// headers.h -- the fixed records of the ZIP format (end of central
// directory, central file header, local file header) and their
// signatures; the format's constants and byte readers are in format.h.
#ifndef KT_DIRECTORY_HEADERS_H
#define KT_DIRECTORY_HEADERS_H

#include <cstdint>
#include "ktunzip_internals.h"
#include "directory/format.h"

extern "C" {

// End-of-central-directory record, fields in the order of the format.
typedef struct EndCentralRecord {
    uint16_t disk_number;        // number of this disk
    uint16_t central_dir_disk;   // disk on which the central directory starts
    uint16_t entries_on_disk;    // central entries on this disk (not used)
    uint16_t total_entries;      // central entries in all: the count walked
    int32_t central_dir_size;    // size of the central directory in bytes
    int32_t central_dir_offset;  // its offset from the start of the archive
    uint16_t comment_length;     // length of the archive comment that follows
} EndCentralRecord;

// Local file header; the fields mean what they mean in CentralHeader.
typedef struct LocalHeader {
    uint8_t version_needed[2];
    uint16_t general_flags;
    uint16_t compression_method;
    uint16_t last_mod_time;
    uint16_t last_mod_date;
    uint32_t crc32;
    int32_t compressed_size;
    int32_t uncompressed_size;
    uint16_t filename_length;
    uint16_t extra_field_length;
} LocalHeader;

// The end record's values at full width: from the ZIP64 end record when the
// archive has one (see find_zip64_end_central_dir), else from ecrec.  ecrec
// then holds them cut to its fields' ranges.
typedef struct EndCentralRecord64 {
    uint32_t disk_number;         // number of this disk
    uint32_t central_dir_disk;    // disk on which the central directory starts
    uint64_t entries_on_disk;     // central entries on this disk (not used)
    uint64_t total_entries;       // central entries in all: the count walked
    uint64_t central_dir_size;    // size of the central directory in bytes
    uint64_t central_dir_offset;  // its offset from the start of the archive
    int zip64;                    // 1: the values come from a ZIP64 end record
} EndCentralRecord64;

KT_EXPORT extern EndCentralRecord ecrec;  // the end record read last
KT_EXPORT extern LocalHeader lrec;        // the local header read last
// crec (CentralHeader) is declared in ktunzip_internals.h.

// Signatures: "P" after the run-state reset, completed by the driver to
// 'P','K',3,4 / 'P','K',1,2 / 'P','K',5,6.  Compared over four bytes.
KT_EXPORT extern char local_hdr_sig[5];
KT_EXPORT extern char central_hdr_sig[5];
KT_EXPORT extern char end_central_sig[5];

// Reads the end record (signature included) at the input position into
// ecrec and shows the archive comment.  0; 1 comment not shown whole; 51.
KT_EXPORT int process_end_central_dir(void);
// Reads the 42 bytes after a central signature into crec; sets host_system
// and fold_case of *pInfo.  0 or 51.
KT_EXPORT int process_cdir_file_hdr(void);
// Reads the 26 bytes after a local signature into lrec; sets csize and
// ucsize.  0 or 51.
KT_EXPORT int process_local_file_hdr(void);

}  // extern "C"

// Sets the three signatures to "P" (the run-state reset), and completes
// them to four bytes (the driver, once an archive is open).
void reset_signatures(void);
void complete_signatures(void);

extern EndCentralRecord64 ecrec64;  // the end records' values at full width

// The values in effect: a full-width value counts while the exported
// record's field holds its cut value; a caller that stored another value
// in the field (driving the exported operations) gets that.
uint64_t total_entries(void);          // ecrec64's, or ecrec's
uint64_t central_compressed_size(void);    // crec64's, or crec's
uint64_t central_uncompressed_size(void);
uint64_t central_local_header_offset(void);

// Whether the four bytes in sig are the signature of the record that
// follows the central directory: the end record's, or, in an archive with
// a ZIP64 end record, that record's ('P','K',6,6).
bool end_of_directory_sig(void);

// Sets ecrec64 from the classic end record in ecrec (no ZIP64 record).
void take_classic_end_record(void);
// Sets ecrec64 to the ZIP64 end record's values and ecrec to them cut.
void take_zip64_end_record(const EndCentralRecord64 &values);

// Resolves the ZIP64 extra field of the central header just read (crec,
// crec64, with its extra field in extra_field): every value whose 32-bit
// field is all ones is taken from the field, in the order uncompressed
// size, compressed size, local header offset, disk, and crec gets them cut.
// 0; 1 the field is missing or too short for the values it must hold, or
// a value is beyond any file (2^63 or more).  Prints nothing.
int resolve_central_zip64(void);
// The same with the extra field given: `length` bytes at `extra`.
int resolve_central_zip64_from(const uint8_t *extra, unsigned length);
// Whether the central header just read leaves a value to a ZIP64 field.
bool central_needs_zip64(void);
// The same for the local header just read (lrec, with its extra field in
// extra_field): sizes of all ones are taken from its ZIP64 field and set
// for the decoders (csize, ucsize).  A member whose sizes follow its data
// takes them from the central directory and needs no field.  0 or 1.
int resolve_local_zip64(void);

// "%s:  bad ZIP64 extra field (%s)\n" with the entry's name and "central"
// or "local": the extra field cannot hold the values its header leaves to it.
extern const char Zip64FieldMsg[];

// Sizes of the local header just read, at full width (after
// resolve_local_zip64: with the ZIP64 field's values).
extern uint64_t local_compressed_size;
extern uint64_t local_uncompressed_size;

#endif
