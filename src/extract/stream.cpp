// stream.cpp -- the walk over the local headers: an archive read front to
// back, with no seek, from a pipe, a socket, or a file whose central
// directory is lost.
//
// Each local header is read and its member admitted from what the local
// header holds (version, method, flags), as the central directory's walk
// admits its entries; then the member goes through the same steps as
// there (matching, name mapping and the overwrite question, unpacking with
// its CRC), and the next header follows, until the central directory's
// signature, the end of the input, or damage.
//
// What only the central directory knows is not there: the host that made
// an entry and its attributes, so a member's mode comes from an ASi Unix
// extra field (0x756e) where it has one and is otherwise 0644 for a file,
// 0755 for a folder, less the creation mask; a link cannot be told from a
// file and is written as one; no name is lower-cased.  A name follows the
// UTF-8 flag or a Unicode path field as in the file walk, and one that is
// not valid UTF-8 otherwise is code page 437, whatever system made it.
// The exact times come from the local extra field.
//
// Where a member ends: at its compressed size, when the local header has
// it; when its sizes follow the data (general flag bit 3), where its
// decoder ends, or for stored data at the descriptor that agrees with it
// (descriptor.cpp).  A member whose end no decoder finds without a size is
// refused and the walk stops there.  Members that are not unpacked
// (unselected, refused, kept) are passed over by their size, or by
// decoding them without output when the size follows the data.
#include "extract/stream.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/run_state.h"
#include "directory/fields.h"
#include "directory/headers.h"
#include "directory/enumerate.h"
#include "directory/member.h"
#include "directory/names.h"
#include "extract/admit.h"
#include "extract/descriptor.h"
#include "extract/extract.h"
#include "extract/mapname.h"
#include "extract/methods.h"
#include "extract/password.h"
#include "extract/timestamps.h"
#include "extract/unpack.h"
#include "io/input.h"
#include "io/output.h"
#include "io/visible.h"
#include "extract/outcome.h"
#include "io/messages.h"

static const char NotArchiveMsg[] =
    "%s: not a ZIP archive read front to back (it does not start with a local header)\n";
static const char NoCentralMsg[] = "%s: the archive ends before its central directory\n";
static const char CentralCutMsg[] = "%s: the archive ends inside its central directory\n";
static const char HeaderCutMsg[] = "%s: the archive ends inside a local header\n";
static const char NoEndMsg[] =
    "%s:  the end of this member cannot be found without the central directory"
    " (method %u, sizes after the data)\n";
static const char RestLostMsg[] = "%s:  the members after this one cannot be found\n";
static const char CountMsg[] =
    "warning:  %llu members read, but the central directory lists %llu\n";

constexpr uint16_t ASI_UNIX_EXTRA_ID = 0x756e;  // ASi Unix: CRC, mode, sizdev, uid, gid, link
constexpr uint32_t SPAN_MARK = 0x08074b50;      // 'P','K',7,8 before a spanned archive's first header
constexpr uint32_t SPAN_MARK_ONE = 0x30304b50;  // 'P','K','0','0': spanned, but on one disk

static void raise_to(int *result, int value)
{
    if (value > *result)
        *result = value;
}

// The data of the first block of `id` in the extra field just read, and its
// size (cut at the field's end); nullptr when there is none.
static const uint8_t *extra_block(uint16_t id, unsigned length, unsigned *size)
{
    if (extra_field == nullptr)
        return nullptr;
    unsigned at = 0;  // start of the next block
    while (length - at >= 4) {
        unsigned block_id = makeword(extra_field + at);
        unsigned block_size = makeword(extra_field + at + 2);
        if (block_size > length - at - 4)
            block_size = length - at - 4;
        if (block_id == id) {
            *size = block_size;
            return extra_field + at + 4;
        }
        at += 4 + block_size;
    }
    return nullptr;
}

// Whether a decoder of this build finds the end of a member of this
// method by itself (LZMA only with its end marker, general flag bit 1).
static bool ends_by_itself(unsigned method, unsigned flags)
{
    if (!method_readable(method))
        return false;
    switch (method) {
    case STORED:
    case DEFLATED:
    case DEFLATE64:
    case BZIP2:
    case ZSTD:
    case XZ:
        return true;
    case LZMA:
        return flags & FLAG_LZMA_END_MARKER;
    default:
        return false;
    }
}

// Whether the name just settled is a folder entry's (it ends in '/' or a
// backslash).
static bool folder_entry(void)
{
    size_t n = strlen(filename);
    return n > 0 && (filename[n - 1] == '/' || filename[n - 1] == '\\');
}

// The central header that the member would have, made from its local
// header, so that admission judges it as it judges the central directory's
// entries: made on Unix, a regular file, with the permission bits of an
// ASi Unix field, else 0644 (the creation mask applies when the file is
// made).  Folders made for it get the ASi field's bits when it is a folder
// entry with one, else 0755.
static void central_from_local(int64_t header_position)
{
    unsigned size = 0;  // bytes of the ASi field's data
    const uint8_t *asi = extra_block(ASI_UNIX_EXTRA_ID, lrec.extra_field_length, &size);
    bool folder = folder_entry();
    unsigned mode = folder ? 0755 : 0644;  // permission bits
    if (asi && size >= 6)
        mode = makeword(asi + 4) & 07777;  // after its CRC
    folder_mode = folder ? mode & 0777 : 0755;
    memset(&crec, 0, sizeof crec);
    crec.version_made_by[0] = lrec.version_needed[0];
    crec.version_made_by[1] = HOST_UNIX;
    crec.version_needed[0] = lrec.version_needed[0];
    crec.version_needed[1] = lrec.version_needed[1];
    crec.general_flags = lrec.general_flags;
    crec.compression_method = lrec.compression_method;
    crec.last_mod_time = lrec.last_mod_time;
    crec.last_mod_date = lrec.last_mod_date;
    crec.crc32 = lrec.crc32;
    crec.filename_length = lrec.filename_length;
    crec.extra_field_length = lrec.extra_field_length;
    crec.external_attributes = (0100000u | mode) << 16;
    // Sizes that follow the data are unknown: nothing bounds the output.
    bool after = lrec.general_flags & FLAG_DESCRIPTOR;
    crec64.compressed_size = after ? UINT64_MAX : local_compressed_size;
    crec64.uncompressed_size = after ? UINT64_MAX : local_uncompressed_size;
    crec64.local_header_offset = static_cast<uint64_t>(header_position);
    crec.compressed_size = static_cast<int32_t>(
        crec64.compressed_size > INT32_MAX ? INT32_MAX : crec64.compressed_size);
    crec.uncompressed_size = static_cast<int32_t>(
        crec64.uncompressed_size > INT32_MAX ? INT32_MAX : crec64.uncompressed_size);
    crec.local_header_offset = static_cast<int32_t>(
        header_position > INT32_MAX ? INT32_MAX : header_position);
    pInfo->host_system = HOST_UNIX;
    pInfo->fold_case = 0;
}

// Unpacks the member as the options say (or only decodes it, when it is
// passed over), with the stream's view of where it ends.  Returns
// unpacking's result.
static int unpack_from_stream(int64_t data_start, bool quiet)
{
    stream_member.active = 1;
    stream_member.sizes_after = lrec.general_flags & FLAG_DESCRIPTOR ? 1 : 0;
    unsigned size = 0;
    stream_member.zip64 = extra_block(ZIP64_EXTRA_ID, lrec.extra_field_length, &size) != nullptr;
    stream_member.data_start = data_start;
    stream_member.cut = 0;
    int saved_tflag = tflag, saved_cflag = cflag, saved_quiet = quietflg;
    if (quiet) {
        pInfo->uncompressed_size = UINT64_MAX;  // only its end is wanted
        tflag = 1;   // decoded and checked, nothing written, nothing said
        cflag = 0;
        quietflg = 2;
    }
    disk_full = 0;
    int r = unpack_member();
    tflag = saved_tflag;
    cflag = saved_cflag;
    quietflg = saved_quiet;
    stream_member.active = 0;
    return r;
}

// A member cut short leaves no file: what was written of it is removed (a
// file appended to under y existed before and stays).
static void remove_cut_output(void)
{
    if (!tflag && !cflag && !yflag) {
        const char *leaf;                 // the name in the folder name mapping opened
        int dirfd = output_place(&leaf);  // that folder
        unlinkat(dirfd, leaf, 0);
    }
}

// Moves the input to end, the position after a member's data of known size,
// reading on over what the decoder left.  False when the input ends before.
static bool pass_over(int64_t end)
{
    if (end <= input_position())
        return reposition_input(end) == 0;
    reposition_input(end - 1);
    char last;  // the data's last byte
    return readbuf(&last, 1) == 1;
}

// What the walk does after a member.
enum Next { GO_ON, STOP };

// Passes over the member whose data starts at data_start, not unpacked: by
// its compressed size, or, when its sizes follow the data, by decoding it
// without output to find its end and descriptor.
static Next pass_over_member(int64_t data_start, uint64_t compressed, int *result)
{
    if (!(lrec.general_flags & FLAG_DESCRIPTOR)) {
        if (pass_over(data_start + static_cast<int64_t>(compressed)))
            return GO_ON;
        say(MSG_ERR, KT_MSG_ERROR, EndsInsideMsg, visible_text(filename));
        raise_to(result, 51);
        return STOP;
    }
    int r = unpack_from_stream(data_start, true);
    if (stream_member.cut) {
        raise_to(result, 51);
        return STOP;
    }
    if (r > 1 && r != 103) {
        raise_to(result, r);
        if (r == 2 || r == 5)
            say(MSG_ERR, KT_MSG_ERROR, RestLostMsg, visible_text(filename));
        return STOP;
    }
    return GO_ON;
}

// The listing walk's step (vflag): the member is passed over, then
// reported to the enumeration callback with what was found of it.
static Next list_member(int64_t header_position, int64_t data_start, const EntryTimes &times,
                        int *result)
{
    bool sizes_after = lrec.general_flags & FLAG_DESCRIPTOR;
    uint64_t compressed = local_compressed_size;
    uint64_t size = local_uncompressed_size;
    central_from_local(header_position);
    unsigned asi_size = 0;
    if (!extra_block(ASI_UNIX_EXTRA_ID, lrec.extra_field_length, &asi_size) || asi_size < 6)
        crec.external_attributes = 0;  // the mode is not known
    if (pass_over_member(data_start, compressed, result) == STOP)
        return STOP;
    if (sizes_after) {
        compressed = stream_member.compressed;
        size = stream_member.uncompressed;
    }
    crec.crc32 = lrec.crc32;
    crec64.compressed_size = compressed;
    crec64.uncompressed_size = size;
    crec.compressed_size = static_cast<int32_t>(compressed > INT32_MAX ? INT32_MAX : compressed);
    crec.uncompressed_size = static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size);
    entry_times = times;
    entry_comment[0] = '\0';
    entry_comment_length = 0;
    if (pEnumFilesCallBack)
        pEnumFilesCallBack(filename, static_cast<int>(size > INT32_MAX ? INT32_MAX : size),
                           pEnumFilesExtraData);
    return GO_ON;
}

// Reads the member whose local signature was just read and unpacks it or
// passes over it.  *visited counts the members unpacked, *skipped those
// refused by admission.
static Next walk_member(int64_t header_position, int *result, int *visited, unsigned *skipped)
{
    MemberInfo blank = {};
    *pInfo = blank;   // nothing of the central directory: the local header decides
    filename[0] = '\0';
    input_clear_stream_end();
    int r = process_local_file_hdr();
    bool whole = r == 0 && !input_stream_end_hit();
    if (whole) {
        r = do_string(lrec.filename_length, DS_FILENAME);
        whole = r <= 1 && !input_stream_end_hit();
        if (r == 1 && !tflag && !cflag) {
            // A name cut to fit is another name: not written under it.
            raise_to(result, 2);
        }
    }
    if (!whole) {
        say(MSG_ERR, KT_MSG_ERROR, HeaderCutMsg, zipfn);
        raise_to(result, 51);
        return STOP;
    }
    bool name_cut = r == 1;
    release_extra_field();
    r = do_string(lrec.extra_field_length, DS_EXTRA_FIELD);
    if (r > 1 || input_stream_end_hit()) {
        say(MSG_ERR, KT_MSG_ERROR, EndsInsideMsg, visible_text(filename));
        raise_to(result, 51);
        return STOP;
    }
    if (resolve_local_zip64() != 0) {
        say(MSG_ERR, KT_MSG_ERROR, Zip64FieldMsg, visible_text(filename), "local");
        raise_to(result, 3);
        return STOP;
    }
    ExtraFacts local;  // what the local extra field says
    read_extra(extra_field, extra_field ? lrec.extra_field_length : 0, &local);
    if (!name_cut && settle_stream_name(lrec.general_flags, local) != 0) {
        raise_to(result, tflag || cflag ? 1 : 2);
        name_cut = true;
    }
    set_member_times(local.times);
    bool sizes_after = lrec.general_flags & FLAG_DESCRIPTOR;
    unsigned method = lrec.compression_method;
    if (sizes_after && ((lrec.general_flags & FLAG_ENCRYPTED) || !ends_by_itself(method, lrec.general_flags))) {
        say(MSG_ERR, KT_MSG_ERROR, NoEndMsg, visible_text(filename), method);
        raise_to(result, 3);
        return STOP;
    }
    uint64_t compressed = local_compressed_size;  // when the local header has it
    if (sizes_after)
        set_member_sizes(UINT64_MAX, 0);
    int64_t data_start = input_position();

    if (vflag)
        return list_member(header_position, data_start, local.times, result);
    bool unpacked = false;
    if (pSelectCallBack ? pSelectCallBack(filename) != 0 : selected()) {
        central_from_local(header_position);
        // A stream has no central index: the record gives the member's place
        // among the selected ones read.
        outcome_start(static_cast<uint64_t>(*visited) + *skipped, lrec.compression_method);
        if (collect_member_info() != 0) {
            ++*skipped;
            outcome_settle(1);
        } else if (name_cut && !tflag && !cflag) {
            // reported by the name reader; not written
            outcome_refuse(KT_MEMBER_SKIPPED, KT_SKIP_NAME);
            outcome_settle(2);
        } else {
            ++*visited;
            // The password is found before anything is made for the member.
            int d = pInfo->encrypted ? start_member_decryption() : 0;
            bool go = d == 0 && (tflag || cflag || settle_name(result));
            raise_to(result, d);
            if (!go) {
                end_member_decryption();
                outcome_settle(d != 0 ? d : member_outcome.skip_reason == KT_SKIP_NAME ? 2 : 0);
            }
            if (go) {
                unpacked = true;
                r = unpack_from_stream(data_start, false);
                if (r != 0)
                    raise_to(result, r);
                if (stream_member.cut) {
                    remove_cut_output();
                    member_outcome.created = 0;  // what was written of it is gone
                    outcome_settle(r > 1 ? r : 51);
                    return STOP;
                }
                outcome_settle(r);
                if (disk_full > 1)
                    return STOP;  // the user chose to stop after a write error
                if (sizes_after && r > 1 && r != 103) {
                    // Its end is unknown: the decoder failed, or no descriptor agrees.
                    if (r == 2 || r == 5)
                        say(MSG_ERR, KT_MSG_ERROR, RestLostMsg, visible_text(filename));
                    return STOP;
                }
            }
        }
    }
    if (unpacked && sizes_after)
        return GO_ON;
    if (unpacked) {
        // The next header follows the compressed size, whatever the decoder took.
        pass_over(data_start + static_cast<int64_t>(compressed));
        return GO_ON;
    }
    return pass_over_member(data_start, compressed, result);
}

// Reads on over the central directory after the last member, counting its
// headers, up to the record that follows it.  Returns their count; -1 when
// something else follows them; -2 when the input ends among them.
static int64_t count_central_headers(void)
{
    int64_t count = 0;  // central headers read
    MemberInfo scratch = {};
    MemberInfo *current = pInfo;
    pInfo = &scratch;   // the header reader records the host here
    int64_t result = -1;
    for (;;) {
        if (memcmp(sig, central_hdr_sig, 4) == 0) {
            if (process_cdir_file_hdr() != 0)
                break;
            int64_t skip = crec.filename_length + crec.extra_field_length +
                           crec.file_comment_length;
            input_clear_stream_end();
            if (reposition_input(input_position() + skip) != 0 && input_stream_end_hit()) {
                result = -2;
                break;
            }
            ++count;
        } else {
            if (end_of_directory_sig())
                result = count;
            break;
        }
        if (read_signature() < 4) {
            result = -2;
            break;
        }
    }
    pInfo = current;
    return result;
}

/* Return codes of extract_or_test_stream (beside those of
 * extract_or_test_files):
 *    1   the central directory lists another number of entries
 *    2   the input is no archive read front to back
 *    3   a member's end cannot be found (its sizes follow its data and no
 *        decoder ends it, or no descriptor agrees); a local header missing
 *        where the next member should start
 *   51   the input ends before the central directory, or inside a member
 *        or its header
 */
int extract_or_test_stream(void)
{
    MemberInfo member = {};   // the current member's record
    pInfo = &member;
    int result = 0;
    int visited = 0;          // members unpacked
    unsigned skipped = 0;     // members refused by admission
    uint64_t members = 0;     // local headers read
    bool first = true;        // nothing read yet

    for (;;) {
        int64_t header_position = input_position();
        int got = read_signature();
        uint32_t word = makelong(reinterpret_cast<const uint8_t *>(sig));
        if (first && got == 4 && (word == SPAN_MARK || word == SPAN_MARK_ONE)) {
            first = false;
            continue;   // the mark of an archive written for spanning
        }
        if (got == 4 && memcmp(sig, local_hdr_sig, 4) == 0) {
            first = false;
            ++members;
            if (walk_member(header_position, &result, &visited, &skipped) == STOP)
                break;
            continue;
        }
        if (got == 4 && (memcmp(sig, central_hdr_sig, 4) == 0 || end_of_directory_sig())) {
            if (first && memcmp(sig, end_central_sig, 4) == 0) {
                say(MSG_ERR, KT_MSG_WARNING, "warning:  zipfile is empty\n");
                raise_to(&result, 1);
                break;
            }
            int64_t listed = count_central_headers();
            if (listed == -2) {
                say(MSG_ERR, KT_MSG_ERROR, CentralCutMsg, zipfn);
                raise_to(&result, 51);
            }
            if (listed >= 0 && static_cast<uint64_t>(listed) != members) {
                say(MSG_ERR, KT_MSG_WARNING, CountMsg, static_cast<unsigned long long>(members),
                        static_cast<unsigned long long>(listed));
                raise_to(&result, 1);
            }
            break;
        }
        if (first) {
            say(MSG_ERR, KT_MSG_ERROR, NotArchiveMsg, zipfn);
            raise_to(&result, 2);
        } else if (got < 4) {
            say(MSG_ERR, KT_MSG_ERROR, NoCentralMsg, zipfn);
            raise_to(&result, 51);
        } else {
            say(MSG_ERR, KT_MSG_ERROR, "file #%d:  bad zipfile offset (%s)\n", static_cast<int>(members),
                    "can't find local header sig");
            raise_to(&result, 3);
        }
        break;
    }

    stamp_folders();
    clear_member_times();
    folder_mode = 0777;
    if (tflag && quietflg == 1)
        print_summary(result, visited - 1, skipped);
    if (skipped != 0 && result == 0)
        result = 1;
    pInfo = info;
    return result;
}
