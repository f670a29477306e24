// driver.cpp -- process_zipfile: opens one archive, checks its end record,
// works out where the archive lies in the file, and hands it, positioned at
// its first central header, to enumeration or extraction.
//
// Results (the findings come in rising severity, so each one replaces the
// result so far and the result never falls; the handler's result counts
// when it is larger):
//   0   no finding
//   1   comment not shown whole, the two-disk quirk, extra bytes in front of
//       the archive, an empty archive
//   2   end record not found (nothing processed), bytes missing, a null
//       central-directory offset, the central-directory length compensated
//   3   central directory not found, or a position before the file's start
//   9   the archive cannot be opened
//   11  part of a multi-disk archive
//   51  the archive ended early
#include "api/driver.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "api/run_state.h"
#include "directory/end_record.h"
#include "directory/enumerate.h"
#include "directory/fields.h"
#include "directory/headers.h"
#include "directory/names.h"
#include "extract/extract.h"
#include "extract/stream.h"
#include "extract/mapname.h"
#include "extract/timestamps.h"
#include "io/input.h"
#include "io/output.h"
#include "io/messages.h"

// The archive is open from the start of process_zipfile to its end; this
// guard closes it on every way out.
namespace {
struct ArchiveCloser {
    ~ArchiveCloser() { close_archive(); }
};

// For one walk over the archive the time zone is refreshed once and the
// directories found are not queried again, whoever runs the walk: an entry
// point, or a caller that drives the steps itself after an entry point set
// up the run state.
struct WalkCaches {
    WalkCaches()
    {
        hold_time_zone(true);
        hold_directories(true);
    }
    ~WalkCaches()
    {
        hold_directories(false);
        hold_time_zone(false);
    }
};
}  // namespace

// Positions the input at pos and reads the four bytes there into sig: 0,
// with *found telling whether they are a central signature; or the failure
// of the repositioning (3 or 51).
static int central_sig_at(int64_t pos, bool *found)
{
    int r = reposition_input(pos);
    if (r != 0)
        return r;
    *found = read_signature() > 0 && memcmp(sig, central_hdr_sig, 4) == 0;
    return 0;
}

int process_zipfile(void)
{
    WalkCaches caches;
    if (open_input_file() != 0)
        return 9;
    ArchiveCloser closer;

    complete_signatures();

    if (find_end_central_dir() != 0)
        return 2;
    // The end record's file position.
    int64_t end_pos = input_position();

    int result = process_end_central_dir();  // shows the comment
    if (result > 1)
        return result;
    if (zflag)
        return 0;  // only the comment was wanted

    // A ZIP64 end record, when the archive has one, stands for the end
    // record; the central directory ends where that record begins.
    int64_t record_pos = end_pos;  // file position of the record after the directory
    int r = find_zip64_end_central_dir(end_pos, &record_pos);
    if (r != 0)
        return r;

    // A PAK bug (v2.51 and earlier) numbers the only disk 1 and says the
    // directory is on disk 1 too: such an archive is whole.
    bool two_disk_quirk = ecrec64.disk_number == 1 && ecrec64.central_dir_disk == 1;
    if (ecrec64.disk_number != 0 && !two_disk_quirk) {
        say(MSG_ERR, KT_MSG_ERROR,
                "\nerror:  zipfile is part of multi-disk archive (sorry, not supported).\n");
        return 11;
    }
    if (two_disk_quirk) {
        say(MSG_ERR, KT_MSG_WARNING,
                "\n     Warning:  zipfile claims to be disk 2 of a two-part archive;\n"
                "     attempting to process anyway.  If no further errors occur, this\n"
                "     archive was probably created by PAK v2.51 or earlier.  This bug\n"
                "     was reported to NoGate in March 1991 and was supposed to have been\n"
                "     fixed by mid-1991; as of mid-1992 it still hadn't been.\n\n");
        result = 1;
    }

    // The recorded offsets count from the archive's first byte; whatever
    // stands in the file before it (a program the archive was appended to)
    // displaces them all by extra_bytes.  Computed wide: the record's
    // fields are whatever a damaged archive says (a ZIP64 record's are no
    // larger than the file).
    uint64_t cdir_offset = ecrec64.central_dir_offset;  // as the record gives it
    uint64_t cdir_size = ecrec64.central_dir_size;
    set_extra_bytes(record_pos - (int64_t)(cdir_offset + cdir_size));
    if (extra_bytes64 < 0) {
        say(MSG_ERR, KT_MSG_ERROR, "\nerror:  missing %lld bytes in zipfile (attempting to process anyway)\n\n",
                -(long long)extra_bytes64);
        result = 2;
    } else if (extra_bytes64 > 0) {
        if (cdir_offset == 0 && cdir_size != 0) {
            // The archiver wrote no offset: the displacement is where the
            // directory really starts.
            say(MSG_ERR, KT_MSG_ERROR,
                    "\nerror:  NULL central directory offset (attempting to process anyway)\n\n");
            result = 2;
            cdir_offset = (uint64_t)extra_bytes64;
            ecrec64.central_dir_offset = cdir_offset;
            ecrec.central_dir_offset = clamp_int(extra_bytes64);
            set_extra_bytes(0);
        } else {
            say(MSG_ERR, KT_MSG_WARNING,
                    "\nwarning:  extra %lld bytes at beginning or within zipfile\n"
                    "          (attempting to process anyway)\n\n",
                    (long long)extra_bytes64);
            result = 1;
        }
    }

    if (cdir_offset == 0 && cdir_size == 0) {
        say(MSG_ERR, KT_MSG_WARNING, "warning:  zipfile is empty\n");
        return result > 1 ? result : 1;
    }

    bool found = false;
    r = central_sig_at((int64_t)cdir_offset + extra_bytes64, &found);
    if (r != 0)
        return r;
    if (!found) {
        // Some splitters and archivers (Atari STZIP, Brandel ZIPSPLIT) record
        // a directory longer than it is, which shows as missing bytes: the
        // directory then starts at its recorded offset, undisplaced.
        int64_t remembered = extra_bytes64;
        set_extra_bytes(0);
        r = central_sig_at((int64_t)cdir_offset, &found);
        if (r != 0)
            return r;
        if (!found) {
            say(MSG_ERR, KT_MSG_NO_CENTRAL, "error:  start of central directory not found; zipfile corrupt.\n");
            say(MSG_ERR, KT_MSG_ERROR, "%s", ReportMsg);
            return 3;
        }
        say(MSG_ERR, KT_MSG_ERROR,
                "error:  reported length of central directory is %lld bytes too\n"
                "        long (Atari STZIP zipfile?  Brandel ZIPSPLIT zipfile?).\n"
                "        Compensating...\n\n",
                -(long long)remembered);
        result = 2;
    }

    // The handler starts at the first central signature.
    r = reposition_input((int64_t)cdir_offset + extra_bytes64);
    if (r != 0)
        return r;

    note_name_case();
    int handled = vflag ? list_files() : extract_or_test_files();
    forget_name_case();
    return handled > result ? handled : result;
}

// The stream is the caller's: it is read, never closed.
int process_stream(int fd)
{
    WalkCaches caches;
    if (!input_attach() || !output_attach() || !input_open_stream(fd))
        return 1002;
    struct StreamCloser {
        ~StreamCloser() { input_close_stream(); }
    } closer;
    complete_signatures();
    reposition_input(0);  // the first block; an empty input shows in the walk
    return extract_or_test_stream();
}
