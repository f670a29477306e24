// end_record.cpp -- find_end_central_dir: the backward search for the
// end-of-central-directory record.
//
// Format notes: the record is the archive's last structure, 22 fixed bytes
// and then a comment of up to 65535 bytes, so its signature lies within the
// last 65557 bytes of the file and at least 22 bytes before the end.  The
// hit nearest to the end wins: a comment may itself hold the signature's
// bytes only before the true record.
//
// The file is scanned backwards in the input buffer: first the tail behind
// the last multiple of 2048 (read by itself only when it is longer than 18
// bytes, so that it offers a position or look-ahead worth a read), then
// whole aligned blocks.  hold, the 4 bytes behind the buffer, keeps the
// first three bytes of the stretch scanned before, so that a signature that
// begins in the last three bytes of a block is compared whole.
#include "directory/end_record.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "api/run_state.h"
#include "directory/headers.h"
#include "io/input.h"
#include "io/messages.h"

constexpr int SHORTEST_TAIL_READ = 19;  // a tail of 18 bytes or fewer is not read alone
constexpr int LOOKAHEAD = 3;            // bytes of the next stretch kept in hold

// Looks for the signature at the positions inbuf + last down to inbuf.  On
// a hit leaves the input at it.
static bool scan_back(int last)
{
    for (int i = last; i >= 0; --i) {
        if (inbuf[i] == 'P' && memcmp(inbuf + i, end_central_sig, 4) == 0) {
            reposition_input(bufstart() + i);  // within the block held
            return true;
        }
    }
    return false;
}

static int not_found(void)
{
    say(MSG_ERR, KT_MSG_NOT_ZIP,
            "\nFile:  %s\n\n"
            "     End-of-central-directory signature not found.  Either this file is not\n"
            "     a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
            "     latter case the central directory and zipfile comment will be found on\n"
            "     the last disk(s) of this archive.\n",
            zipfn);
    return 1;
}

int find_end_central_dir(void)
{
    int64_t len = archive_size();  // the file's size
    if (len <= INBUFSIZ) {
        // Small file: read whole, from position 0.
        int n = (int)len;
        if (!input_read_at(0, n))
            return not_found();
        if (n >= (int)ECREC_SIZE && scan_back(n - (int)ECREC_SIZE))
            return 0;
        return not_found();
    }

    int tail = (int)(len % INBUFSIZ);  // bytes behind the last whole block
    if (tail >= SHORTEST_TAIL_READ) {
        if (!input_read_at(len - tail, tail))
            return not_found();
        if (tail >= (int)ECREC_SIZE && scan_back(tail - (int)ECREC_SIZE))
            return 0;
        input_carry_lookahead(LOOKAHEAD);
    } else {
        // The tail is not read: the look-ahead then holds zeros, which never
        // complete a signature (no whole record fits in such a tail anyway).
        input_clear_lookahead();
    }

    int span = (int)(len < END_SEARCH_SPAN ? len : END_SEARCH_SPAN) - tail;
    int blocks = (span + INBUFSIZ - 1) / INBUFSIZ;
    int64_t pos = len - tail;  // file position of the stretch scanned last
    for (int i = 0; i < blocks; ++i) {
        pos -= INBUFSIZ;
        if (!input_read_at(pos, INBUFSIZ))
            return not_found();
        if (scan_back(INBUFSIZ - 1))
            return 0;
        input_carry_lookahead(LOOKAHEAD);
    }
    return not_found();
}

// Format notes: an archive that needs values beyond the end record's 16-
// and 32-bit fields (or that its writer made in ZIP64 form) has, in front
// of the end record, a ZIP64 end record and then a 20-byte locator:
//   locator: signature 'P','K',6,7; disk of the ZIP64 end record (4);
//            its offset from the archive's start (8); number of disks (4)
//   record:  signature 'P','K',6,6; size of the rest of the record (8);
//            version made by (2); version needed (2); this disk (4); disk
//            of the central directory (4); entries on this disk (8);
//            entries in all (8); size of the central directory (8); its
//            offset (8); extensible data (the rest of the size)
// The locator's offset, like every offset of the archive, does not count
// what stands in front of the archive in the file (a self-extractor's
// program).  The record is looked for there first, and then where a record
// without extensible data would stand: right before the locator.  The
// record's values stand for the end record's, all of them, as its writer
// meant.

constexpr unsigned L64_DISK = 4;        // locator: disk of the ZIP64 end record
constexpr unsigned L64_OFFSET = 8;      // its offset in the archive
constexpr unsigned L64_DISKS = 16;      // number of disks
constexpr unsigned E64_SIZE = 4;        // record: bytes after this field
constexpr unsigned E64_DISK = 16;
constexpr unsigned E64_CDIR_DISK = 20;
constexpr unsigned E64_ENTRIES_ON_DISK = 24;
constexpr unsigned E64_TOTAL_ENTRIES = 32;
constexpr unsigned E64_CDIR_SIZE = 40;
constexpr unsigned E64_CDIR_OFFSET = 48;
static_assert(E64_CDIR_OFFSET + 8 == ZIP64_ECREC_SIZE, "ZIP64 end record is 56 bytes");
static_assert(L64_DISKS + 4 == ZIP64_LOCATOR_SIZE, "ZIP64 locator is 20 bytes");

// Reads n bytes at the file position pos into buf: true when all came.
static bool read_record_at(int64_t pos, uint8_t *buf, unsigned n)
{
    if (pos < 0 || reposition_input(pos) != 0)
        return false;
    memset(buf, 0, n);
    return readbuf(reinterpret_cast<char *>(buf), n) == (int)n;
}

// The end signature's first two bytes with the two given: the ZIP64
// signatures are built from it, so that they too are complete only once
// the driver started on an archive.
static bool is_sig(const uint8_t *p, char third, char fourth)
{
    return p[0] == (uint8_t)end_central_sig[0] && p[1] == (uint8_t)end_central_sig[1] &&
           p[2] == (uint8_t)third && p[3] == (uint8_t)fourth;
}

static int zip64_damaged(const char *what)
{
    say(MSG_ERR, KT_MSG_ERROR, "error:  ZIP64 end-of-central-directory record %s; zipfile corrupt.\n",
            what);
    say(MSG_ERR, KT_MSG_ERROR, "%s", ReportMsg);
    return 3;
}

static int zip64_multi_disk(void)
{
    say(MSG_ERR, KT_MSG_ERROR, "\nerror:  zipfile is part of multi-disk archive (sorry, not supported).\n");
    return 11;
}

int find_zip64_end_central_dir(int64_t end_pos, int64_t *record_pos)
{
    *record_pos = end_pos;
    uint8_t loc[ZIP64_LOCATOR_SIZE];  // the locator, signature included
    int64_t loc_pos = end_pos - ZIP64_LOCATOR_SIZE;  // where it would stand
    if (loc_pos < 0 || !read_record_at(loc_pos, loc, sizeof loc) || !is_sig(loc, 6, 7)) {
        take_classic_end_record();
        return 0;
    }
    // Disk numbers count from 0; some writers give the number of disks as 0.
    if (makelong(loc + L64_DISK) != 0 || makelong(loc + L64_DISKS) > 1)
        return zip64_multi_disk();

    uint8_t rec[ZIP64_ECREC_SIZE];  // the record without its extensible data
    uint64_t recorded = make64(loc + L64_OFFSET);  // its offset in the archive
    int64_t rec_pos = -1;                          // its file position
    if (recorded <= (uint64_t)loc_pos && read_record_at((int64_t)recorded, rec, sizeof rec) &&
        is_sig(rec, 6, 6))
        rec_pos = (int64_t)recorded;
    else if (loc_pos >= (int64_t)ZIP64_ECREC_SIZE &&
             read_record_at(loc_pos - ZIP64_ECREC_SIZE, rec, sizeof rec) && is_sig(rec, 6, 6))
        rec_pos = loc_pos - ZIP64_ECREC_SIZE;
    if (rec_pos < 0)
        return zip64_damaged("not found");

    // The record with its extensible data ends where the locator begins.
    uint64_t rest = make64(rec + E64_SIZE);  // bytes after the size field
    if (rest < ZIP64_ECREC_SIZE - 12 || rest > (uint64_t)(loc_pos - rec_pos) - 12)
        return zip64_damaged("has a bad length");

    EndCentralRecord64 v = {};
    v.disk_number = makelong(rec + E64_DISK);
    v.central_dir_disk = makelong(rec + E64_CDIR_DISK);
    v.entries_on_disk = make64(rec + E64_ENTRIES_ON_DISK);
    v.total_entries = make64(rec + E64_TOTAL_ENTRIES);
    v.central_dir_size = make64(rec + E64_CDIR_SIZE);
    v.central_dir_offset = make64(rec + E64_CDIR_OFFSET);
    // A directory larger than the file, or starting beyond it, is no
    // damage that displacement could explain; nor is a count of entries
    // that the directory's size cannot hold (which must not size anything).
    uint64_t file_size = (uint64_t)archive_size();
    if (v.central_dir_size > file_size || v.central_dir_offset > file_size)
        return zip64_damaged("points outside the zipfile");
    if (v.total_entries > v.central_dir_size / MIN_CENTRAL_ENTRY)
        return zip64_damaged("claims more entries than its central directory holds");
    take_zip64_end_record(v);
    *record_pos = rec_pos;
    return 0;
}
