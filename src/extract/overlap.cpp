// overlap.cpp -- the overlap index of the extraction: once per call the
// central directory is read a second time, silently, recording the sorted
// local-header positions and the directory's extent; each entry is checked
// against them after its local header is read.
#include "extract/overlap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "directory/headers.h"
#include "directory/member.h"
#include "io/input.h"

// ---- where the entries lie ----
// One record per central entry: the file position of its local header and
// the entry's index in the central directory.  Sorted by position, then
// index, they give for each position the first entry that names it and the
// next position above.  The table grows with the entries actually read, so
// a forged entry count sizes nothing; the extraction releases it when its
// walk ends.
struct LocalSpot {
    int64_t position;  // file position of the local header
    uint64_t index;    // the entry's place in the central directory
};
static bool operator<(const LocalSpot &a, const LocalSpot &b)
{
    return a.position != b.position ? a.position < b.position : a.index < b.index;
}
static LocalSpot *local_spots;  // sorted records of the entries read (malloc'd)
static size_t local_count;      // records in local_spots
static size_t local_cap;        // records allocated
static int64_t cdir_start;  // file position of the first central header
static int64_t cdir_end;    // file position after the last central entry read

size_t overlap_index_limit = SIZE_MAX;

// Adds a record; false when no memory is left for it.
static bool add_spot(int64_t position, uint64_t index)
{
    if (local_count == local_cap) {
        size_t cap = local_cap ? local_cap * 2 : 1024;
        if (cap > overlap_index_limit / sizeof *local_spots)
            return false;
        void *grown = realloc(local_spots, cap * sizeof *local_spots);
        if (!grown)
            return false;
        local_spots = static_cast<LocalSpot *>(grown);
        local_cap = cap;
    }
    local_spots[local_count++] = {position, index};
    return true;
}

void release_local_headers(void)
{
    free(local_spots);
    local_spots = nullptr;
    local_count = local_cap = 0;
}

// An entry whose offset is left to its ZIP64 extra field has that field
// read here too; one whose field is damaged is not noted (the walk refuses
// it).  An index that cannot grow would let the entries after it pass
// unchecked: the note fails instead.
bool note_local_headers(void)
{
    MemberInfo scratch = {};  // process_cdir_file_hdr writes the entry's host here
    MemberInfo *current = pInfo;
    pInfo = &scratch;
    cdir_start = input_position();
    cdir_end = cdir_start;
    local_count = 0;
    static uint8_t extra[65535];  // an entry's extra field, when it holds ZIP64 values
    for (uint64_t i = 0; i < total_entries(); ++i) {
        if (read_signature() < 4 || strncmp(sig, central_hdr_sig, 4) != 0)
            break;
        if (process_cdir_file_hdr() != 0)
            break;
        int64_t fields = input_position();  // where the name starts
        cdir_end = fields + crec.filename_length + crec.extra_field_length +
                   crec.file_comment_length;
        bool usable = true;  // the entry's offset is known
        if (central_needs_zip64()) {
            unsigned n = crec.extra_field_length;
            usable = reposition_input(fields + crec.filename_length) == 0 &&
                     (n == 0 || readbuf(reinterpret_cast<char *>(extra), n) == (int)n) &&
                     resolve_central_zip64_from(extra, n) == 0;
        }
        if (usable && !add_spot((int64_t)crec64.local_header_offset + extra_bytes64, i)) {
            pInfo = current;
            release_local_headers();
            reposition_input(cdir_start);
            return false;
        }
        if (reposition_input(cdir_end) != 0)
            break;
    }
    pInfo = current;
    std::sort(local_spots, local_spots + local_count);
    reposition_input(cdir_start);
    return true;
}

// The entry's local header, name, extra field and the compressed data that
// ReadByte will deliver must end before the next local header of another
// entry, must not reach into the central directory, and the first entry
// that names a local header is the only one that unpacks it.
const char *overlap_reason(uint64_t index)
{
    int64_t position = pInfo->header_offset64 + extra_bytes64;  // of the local header
    // The data ends no further than the file: a ZIP64 size may be up to 2^63.
    int64_t data = csize_left() > 0 ? csize_left() : 0;  // bytes ReadByte will deliver
    int64_t header_end = position + 4 + LREC_SIZE + lrec.filename_length + lrec.extra_field_length;
    int64_t file_size = archive_size();
    int64_t end = data > file_size - header_end ? file_size + 1 : header_end + data;  // past its data
    const LocalSpot *spots = local_spots;
    const LocalSpot *spots_end = spots + local_count;
    const LocalSpot *first = std::lower_bound(spots, spots_end, LocalSpot{position, 0});
    if (first != spots_end && first->position == position && first->index != index)
        return "shares another entry's local header";
    const LocalSpot *next = std::upper_bound(spots, spots_end, LocalSpot{position, UINT64_MAX});
    if (next != spots_end && end > next->position)
        return "overlaps another entry";
    if (position < cdir_end && end > cdir_start)
        return "overlaps the central directory";
    return nullptr;
}
