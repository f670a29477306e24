// extract.cpp -- the extraction driver: walks the central directory in
// batches, visits each admitted entry's local header, settles whether and
// under which name it is written (asking when the options leave it open),
// and hands it to member unpacking.
//
// One batch is two passes.  The first reads central headers and admits up
// to 64 selected entries; the second seeks to each admitted entry's local
// header by its absolute position and unpacks it; then the input returns to
// where the first pass stopped.  The central directory is thus read once in
// pieces, with one seek back per batch.
//
// Before the walk, one more pass over the central directory notes where
// every entry's local header lies (overlap.cpp).  Entries whose local
// header and data overlap another entry's local header or the central
// directory are refused.

#include "extract/extract.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "api/run_state.h"
#include "directory/fields.h"
#include "directory/headers.h"
#include "directory/names.h"
#include "extract/admit.h"
#include "extract/mapname.h"
#include "extract/match.h"
#include "extract/outcome.h"
#include "extract/overlap.h"
#include "extract/password.h"
#include "extract/timestamps.h"
#include "extract/unpack.h"
#include "io/crc32.h"
#include "io/input.h"
#include "io/output.h"
#include "io/visible.h"
#include "io/messages.h"

const uint8_t *share_map = nullptr;
uint64_t share_map_length = 0;
int share_pass = 0;
uint64_t entry_index = 0;
int walk_step = KT_STEP_BEFORE;
int32_t *share_outcomes = nullptr;

void extract_reset(void)
{
    share_map = nullptr;
    share_map_length = 0;
    share_pass = 0;
    entry_index = 0;
    walk_step = KT_STEP_BEFORE;
    share_outcomes = nullptr;
}

const char *CentSigMsg =
    "error:  expected central file header signature not found (file #%u).\n";
const char *EndSigMsg =
    "\nwarning:  didn't find end-of-central-dir signature at end of central dir.\n";

// The answer buffer takes one line of at most 8 characters; a typed name at
// most 1024.
constexpr int ANSWER_LINE = 9;
constexpr int NAME_LINE = 1025;

// What the overwrite step does with an entry.
enum Decision { SKIP, UNPACK, ASK };

static const char OverlapMsg[] = "%s:  overlapping entry refused (%s)\n";

// What the first pass learnt of each admitted entry from its central
// header and extra field, for the second pass: the name as settled (UTF-8,
// cased), with what tells whether the local header holds the same bytes,
// and the exact times.  Static: 64 names are too large for the stack.
struct CentralFacts {
    EntryTimes times;      // exact times of the central extra field
    int host;              // version_made_by[1] as stored
    unsigned raw_length;   // bytes of the name as stored (at most 1024 kept)
    unsigned name_length;  // the central header's filename_length
    uint8_t raw[sizeof raw_name];  // the name's bytes as stored
    bool cut;              // the settled name was cut to fit filename
    char name[sizeof filename];  // the name as settled
};
static CentralFacts central_facts[BATCH];

static const char OverlapMemoryMsg[] =
    "error:  not enough memory to check the entries for overlap\n";
static const char OtherNameMsg[] = "%s:  the local header names another file (%s): refused\n";

static void raise_to(int *result, int value)
{
    if (value > *result)
        *result = value;
}

// Whether the entry being visited replaced the result (a failure at its
// local header) rather than raised it.
static bool entry_replaced = false;

static void replace_result(int *result, int value)
{
    *result = value;
    entry_replaced = true;
}

// Notes what entry `index` did, where the caller asked (share_outcomes).
static void note_outcome(uint64_t index, int32_t outcome)
{
    if (share_outcomes != nullptr && index < share_map_length)
        share_outcomes[index] = outcome;
}

// The overwrite decision from check_for_newer and the flags.  A name the
// user typed is no longer held back by freshen or update.
static Decision decide(int newer, bool user_given)
{
    if (newer < 0)
        return (fflag && !user_given) ? SKIP : UNPACK;
    if (overwrite_none)
        return SKIP;
    if (newer > 0 && uflag && !user_given)
        return SKIP;
    if (overwrite_all || force_flag)
        return UNPACK;
    return ASK;
}

// The overwrite question for filename.  Returns UNPACK, SKIP, or ASK when
// the user typed a new name into filename (to be mapped and decided
// afresh).  The end of standard input refuses: the entry is skipped.
static Decision ask_overwrite(void)
{
    for (;;) {
        say(MSG_ERR, KT_MSG_ASK_REPLACE, "replace %s? [y]es, [n]o, [A]ll, [N]one, [r]ename: ",
                visible_text(filename));
        say_flush(MSG_ERR);
        if (!read_answer(answerbuf, ANSWER_LINE))
            return SKIP;
        switch (answerbuf[0]) {
        case 'y':
        case 'Y':
            return UNPACK;
        case 'n':
            return SKIP;
        case 'A':
            overwrite_all = 1;
            overwrite_none = 0;
            return UNPACK;
        case 'N':
            overwrite_none = 1;
            overwrite_all = 0;
            force_flag = 0;
            return SKIP;
        case 'r':
        case 'R':
            do {
                say(MSG_ERR, KT_MSG_ASK_NAME, "new name: ");
                say_flush(MSG_ERR);
                if (!read_answer(filename, NAME_LINE))
                    return SKIP;
                size_t len = strlen(filename);
                if (len > 0 && filename[len - 1] == '\n')
                    filename[len - 1] = '\0';
            } while (filename[0] == '\0');
            return ASK;
        default:
            say(MSG_ERR, KT_MSG_ERROR, "error:  invalid response [%c]\n", answerbuf[0]);
            break;
        }
    }
}

// Settles the name to write for the entry in filename (its local name):
// maps it, creates its directories and runs the overwrite decision.
// Returns true to unpack; false ends the entry, with *result raised to 2
// when a name cannot be mapped.
bool settle_name(int *result)
{
    bool user_given = false;  // filename was typed at the rename prompt
    for (;;) {
        int r = mapname(!fflag || user_given);
        if (r == 2) {
            // a folder entry, or a folder not to be created (f)
            size_t n = strlen(filename);
            bool folder = mapped_folder || (n > 0 && (filename[n - 1] == '/' ||
                                                      filename[n - 1] == '\\'));
            outcome_refuse(folder ? KT_MEMBER_FOLDER : KT_MEMBER_KEPT, KT_SKIP_NONE);
            // Under "never overwrite" a folder that was there keeps its time.
            if (mapped_folder == 2 || (mapped_folder == 1 && !overwrite_none))
                remember_folder(filename);
            return false;
        }
        if (r == 3) {
            outcome_refuse(KT_MEMBER_SKIPPED, KT_SKIP_NAME);
            raise_to(result, 2);
            return false;
        }
        // Most names are new.  Where a new name is written, creating the
        // file exclusively answers whether the name exists, so no query of
        // it comes first; when something stands there, the decision below
        // runs as usual.
        if ((!fflag || user_given) && !yflag && unpack_makes_file() &&
            create_output_early() == 0)
            return true;
        Decision d = decide(check_for_newer(filename), user_given);
        if (d == ASK)
            d = ask_overwrite();
        if (d == UNPACK)
            return true;
        if (d == SKIP) {
            outcome_refuse(KT_MEMBER_KEPT, KT_SKIP_NONE);
            return false;
        }
        user_given = true;  // a new name: map it and decide again
    }
}

// Reads the entry's local header at its recorded offset and its name and
// extra field.  Returns true when the entry can be unpacked; otherwise the
// failure was reported and *result updated.
static bool read_local_header(int file_number, const CentralFacts &central, int *result,
                              bool *other_name)
{
    // Offsets in the archive are relative to its start, which lies
    // extra_bytes into the file (a ZIP64 offset is below 2^63).
    int64_t position = pInfo->header_offset64 + extra_bytes64;
    int r = reposition_input(position);
    if (r == 3) {
        replace_result(result, 3);
        return false;
    }
    if (r == 51) {
        say(MSG_ERR, KT_MSG_ERROR, "file #%d:  bad zipfile offset (%s)\n", file_number, "lseek");
        replace_result(result, 3);
        return false;
    }
    if (readbuf(sig, 4) < 1) {
        say(MSG_ERR, KT_MSG_ERROR, "file #%d:  bad zipfile offset (%s)\n", file_number, "EOF");
        replace_result(result, 3);
        return false;
    }
    if (strncmp(sig, local_hdr_sig, 4) != 0) {
        say(MSG_ERR, KT_MSG_ERROR, "file #%d:  bad zipfile offset (%s)\n", file_number,
                "can't find local header sig");
        replace_result(result, 3);
        return false;
    }
    if ((r = process_local_file_hdr()) != 0) {
        replace_result(result, r);
        say(MSG_ERR, KT_MSG_ERROR, "\nfile #%d:  bad local header\n", file_number);
        return false;
    }
    bool cut = false;  // the name was cut to fit filename
    if ((r = do_string(lrec.filename_length, DS_FILENAME)) != 0) {
        raise_to(result, r);
        if (r > 1) {
            say(MSG_ERR, KT_MSG_ERROR, "%s:  bad filename length (%s)\n", visible_text(filename), "local");
            return false;
        }
        cut = r == 1;
    }
    // An entry without a local extra field must not inherit the last one.
    release_extra_field();
    if ((r = do_string(lrec.extra_field_length, DS_EXTRA_FIELD)) != 0) {
        raise_to(result, r);
        if (r > 1) {
            say(MSG_ERR, KT_MSG_ERROR, "%s:  bad extra field length (%s)\n", visible_text(filename),
                    "local");
            return false;
        }
    }
    ExtraFacts local;  // what the local extra field says
    read_extra(extra_field, extra_field ? lrec.extra_field_length : 0, &local);
    // The local header must name the same file as the central one, byte
    // for byte: listing, patterns and excludes see the central name, and a
    // member written under another name (readme.txt listed, run.sh written)
    // would escape them.  The name written is the central one as settled
    // (the rule of its host and case).
    // (The overlap check comes first: an entry that quotes another's local
    // header names that one's file, and is told as overlapping.)
    *other_name = lrec.filename_length != central.name_length ||
                  raw_name_length != central.raw_length ||
                  memcmp(raw_name, central.raw, raw_name_length) != 0;
    if (!*other_name) {
        memcpy(filename, central.name, sizeof filename);
        cut = cut || central.cut;
    } else if (settle_entry_name(lrec.general_flags, central.host, local) != 0) {
        raise_to(result, 1);
        cut = true;
    }
    // A name cut to fit filename is another name, perhaps another member's
    // or an existing file's: the member is not written under it (the cut
    // was reported), and counts as an error.  Testing and writing to
    // standard output need no name.
    if (cut && !tflag && !cflag) {
        outcome_refuse(KT_MEMBER_SKIPPED, KT_SKIP_NAME);
        raise_to(result, 2);
        return false;
    }
    EntryTimes times = central.times;  // the central header's, completed by the local
    complete_times(&times, local.times);
    set_member_times(times);
    if (resolve_local_zip64() != 0) {
        say(MSG_ERR, KT_MSG_ERROR, Zip64FieldMsg, visible_text(filename), "local");
        raise_to(result, 3);
        return false;
    }
    return true;
}

// Reads the central header at the input position, with its name, extra
// field and comment, into crec, filename, extra_field and *pInfo.  Returns
// 0, or the result that ends the walk of the central directory.  *result
// is raised by the warnings of the variable-length fields.
static int read_central_header(unsigned admitted, int *result)
{
    if (readbuf(sig, 4) < 1)
        return 51;
    if (strncmp(sig, central_hdr_sig, 4) != 0) {
        say(MSG_ERR, KT_MSG_ERROR, CentSigMsg, admitted);
        say_text(MSG_ERR, KT_MSG_ERROR, ReportMsg);
        return 3;
    }
    int r = process_cdir_file_hdr();
    if (r != 0)
        return r;
    if ((r = do_string(crec.filename_length, DS_FILENAME)) != 0) {
        raise_to(result, r);
        if (r > 1) {
            say(MSG_ERR, KT_MSG_ERROR, "%s:  bad filename length (%s)\n", visible_text(filename), "central");
            return -1;
        }
    }
    if ((r = do_string(crec.extra_field_length, DS_EXTRA_FIELD)) != 0) {
        raise_to(result, r);
        if (r > 1) {
            say(MSG_ERR, KT_MSG_ERROR, "%s:  bad extra field length (%s)\n", visible_text(filename),
                    "central");
            return -1;
        }
    }
    if ((r = do_string(crec.file_comment_length, DS_SKIP)) != 0) {
        raise_to(result, r);
        if (r > 1) {
            say(MSG_ERR, KT_MSG_ERROR, "\n%s:  bad file comment length\n", visible_text(filename));
            return -1;
        }
    }
    ExtraFacts central;  // what the central extra field says
    read_extra(extra_field, extra_field ? crec.extra_field_length : 0, &central);
    CentralFacts &facts = central_facts[admitted];
    facts.times = central.times;
    facts.host = crec.version_made_by[1];
    facts.raw_length = raw_name_length;
    facts.name_length = crec.filename_length;
    memcpy(facts.raw, raw_name, raw_name_length);
    facts.cut = raw_name_cut;
    if (settle_entry_name(crec.general_flags, facts.host, central) != 0) {
        raise_to(result, 1);
        facts.cut = true;
    }
    memcpy(facts.name, filename, sizeof filename);
    return 0;
}

// Whether the entry named in filename is selected by the pattern list.
bool selected(void)
{
    if (process_all_files)
        return true;
    for (char **pattern = fnv; *pattern != nullptr; ++pattern) {
        if (match(filename, *pattern)) {
            matched = 1;
            return true;
        }
    }
    return false;
}

// What the walk does with the entry at central index `index`, named in
// filename: from the share map when there is one, else from the pattern
// list.
static int share_of(uint64_t index)
{
    if (share_map != nullptr) {
        int share = index < share_map_length ? share_map[index] : (int)KT_SHARE_OUT;
        if (share == KT_SHARE_HERE)
            matched = 1;
        return share;
    }
    return selected() ? (int)KT_SHARE_HERE : (int)KT_SHARE_OUT;
}

void print_summary(int result, int file_number, unsigned skipped)
{
    if (result != 0) {
        say(MSG_OUT, KT_MSG_SUMMARY, "At least one error was detected in %s.\n", zipfn);
    } else if (file_number == -1) {
        say(MSG_OUT, KT_MSG_SUMMARY, "Caution:  zero files tested in %s.\n", zipfn);
    } else if (process_all_files && skipped == 0) {
        say(MSG_OUT, KT_MSG_SUMMARY, "No errors detected in %s.\n", zipfn);
    } else {
        int n = file_number + 1;
        say(MSG_OUT, KT_MSG_SUMMARY, "No errors detected in %s for the %d file%s tested.\n", zipfn, n,
               n == 1 ? "" : "s");
    }
    if (skipped != 0)
        say(MSG_OUT, KT_MSG_SUMMARY, "%u file%s skipped because of unsupported compression or encoding.\n", skipped,
               skipped == 1 ? "" : "s");
}

// The folders a share pass remembered, kept for the next pass of the
// process that is not one, which stamps them with its own.
static bool folders_held = false;

// Ends the walk, also when it stops early: the folders get their times,
// deepest first (a share pass keeps them for the next pass), and the batch
// dies with the call (pInfo goes where the reset puts it).
static void end_walk(void)
{
    folders_held = share_pass != 0;
    if (!folders_held)
        stamp_folders();
    clear_member_times();
    pInfo = info;
    release_local_headers();
}

// Visits one admitted entry: its local header, the overlap check, the name
// and the overwrite decision, and the unpacking.  *result takes the
// entry's own result.  Returns true when the user chose to stop after a
// write error.
static bool visit_member(int file_number, const CentralFacts &central, uint64_t index,
                         int *result)
{
    bool other_name = false;  // the local header names another file than the central one
    if (!read_local_header(file_number, central, result, &other_name)) {
        if (member_outcome.state == KT_MEMBER_PENDING)
            outcome_refuse(KT_MEMBER_SKIPPED, KT_SKIP_HEADER);
        outcome_settle(member_outcome.skip_reason == KT_SKIP_NAME ? 2 : 3);
        return false;
    }
    member_outcome.method = lrec.compression_method;
    if (const char *reason = overlap_reason(index)) {
        say(MSG_ERR, KT_MSG_ERROR, OverlapMsg, visible_text(filename), reason);
        raise_to(result, 3);
        outcome_refuse(KT_MEMBER_SKIPPED, KT_SKIP_HEADER);
        outcome_settle(3);
        return false;
    }
    if (other_name) {
        say(MSG_ERR, KT_MSG_ERROR, OtherNameMsg, visible_text(central.name),
            visible_text(filename));
        raise_to(result, 2);
        outcome_refuse(KT_MEMBER_SKIPPED, KT_SKIP_HEADER);
        outcome_settle(2);
        return false;
    }
    // The password is found before anything is made for the member.
    if (pInfo->encrypted) {
        int r = start_member_decryption();
        if (r != 0) {
            raise_to(result, r);
            outcome_settle(r);
            return false;
        }
    }
    if (!tflag && !cflag && !settle_name(result)) {
        end_member_decryption();
        outcome_settle(member_outcome.skip_reason == KT_SKIP_NAME ? 2 : 0);
        return false;
    }
    disk_full = 0;
    int r = unpack_member();
    outcome_settle(r);
    if (r != 0) {
        raise_to(result, r);
        return disk_full > 1;
    }
    return false;
}

/* Return codes of extract_or_test_files:
 *    0   success
 *    1   warnings: a truncated name, entries skipped by admission, the end
 *        signature missing, a member's warning
 *    2   a name that cannot be mapped, a name too long to write under (the
 *        member is not written), a member's invalid data
 *    3   a central signature missing, a local header not found or placed
 *        before the file's start, an entry that overlaps another or the
 *        central directory (raised to at least 3; the entry is refused)
 *    5   no memory for a decoder
 *   51   the archive ended inside the central directory
 *  103, 502 to 508   from member unpacking and the output sink
 *
 * Failures of the central directory and of a local header replace the
 * result; everything else raises it.  A stop chosen after a write error
 * returns at once, without the end check and the summary.
 */
int extract_or_test_files(void)
{
    MemberInfo batch[BATCH];            // the entries admitted in this batch, in order
    uint64_t central_index[BATCH];      // each one's place in the central directory
    uint16_t central_method[BATCH];     // ... and its method as the central header gives it
    int numbers[BATCH];                 // each one's file number
    uint64_t remaining = total_entries();  // central entries not yet read
    int counted = 0;                    // entries admitted so far, here or elsewhere
    int file_number = -1;               // the file number of the entry visited last
    unsigned skipped = 0;               // entries refused by admission
    int result = 0;

    pInfo = batch;
    if (!folders_held)
        forget_folders();  // what an abandoned call left
    if (remaining > 0 && !note_local_headers()) {
        say_text(MSG_ERR, KT_MSG_ERROR, OverlapMemoryMsg);
        pInfo = info;
        return KTUNZIP_NO_MEMORY;
    }
    while (remaining > 0) {
        unsigned admitted = 0;  // entries of this batch, 0 to 64
        while (remaining > 0 && admitted < BATCH) {
            --remaining;
            pInfo = &batch[admitted];
            entry_index = total_entries() - remaining - 1;
            walk_step = KT_STEP_CENTRAL;
            int r = read_central_header(admitted, &result);
            if (r != 0) {
                if (r > 0)
                    result = r;
                remaining = 0;
                break;
            }
            int share = share_of(entry_index);
            if (share == KT_SHARE_OUT)
                continue;
            if (share == KT_SHARE_ELSEWHERE) {
                // Another pass handles the entry; it only keeps the file
                // numbers of the later ones as a single walk would give them.
                if (resolve_central_zip64() == 0 && admission_of_entry(true) == ADMIT)
                    ++counted;
                continue;
            }
            outcome_start(entry_index, crec.compression_method);
            // An entry whose ZIP64 values cannot be read is refused; the
            // walk goes on, since its fields were read whole.
            if (resolve_central_zip64() != 0) {
                say(MSG_ERR, KT_MSG_ERROR, Zip64FieldMsg, visible_text(filename), "central");
                raise_to(&result, 3);
                note_outcome(entry_index, 3);
                outcome_refuse(KT_MEMBER_SKIPPED, KT_SKIP_HEADER);
                outcome_settle(3);
                continue;
            }
            if (collect_member_info() == 0) {
                central_index[admitted] = entry_index;
                central_method[admitted] = crec.compression_method;
                numbers[admitted++] = counted++;
            } else {
                ++skipped;
                note_outcome(entry_index, KT_OUTCOME_REFUSED);
                outcome_settle(1);
            }
        }

        // Where the first pass stopped: the next batch goes on from here.
        int64_t resume = input_position();

        for (unsigned j = 0; j < admitted; ++j) {
            file_number = numbers[j];
            pInfo = &batch[j];
            entry_index = central_index[j];
            walk_step = KT_STEP_MEMBER;
            // The entry's own result, then applied to the call's: a failure
            // at its local header replaces that, anything else raises it.
            int mine = 0;
            entry_replaced = false;
            outcome_start(central_index[j], central_method[j]);
            bool stop = visit_member(file_number, central_facts[j], central_index[j], &mine);
            if (entry_replaced)
                result = mine;
            else
                raise_to(&result, mine);
            note_outcome(entry_index, KT_OUTCOME_ADMITTED | (entry_replaced ? KT_OUTCOME_REPLACES : 0) | mine);
            if (stop) {  // the user chose to stop after a write error
                end_walk();
                return result;
            }
        }

        reposition_input(resume);  // a block read before: its bytes are there
    }

    walk_step = KT_STEP_END;
    if (readbuf(sig, 4) < 1 || !end_of_directory_sig()) {
        say_text(MSG_ERR, KT_MSG_WARNING, EndSigMsg);
        say_text(MSG_ERR, KT_MSG_WARNING, ReportMsg);
        if (result == 0)
            result = 1;
    }

    if (tflag && quietflg == 1)
        print_summary(result, file_number, skipped);
    if (skipped != 0 && result == 0)
        result = 1;
    end_walk();
    return result;
}
