// headers.h -- the fixed records of the ZIP format (end of central
// directory, central file header, local file header), their signatures,
// the little-endian field readers and the format's constants.
#ifndef KT_DIRECTORY_HEADERS_H
#define KT_DIRECTORY_HEADERS_H

#include <cstdint>
#include "ktunzip_internals.h"

// Sizes of the fixed records as read, signatures excluded unless noted.
constexpr unsigned ECREC_SIZE = 22;  // end record, signature included
constexpr unsigned CREC_SIZE = 42;   // central header after its signature
constexpr unsigned LREC_SIZE = 26;   // local header after its signature

// Storage methods.
constexpr unsigned STORED = 0;
constexpr unsigned SHRUNK = 1;
constexpr unsigned REDUCED4 = 5;     // reduced 1 to 4 are methods 2 to 5
constexpr unsigned IMPLODED = 6;
constexpr unsigned TOKENIZED = 7;
constexpr unsigned DEFLATED = 8;

// Host-system codes of version_made_by[1].
constexpr int HOST_FAT = 0;    // MS-DOS, also OS/2 FAT
constexpr int HOST_VMS = 2;    // VAX/VMS
constexpr int HOST_UNIX = 3;
constexpr int HOST_VM_CMS = 4;
constexpr int HOST_HPFS = 6;   // OS/2 HPFS
constexpr int HOST_MAC = 7;    // Macintosh
constexpr int HOST_CPM = 9;
constexpr int HOST_OTHER = 10; // any code above 9 is recorded as this

// General-purpose flag bits.
constexpr unsigned FLAG_ENCRYPTED = 0x0001;
constexpr unsigned FLAG_IMPLODE_8K = 0x0002;      // 8 KiB dictionary
constexpr unsigned FLAG_IMPLODE_LITTREE = 0x0004; // literals coded with a tree
constexpr unsigned FLAG_DESCRIPTOR = 0x0008;      // sizes and CRC follow the data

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

KT_EXPORT extern EndCentralRecord ecrec;  // the end record read last
KT_EXPORT extern LocalHeader lrec;        // the local header read last
// crec (CentralHeader) is declared in ktunzip_internals.h.

// Signatures: "P" after the run-state reset, completed by the driver to
// 'P','K',3,4 / 'P','K',1,2 / 'P','K',5,6.  Compared over four bytes.
KT_EXPORT extern char local_hdr_sig[5];
KT_EXPORT extern char central_hdr_sig[5];
KT_EXPORT extern char end_central_sig[5];

KT_EXPORT uint16_t makeword(const uint8_t *p);  // p[0] + 256 * p[1]
KT_EXPORT uint32_t makelong(const uint8_t *p);  // p[0..3], little-endian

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

#endif
