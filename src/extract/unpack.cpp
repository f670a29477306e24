// unpack.cpp -- extracts or tests one member whose local header, name and
// extra field were just read: opens the destination (a new file, standard
// output, or nothing when testing), announces the member, runs the decoder
// of its method, finishes and closes the output, and compares the CRC-32 of
// what it produced with the local header's.  A stored member that is a Unix
// symbolic link is recreated as a link, whatever its method.

#include "extract/unpack.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "api/run_state.h"
#include "codec/bunzip2.h"
#include "codec/explode.h"
#include "codec/inflate.h"
#include "codec/inflate64.h"
#include "codec/library_stream.h"
#include "codec/unreduce.h"
#include "codec/unlzma.h"
#include "codec/unshrink.h"
#include "codec/unzstd.h"
#include "directory/headers.h"
#include "directory/member.h"
#include "extract/descriptor.h"
#include "extract/password.h"
#include "extract/methods.h"
#include "extract/timestamps.h"
#include "io/crc32.h"
#include "io/file_descriptors.h"
#include "io/input.h"
#include "io/output.h"
#include "io/visible.h"
#include "extract/outcome.h"
#include "io/messages.h"

constexpr int S_TYPE_MASK = 0xF000;   // file-type bits of a Unix mode
constexpr int S_TYPE_LINK = 0xA000;   // ... of a symbolic link

// Failure texts of one decoder, in the short form (followed by the name)
// and the long form (after the status line).
struct DecoderTexts {
    const char *short_no_memory;
    const char *short_invalid;
    const char *long_no_memory;
    const char *long_invalid;
};

constexpr DecoderTexts EXPLODE_TEXTS = {
    "not enough memory to explode ", "invalid compressed (imploded) data for ",
    "not enough memory for explode operation", "invalid compressed data for explode format"};
constexpr DecoderTexts INFLATE_TEXTS = {
    "not enough memory to inflate ", "invalid compressed (deflated) data for ",
    "not enough memory for inflate operation", "invalid compressed data for inflate format"};
constexpr DecoderTexts UNSHRINK_TEXTS = {
    "not enough memory to unshrink ", "invalid compressed (shrunk) data for ",
    "not enough memory for unshrink operation", "invalid compressed data for unshrink format"};
constexpr DecoderTexts UNREDUCE_TEXTS = {
    "not enough memory to unreduce ", "invalid compressed (reduced) data for ",
    "not enough memory for unreduce operation", "invalid compressed data for unreduce format"};
constexpr DecoderTexts BUNZIP2_TEXTS = {
    "not enough memory to bunzip2 ", "invalid compressed (bzip2) data for ",
    "not enough memory for bunzip2 operation", "invalid compressed data for bzip2 format"};
constexpr DecoderTexts UNLZMA_TEXTS = {
    "not enough memory to unlzma ", "invalid compressed (LZMA) data for ",
    "not enough memory for unlzma operation", "invalid compressed data for LZMA format"};
constexpr DecoderTexts UNZSTD_TEXTS = {
    "not enough memory to unzstd ", "invalid compressed (zstd) data for ",
    "not enough memory for unzstd operation", "invalid compressed data for zstd format"};
constexpr DecoderTexts UNXZ_TEXTS = {
    "not enough memory to unxz ", "invalid compressed (xz) data for ",
    "not enough memory for unxz operation", "invalid compressed data for xz format"};
constexpr DecoderTexts INFLATE64_TEXTS = {
    "not enough memory to inflate64 ", "invalid compressed (deflated64) data for ",
    "not enough memory for inflate64 operation", "invalid compressed data for inflate64 format"};
// Stored data has no decoder, but data longer than the member's declared
// size is invalid data of that member just as an over-long deflate stream
// is, and is told in the same words.
constexpr DecoderTexts STORED_TEXTS = {
    "", "invalid compressed (stored) data for ", "", "invalid compressed data for stored format"};
// A link's target has no decoder, but a buffer for it that cannot be
// allocated is the same kind of failure and is told the same way.
constexpr DecoderTexts LINK_TEXTS = {
    "not enough memory for the link target of ", "",
    "not enough memory for the link target", ""};

// The short form serves quiet runs: testing with any quietness, extracting
// at level 2.  Otherwise the long form ends the status line first.
static void report_failure(const DecoderTexts &texts, bool no_memory)
{
    if (stream_member.active && input_stream_end_hit())
        return;  // the stream ended inside the member: stream_member_end says so
    if ((tflag && quietflg != 0) || (!tflag && quietflg > 1))
        say(MSG_ERR, KT_MSG_ERROR, "  error:  %s%s\n", no_memory ? texts.short_no_memory : texts.short_invalid,
                visible_text(filename));
    else
        say(MSG_ERR, KT_MSG_ERROR, "\n  error:  %s\n", no_memory ? texts.long_no_memory : texts.long_invalid);
}

// The decoder of a method that writes through the window: its status
// line, its failure texts, and its result for a lack of memory (every
// other non-zero result but explode's EXPLODE_LEFT_OVER is invalid data).
struct MethodDecoder {
    const char *status;
    const DecoderTexts *texts;
    int no_memory;   // -1: the decoder allocates nothing
};

static MethodDecoder decoder_of(unsigned method)
{
    switch (method) {
    case SHRUNK:
        return {"UnShrinking: %-22s ", &UNSHRINK_TEXTS, UNSHRINK_NO_MEMORY};
    case IMPLODED:
        return {"  Exploding: %-22s ", &EXPLODE_TEXTS, EXPLODE_NO_MEMORY};
    case DEFLATED:
        return {"  Inflating: %-22s ", &INFLATE_TEXTS, INFLATE_NO_MEMORY};
    case DEFLATE64:
        return {"  Inflating: %-22s ", &INFLATE64_TEXTS, INFLATE_NO_MEMORY};
    case BZIP2:
        return {"  Unpacking: %-22s ", &BUNZIP2_TEXTS, LIBRARY_NO_MEMORY};
    case LZMA:
        return {"  Unpacking: %-22s ", &UNLZMA_TEXTS, LIBRARY_NO_MEMORY};
    case ZSTD:
        return {"  Unpacking: %-22s ", &UNZSTD_TEXTS, LIBRARY_NO_MEMORY};
    case XZ:
        return {"  Unpacking: %-22s ", &UNXZ_TEXTS, LIBRARY_NO_MEMORY};
    default:   // reduced, 2 to 5
        return {"  Expanding: %-22s ", &UNREDUCE_TEXTS, -1};
    }
}

// Runs the decoder of a readable method other than stored.
static int run_decoder(unsigned method)
{
    switch (method) {
    case SHRUNK:
        return unshrink();
    case IMPLODED:
        return explode();
    case DEFLATED:
        return inflate();
    case DEFLATE64:
        return inflate64();
#ifdef KTUNZIP_HAVE_BZIP2
    case BZIP2:
        return bunzip2();
#endif
#ifdef KTUNZIP_HAVE_LZMA
    case LZMA:
        return unlzma();
    case XZ:
        return unxz();
#endif
#ifdef KTUNZIP_HAVE_ZSTD
    case ZSTD:
        return unzstd();
#endif
    default:
        return unreduce();
    }
}

// A member whose data ends before its declared size is cut or lies about
// its size: the bytes made are not the file the archive describes, even
// when their CRC is the one given (a forger computes it over what it
// ships).  Told in the forms of the decoders' failures.
static void report_wrong_size(uint64_t made, uint64_t declared)
{
    if ((tflag && quietflg != 0) || (!tflag && quietflg > 1))
        say(MSG_ERR, KT_MSG_ERROR, "  error:  wrong size (%llu bytes, %llu declared) for %s\n",
                (unsigned long long)made, (unsigned long long)declared, visible_text(filename));
    else
        say(MSG_ERR, KT_MSG_ERROR, "\n  error:  wrong size (%llu bytes, %llu declared)\n",
                (unsigned long long)made, (unsigned long long)declared);
}

// Status line of an extracting run, left open for what follows it.
static void status_line(const char *format)
{
    if (tflag || quietflg >= 2)
        return;
    say(MSG_OUT, KT_MSG_STATUS, format, visible_text(filename));
    if (cflag)
        say(MSG_OUT, KT_MSG_STATUS_BREAK, "\n");
    say_flush(MSG_OUT);
}

// Stored data goes from the input buffer to the output buffer in runs.
// ReadByte refills the input buffer when it is empty and ends the member
// when csize is used up; the runs (input_take_held) take the bytes in
// between as ReadByte would.  No byte beyond the member's declared size is
// taken: when the data goes on past it, output_overflow is set.
static void unstore(void)
{
    uint64_t room = output_room();  // bytes the member may still produce
    for (;;) {
        if (disk_full)
            return;
        if (room == 0) {
            uint16_t byte;
            if (ReadByte(&byte) == 8)
                output_overflow = 1;
            return;
        }
        uint32_t n = OUTBUFSIZ - outcnt;  // room in the output buffer
        if (room < n)
            n = (uint32_t)room;
        n = input_take_held(outptr, n);
        if (n > 0) {
            outptr += n;
            outcnt += n;
            room -= n;
        } else {
            uint16_t byte;
            if (ReadByte(&byte) != 8)
                return;
            *outptr++ = (uint8_t)byte;
            ++outcnt;
            --room;
        }
        if (outcnt >= OUTBUFSIZ)
            FlushOutput();
    }
}

// Makes the link at filename, the mapped path, in the folder name mapping
// opened without following links, and gives it the member's times.
// symlinkat never follows an existing name, so the link replaces nothing
// unless overwrite_all lets it delete that name first.  A link that cannot
// be made is reported and counts as success.
static void make_link(const char *target)
{
    // One share of a larger pass leaves the links to its caller, who makes
    // them once every share is done.
    if (share_pass)
        return;
    const char *leaf;                       // the link's name in its folder
    const int dirfd = output_place(&leaf);  // the folder name mapping opened
    if (symlinkat(target, dirfd, leaf) != 0 &&
        !(errno == EEXIST && overwrite_all && unlinkat(dirfd, leaf, 0) == 0 &&
          symlinkat(target, dirfd, leaf) == 0)) {
        say_errno(KT_MSG_ERROR, "symlink error");
        return;
    }
    member_outcome.created = member_outcome.link = 1;
    set_link_time(filename);
}

static uint64_t link_bytes;  // bytes of a stored link's data, all of them

// A stored link member: its data is the target of a symbolic link made at
// filename.  Returns 0, or 5 when the target's buffer cannot be allocated.
static int unstore_link(void)
{
    // The target holds at most ucsize bytes, and no more than the member's
    // data and the rest of the archive can deliver: a forged size asks for
    // no more memory than that.  A member whose sizes follow its data in a
    // descriptor (streaming writers make such links) has no size in its
    // local header; the central directory's stands in for it.  Nor does the
    // target take more than the central directory declares: a link is cut
    // there, as it is at the local size.
    uint64_t keep = member_ucsize();
    if (lrec.general_flags & FLAG_DESCRIPTOR || pInfo->uncompressed_size < keep)
        keep = pInfo->uncompressed_size;
    int64_t data = csize_left();  // the member's bytes
    if (data >= 0 && (uint64_t)data < keep)
        keep = (uint64_t)data;
    int64_t left = archive_size() - input_position();  // bytes left in the archive
    if (left >= 0 && (uint64_t)left < keep)
        keep = (uint64_t)left;
    if (keep > UINT32_MAX - 1)  // no file system takes a target of 4 GiB
        keep = UINT32_MAX - 1;

    uint8_t *target = (uint8_t *)malloc((size_t)keep + 1);
    if (target == nullptr) {
        report_failure(LINK_TEXTS, true);
        return 5;
    }
    uint64_t kept = 0;  // bytes of the target read so far
    uint16_t byte;
    link_bytes = 0;
    while (ReadByte(&byte) == 8) {
        ++link_bytes;
        if (kept < keep)
            target[kept++] = (uint8_t)byte;
    }
    target[kept] = 0;
    UpdateCRC(target, (uint32_t)kept);
    member_outcome.bytes = kept;
    // A target of another size than declared is no link of this member:
    // unpacking reports the size and makes none.
    if (stream_member.active || link_bytes == pInfo->uncompressed_size)
        make_link((const char *)target);
    free(target);
    return 0;
}

// Whether the method of the local header has a decoder here.
static bool local_method_decodes(void)
{
    return method_readable(lrec.compression_method);
}

// A Unix link member extracted to the file system writes no byte: a stored
// one becomes a link, a compressed one is only checked.
static bool is_link_member(void)
{
    return (pInfo->file_mode & S_TYPE_MASK) == S_TYPE_LINK && pInfo->host_system == HOST_UNIX &&
           !tflag && !cflag;
}

int unpack_makes_file(void)
{
    return !tflag && !cflag && !is_link_member() && local_method_decodes();
}

// Closes what the destination step opened: a file, or the duplicate of
// standard output.  Testing and link members open nothing.
static void close_destination(bool opened)
{
    if (opened)
        close_output();
}

static int unpack(bool link)
{
    int result = 0;
    input_start_member();
    output_start_member();
    crc32val = 0xFFFFFFFFu;
    // The central directory's size bounds what the member may produce: the
    // local header's can be 0 when a descriptor follows the data.
    output_bound(pInfo->uncompressed_size);

    if (tflag && quietflg == 0) {
        say(MSG_OUT, KT_MSG_STATUS, "  Testing: %-22s ", visible_text(filename));
        say_flush(MSG_OUT);
    }

    // Only members that can be decoded get a destination: a file must not be
    // created, truncated or replaced for one that cannot.
    unsigned method = lrec.compression_method;
    if (!local_method_decodes()) {
        say(MSG_ERR, KT_MSG_ERROR, "%s:  unknown compression method\n", visible_text(filename));
        outcome_refuse(KT_MEMBER_SKIPPED, KT_SKIP_METHOD);
        return 1;
    }

    bool opened = false;  // outfd holds a descriptor of this member
    if (tflag) {
        // nothing is opened; the sink computes the CRC and writes nothing
    } else if (cflag) {
        fflush(stdout);  // what stdio holds must come out before the data
        output_own(duplicate_descriptor(STDOUT_FILENO));
        opened = outfd >= 0;
    } else if (!link) {
        int r = create_output_file();
        if (r == 101)
            return 502;
        if (r == 102)
            return 503;
        opened = true;
    }

    switch (method) {
    case STORED:
        status_line(" Extracting: %-22s ");
        if (link) {
            result = unstore_link();
        } else {
            // From a stream, data whose sizes follow it ends at its descriptor.
            if (stream_member.active && stream_member.sizes_after)
                unstore_to_descriptor();
            else
                unstore();
            output_drain();
            if (output_overflow) {
                report_failure(STORED_TEXTS, false);
                result = 2;
            }
        }
        break;
    default: {
        // The decoders that write through the window.
        const MethodDecoder d = decoder_of(method);
        status_line(d.status);
        // explode, unshrink and unreduce make as many bytes as the local
        // header's size asks for (explode fed by the last byte again once
        // the data is used up).  Beyond one byte past the declared size
        // they would only be dropped, so no more is asked for (ucsize is
        // the input state's, set from the local header for this member).
        if ((method == IMPLODED || (method >= SHRUNK && method <= REDUCED4)) &&
            member_ucsize() > output_limit) {
            ucsize64 = output_limit + 1;
            ucsize = clamp_int((int64_t)(ucsize64 > INT64_MAX ? INT64_MAX : ucsize64));
        }
        // Data beyond the declared size fails the member whatever the
        // decoder made of the rest (it stops at the flush that passed it).
        int r = run_decoder(method);
        output_drain();
        bool no_memory = r == d.no_memory;
        if (output_overflow) {
            report_failure(*d.texts, false);
            result = 2;
        } else if (r != 0 && !(method == IMPLODED && r == EXPLODE_LEFT_OVER)) {
            report_failure(*d.texts, no_memory);
            result = no_memory ? 5 : 2;
        }
        break;
    }
    }

    if (disk_full > 1) {
        close_destination(opened);
        return 504;
    }
    if (disk_full == 1)
        result = 1;

    if (disk_full == 0 && FlushOutput() != 0) {
        if (disk_full > 1) {
            close_destination(opened);
            return 505;
        }
        result = 1;
        say(MSG_ERR, KT_MSG_ERROR, "%s:  probably corrupt\n", visible_text(filename));
    }
    if (opened)
        set_file_time_and_close();

    // From a stream: where the member ended, and the CRC its descriptor holds.
    if (int end = stream_member_end(result))
        return end;
    if (result > 1)
        return result;
    // The bytes made (a stored link's too) must be the central directory's
    // size; more was refused above.  After a failed write the rest was
    // dropped unread (result 1 tells).  A stream's member ends where its
    // stream says (stream_member_end).
    uint64_t made = link && method == STORED ? link_bytes : output_made();
    if (!stream_member.active && disk_full == 0 && made != pInfo->uncompressed_size) {
        report_wrong_size(made, pInfo->uncompressed_size);
        return 2;
    }
    // An AES member's authentication code covers its data as stored; AE-2
    // members have no CRC beside it.
    if (check_member_code() != 0) {
        if (quietflg != 0)
            say(MSG_OUT, KT_MSG_CRC_NAME, "%-22s: ", visible_text(filename));
        say(MSG_OUT, KT_MSG_BAD_CRC, " Bad authentication code\n");
        return 103;
    }
    crc32val = ~crc32val;
    bool crc_ok = !member_crc_checked() || crc32val == lrec.crc32;
    // A compressed link's target was kept by the sink as it was decoded:
    // the link is made once the target is known whole and sound.
    if (link && method != STORED && crc_ok) {
        if (link_target_cut) {
            errno = ENAMETOOLONG;
            say_errno(KT_MSG_ERROR, "symlink error");
        } else {
            make_link((const char *)link_target);
        }
    }
    if (!crc_ok) {
        if (quietflg != 0)
            say(MSG_OUT, KT_MSG_CRC_NAME, "%-22s: ", visible_text(filename));
        say(MSG_OUT, KT_MSG_BAD_CRC, " Bad CRC %08lx  (should be %08lx)\n", (unsigned long)crc32val,
               (unsigned long)lrec.crc32);
        return 103;
    }
    if (tflag) {
        if (quietflg == 0)
            say(MSG_OUT, KT_MSG_MEMBER_OK, " OK\n");
    } else if (quietflg < 2 && result == 0) {
        say(MSG_OUT, KT_MSG_MEMBER_OK, "\n");
    }
    return result;
}

/* Return codes of unpack_member:
 *    0   success
 *    1   warning: a local method without a decoder, a write error after
 *        which the user chose to go on
 *    2   the compressed data is invalid, or decodes to more or fewer bytes
 *        than the central directory declares (nothing beyond it is written)
 *    5   a decoder (or a link's target) ran out of memory
 *  103   the CRC of the produced data differs from the local header's
 *  502   the output file cannot be created
 *  503   an existing file of the name cannot be deleted
 *  504   the user chose to stop after a write error while decoding
 *  505   the user chose to stop after a write error at the final flush
 *
 * Expects the input at the member's data, csize and ucsize set, disk_full 0
 * and filename holding the path (or, testing or to standard output, the
 * entry's name).
 */
int unpack_member(void)
{
    // A Unix link member extracted to the file system writes no byte: its
    // data, stored or decoded, is the target of the link made.
    bool link = is_link_member();
    unpacking_link = link;
    int result = unpack(link);
    end_member_decryption();
    unpacking_link = 0;
    // A stored link's target is counted where it is read.
    if (!link || lrec.compression_method != STORED)
        member_outcome.bytes = outpos64;
    // A write that failed makes the member a failure, also when the user
    // chose to go on (its file is incomplete).
    if (disk_full != 0 && member_outcome.state == KT_MEMBER_PENDING)
        member_outcome.state = KT_MEMBER_FAILED;
    output_unbound();
    discard_early_output();  // none is left unless a way out above missed it
    return result;
}
