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

#include <cstdio>
#include <cstring>

#include "api/run_state.h"
#include "directory/headers.h"
#include "io/input.h"

constexpr int SHORTEST_TAIL_READ = 19;  // a tail of 18 bytes or fewer is not read alone
constexpr int LOOKAHEAD = 3;            // bytes of the next stretch kept in hold

// Looks for the signature at the positions inbuf + last down to inbuf.  On
// a hit leaves the input at it.
static bool scan_back(int last)
{
    for (int i = last; i >= 0; --i) {
        if (inbuf[i] == 'P' && memcmp(inbuf + i, end_central_sig, 4) == 0) {
            reposition_input((int64_t)cur_zipfile_bufstart + i);  // within the block held
            return true;
        }
    }
    return false;
}

static int not_found(void)
{
    fprintf(stderr,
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
    if (ziplen <= INBUFSIZ) {
        // Small file: read whole, from position 0.
        if (!input_read_at(0, ziplen))
            return not_found();
        if (ziplen >= (int)ECREC_SIZE && scan_back(ziplen - (int)ECREC_SIZE))
            return 0;
        return not_found();
    }

    int tail = ziplen % INBUFSIZ;  // bytes behind the last whole block
    if (tail >= SHORTEST_TAIL_READ) {
        if (!input_read_at(ziplen - tail, tail))
            return not_found();
        if (tail >= (int)ECREC_SIZE && scan_back(tail - (int)ECREC_SIZE))
            return 0;
        input_carry_lookahead(LOOKAHEAD);
    } else {
        // The tail is not read: the look-ahead then holds zeros, which never
        // complete a signature (no whole record fits in such a tail anyway).
        input_clear_lookahead();
    }

    int span = (ziplen < END_SEARCH_SPAN ? ziplen : END_SEARCH_SPAN) - tail;
    int blocks = (span + INBUFSIZ - 1) / INBUFSIZ;
    int pos = ziplen - tail;  // file position of the stretch scanned last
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
