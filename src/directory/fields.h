// fields.h -- the variable-length fields after the records: names, extra
// fields, comments.
#ifndef KT_DIRECTORY_FIELDS_H
#define KT_DIRECTORY_FIELDS_H

#include <cstdint>
#include "ktunzip.h"

// Modes of do_string.
constexpr int DS_SKIP = 0;         // file comments: skip the field
constexpr int DS_DISPLAY = 1;      // the archive comment: print it on standard output
constexpr int DS_FILENAME = 2;     // read it into filename
constexpr int DS_EXTRA_FIELD = 3;  // read it into a new extra_field

extern "C" {

KT_EXPORT extern uint8_t *extra_field;  // extra field of the header read last, or NULL

// Consumes one field of `length` bytes in `mode`.  0; 1 name truncated; 3 or
// 51 from a failed skip; 51 the archive ended inside the field.
KT_EXPORT int do_string(unsigned length, int mode);

}  // extern "C"

// Releases the extra field (extra_field becomes NULL): the run-state reset,
// and the header walks before a header whose extra field may be absent.
void release_extra_field(void);

// Walks the central directory from the input position (left as it was)
// and notes whether a name of an entry from MS-DOS, VM/CMS or CP/M holds a
// lower-case letter: the archive's maker then kept case, and no name of it
// is lower-cased.  The driver runs it before each walk; without it (and
// after forget_name_case) only a name's own letters decide.
void note_name_case(void);
void forget_name_case(void);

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
