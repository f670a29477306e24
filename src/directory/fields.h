// fields.h -- the variable-length fields after the records: names, extra
// fields, comments; and the readers of the extra field's blocks (ZIP64
// values, exact times, the Unicode path).
#ifndef KT_DIRECTORY_FIELDS_H
#define KT_DIRECTORY_FIELDS_H

#include <cstdint>
#include "ktunzip.h"
#include "directory/format.h"

// Modes of do_string.
constexpr int DS_SKIP = 0;         // file comments: skip the field
constexpr int DS_DISPLAY = 1;      // the archive comment: print it on standard output
constexpr int DS_FILENAME = 2;     // read it into filename
constexpr int DS_EXTRA_FIELD = 3;  // read it into a new extra_field

extern "C" {

KT_EXPORT extern uint8_t *extra_field;  // extra field of the header read last, or NULL

// Consumes one field of `length` bytes in `mode`.  0; 1 name truncated; 3 or
// 51 from a failed skip; 51 the archive ended inside the field.  A name is
// read as its bytes; names.h turns them into the name they stand for.
KT_EXPORT int do_string(unsigned length, int mode);

}  // extern "C"

// The name read last by do_string, as its bytes: at most 1024 of them
// (raw_name_cut: the header's name was longer).  It may hold zero bytes,
// where filename ends at the first.
extern uint8_t raw_name[1025];
extern unsigned raw_name_length;  // bytes in raw_name
extern bool raw_name_cut;         // the name was longer than raw_name holds

// Releases the extra field (extra_field becomes NULL): the run-state reset,
// and the header walks before a header whose extra field may be absent.
void release_extra_field(void);

// ---- what the extra field's blocks say ----
// An exact time: seconds since 1970-01-01 00:00 UTC and nanoseconds, from
// the block named by `source` (TIME_NONE: no such time recorded).  The
// sources are ranked by precision: a higher one wins.
constexpr int TIME_NONE = 0;
constexpr int TIME_UNIX_OLD = 1;  // 0x5855, seconds
constexpr int TIME_EXT = 2;       // 0x5455, seconds
constexpr int TIME_NTFS = 3;      // 0x000a, 100 ns
struct ExactTime {
    int64_t seconds;       // since 1970-01-01 00:00 UTC (negative before)
    uint32_t nanoseconds;  // 0 to 999 999 999
    int source;            // TIME_*: where the time came from
};

// The exact times an entry's extra fields record.
struct EntryTimes {
    ExactTime modified;
    ExactTime accessed;
};

struct ExtraFacts {
    EntryTimes times;               // the most precise time of each kind found
    const uint8_t *zip64;           // data of the first ZIP64 block, or NULL
    unsigned zip64_size;            // ... its size
    const uint8_t *unicode_path;    // the name of the first version-1 Unicode path block,
                                    // or NULL
    unsigned unicode_path_size;     // ... its bytes
    uint32_t unicode_path_crc;      // ... the CRC-32 of the header's name it was made for
};

// Reads the blocks of the extra field of `length` bytes at `extra` (NULL:
// none) into *facts.  Each block's reader checks its sizes: a block too
// short for what it says it holds, an NTFS block without a tag-1 attribute
// of 24 bytes, a time of 0 (absent, as 7-Zip writes it) or a time beyond
// the years 1601 to 9999 adds nothing.  Nothing here fails.
void read_extra(const uint8_t *extra, unsigned length, ExtraFacts *facts);

// Fills in the times `from` has of the kinds `times` lacks: the local
// header's extra field completes the central header's.
void complete_times(EntryTimes *times, const EntryTimes &from);

// ---- the ZIP64 extra field ----
// Values that a ZIP64 extra field (header id 1) carries, each 8 bytes, in
// this order; a field holds only those whose 32-bit field in its header is
// all ones (the disk number, 4 bytes, would follow; nothing reads it).
constexpr unsigned ZIP64_WANT_UNCOMPRESSED = 1;
constexpr unsigned ZIP64_WANT_COMPRESSED = 2;
constexpr unsigned ZIP64_WANT_OFFSET = 4;

struct Zip64Values {
    uint64_t uncompressed_size;
    uint64_t compressed_size;
    uint64_t local_header_offset;
};

// Finds the first ZIP64 block in the extra field of `length` bytes at
// `extra` and replaces the values that `wanted` names (ZIP64_WANT_* bits)
// with its values, read in order.  0 done (also when nothing is wanted);
// 1 no such block, a block too short for the values wanted, or a value of
// 2^63 or more, which no file position or size can be: the values are then
// unchanged.
int zip64_extra_values(const uint8_t *extra, unsigned length, unsigned wanted,
                       Zip64Values *values);

#endif
