// overlap.cpp -- the overlap index of the extraction: once per call the
// central directory is read a second time, silently, recording the sorted
// local-header positions and the directory's extent; each entry is checked
// against them after its local header is read.
#include "extract/overlap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "directory/headers.h"
#include "directory/member.h"
#include "io/input.h"

// ---- where the entries lie ----
// One key per central entry: the file position of its local header, biased
// to be non-negative, above the entry's index in the central directory (16
// bits, as the entry count of the end record).  Sorted, the keys give for
// each position the first entry that names it and the next position above.
// A position is a 32-bit offset plus extra_bytes, so it fits in 34 bits.
constexpr int INDEX_BITS = 16;
constexpr int64_t POSITION_BIAS = int64_t(1) << 33;
constexpr unsigned MAX_ENTRIES = 65535;   // the largest total_entries
static uint64_t local_keys[MAX_ENTRIES];  // sorted keys of the entries read
static unsigned local_count;              // keys in local_keys
static int64_t cdir_start;                // file position of the first central header
static int64_t cdir_end;                  // file position after the last central entry read

static uint64_t local_key(int64_t position, unsigned index)
{
    return (uint64_t)(position + POSITION_BIAS) << INDEX_BITS | index;
}
static int64_t key_position(uint64_t key)
{
    return (int64_t)(key >> INDEX_BITS) - POSITION_BIAS;
}
static unsigned key_index(uint64_t key)
{
    return (unsigned)(key & ((1u << INDEX_BITS) - 1));
}

void note_local_headers(void)
{
    MemberInfo scratch = {};  // process_cdir_file_hdr writes the entry's host here
    MemberInfo *current = pInfo;
    pInfo = &scratch;
    cdir_start = input_position();
    cdir_end = cdir_start;
    local_count = 0;
    for (unsigned i = 0; i < ecrec.total_entries; ++i) {
        if (read_signature() < 4 || strncmp(sig, central_hdr_sig, 4) != 0)
            break;
        if (process_cdir_file_hdr() != 0)
            break;
        local_keys[local_count++] = local_key((int64_t)crec.local_header_offset + extra_bytes, i);
        cdir_end = input_position() + crec.filename_length + crec.extra_field_length +
                   crec.file_comment_length;
        if (reposition_input(cdir_end) != 0)
            break;
    }
    pInfo = current;
    std::sort(local_keys, local_keys + local_count);
    reposition_input(cdir_start);
}

// The entry's local header, name, extra field and the compressed data that
// ReadByte will deliver must end before the next local header of another
// entry, must not reach into the central directory, and the first entry
// that names a local header is the only one that unpacks it.
const char *overlap_reason(unsigned index)
{
    int64_t position = (int64_t)pInfo->header_offset + extra_bytes;  // of the local header
    int64_t end = position + 4 + LREC_SIZE + lrec.filename_length + lrec.extra_field_length +
                  (csize > 0 ? csize : 0);  // just past its data
    const uint64_t *keys = local_keys;
    const uint64_t *keys_end = keys + local_count;
    const uint64_t *first = std::lower_bound(keys, keys_end, local_key(position, 0));
    if (first != keys_end && key_position(*first) == position && key_index(*first) != index)
        return "shares another entry's local header";
    const uint64_t *next =
        std::upper_bound(keys, keys_end, local_key(position, (1u << INDEX_BITS) - 1));
    if (next != keys_end && end > key_position(*next))
        return "overlaps another entry";
    if (position < cdir_end && end > cdir_start)
        return "overlaps the central directory";
    return nullptr;
}
