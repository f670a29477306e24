// enumerate.cpp -- list_files: walks the central directory from its first
// header to the end record and reports entries to the enumeration callback.
//
// The pattern's part before its last '*' is a folder prefix: with one, only
// entries that match the whole pattern and reach beyond the prefix are
// reported, with the prefix cut off; without one (no '*', or a '*' first),
// every entry is reported whole and the pattern is not consulted.
//
// The callback's size is an int: a size above INT_MAX is reported as
// INT_MAX (crec64 holds it whole during the call).
//
// Results: 0; 1 the end signature does not follow the last central header,
// or a name was truncated; 3 a central signature is missing, or an entry's
// ZIP64 extra field cannot hold its values (the entry is not reported, the
// walk goes on); 51 the archive ended inside the central directory; 3 or 51
// a field's skip failed.
#include "directory/enumerate.h"

#include <cstdio>
#include <cstring>

#include "api/run_state.h"
#include "directory/fields.h"
#include "directory/headers.h"
#include "directory/member.h"
#include "directory/names.h"
#include "extract/match.h"
#include "io/input.h"
#include "io/visible.h"
#include "io/messages.h"

// The record through which the header reader, the name reader and match
// see the entry being enumerated.  Static, so that pInfo never points at a
// dead object once the walk is over.
static MemberInfo entry_info;

char entry_comment[65536];      // the reported entry's comment, zero-terminated
unsigned entry_comment_length;  // its bytes (a zero byte inside it ends the text early)

// Reads the entry's comment into entry_comment when a callback will see it;
// skips it otherwise, as do_string does.
static int read_comment(unsigned length)
{
    entry_comment[0] = '\0';
    entry_comment_length = 0;
    if (length == 0)
        return 0;
    if (!pEnumFilesCallBack)
        return do_string(length, DS_SKIP);
    int64_t start = input_position();
    int got = readbuf(entry_comment, length);
    if (got == (int)length) {
        entry_comment[length] = '\0';
        entry_comment_length = length;
        return 0;
    }
    entry_comment[0] = '\0';
    return reposition_input(start + length);  // fails as the skip would
}

EntryTimes entry_times;  // exact times of the entry reported last

// Index of the last '*' of the pattern, or 0 without one.
static size_t prefix_length(const char *pattern)
{
    if (!pattern)
        return 0;
    const char *star = strrchr(pattern, '*');
    return star ? (size_t)(star - pattern) : 0;
}

// Reads the name, extra field and comment after a central header.  The
// result so far rises to a warning; anything worse ends the walk.
static int read_fields(int *result)
{
    int r = do_string(crec.filename_length, DS_FILENAME);
    if (r != 0) {
        *result = r;
        if (r > 1)
            return r;
    }
    release_extra_field();
    r = do_string(crec.extra_field_length, DS_EXTRA_FIELD);
    if (r != 0) {
        *result = r;
        if (r > 1)
            return r;
    }
    r = read_comment(crec.file_comment_length);
    if (r != 0) {
        *result = r;
        if (r > 1)
            return r;
    }
    return 0;
}

int entry_modified_time(int64_t *seconds, uint32_t *nanoseconds)
{
    const ExactTime &t = entry_times.modified;
    *seconds = t.source != TIME_NONE ? t.seconds : 0;
    *nanoseconds = t.source != TIME_NONE ? t.nanoseconds : 0;
    return t.source != TIME_NONE;
}

int list_files(void)
{
    const char *pattern = fnv ? fnv[0] : nullptr;
    size_t prefix = prefix_length(pattern);
    entry_info = MemberInfo();
    entry_times = EntryTimes{};
    pInfo = &entry_info;
    int result = 0;

    for (uint64_t n = 0; n < total_entries(); ++n) {
        if (read_signature() <= 0)
            return 51;
        if (memcmp(sig, central_hdr_sig, 4) != 0)
            return 3;
        int r = process_cdir_file_hdr();
        if (r != 0)
            return r;
        r = read_fields(&result);
        if (r != 0)
            return r;
        ExtraFacts facts;  // what the central extra field says
        read_extra(extra_field, extra_field ? crec.extra_field_length : 0, &facts);
        entry_times = facts.times;
        if (settle_entry_name(crec.general_flags, crec.version_made_by[1], facts) != 0)
            result = result > 1 ? result : 1;
        if (resolve_central_zip64() != 0) {
            say(MSG_ERR, KT_MSG_ERROR, Zip64FieldMsg, visible_text(filename), "central");
            if (result < 3)
                result = 3;
            continue;
        }

        if (!pEnumFilesCallBack)
            continue;
        int size = crec.uncompressed_size;  // cut to INT_MAX
        if (prefix == 0) {
            pEnumFilesCallBack(filename, size, pEnumFilesExtraData);
        } else if (match(filename, pattern) && strlen(filename) > prefix) {
            matched = 1;
            pEnumFilesCallBack(filename + prefix, size, pEnumFilesExtraData);
        }
    }

    if (read_signature() <= 0 || !end_of_directory_sig())
        result = 1;
    return result;
}
