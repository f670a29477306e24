// fields.cpp -- do_string: the one reader of the variable-length fields
// that follow the fixed records (the archive comment, and each header's
// name, extra field and file comment).  Their lengths come from the records
// and are trusted only as far as the file reaches.
//
// Results: 0; 1 the file name was truncated; 3 or 51 a skip failed (a
// position before the file's start, or nothing to read there); 51 the
// archive ended inside the field.
#include "directory/fields.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/run_state.h"
#include "io/input.h"
#include "io/output.h"
#include "io/visible.h"
#include "io/messages.h"

uint8_t *extra_field = nullptr;  // extra field of the header read last, or NULL
uint8_t raw_name[1025];          // the name read last, as its bytes
unsigned raw_name_length = 0;    // bytes in raw_name
bool raw_name_cut = false;       // the name was longer than raw_name holds

constexpr unsigned FILENAME_MAX_LEN = sizeof filename - 1;  // 1024 characters

void release_extra_field(void)
{
    free(extra_field);
    extra_field = nullptr;
}

// Moves the input n bytes on from the current position.
static int skip_bytes(unsigned n)
{
    return reposition_input(input_position() + n);
}

// The comment is shown in chunks of the output buffer's size, read into a
// chunk of its own.  Carriage returns are dropped; the byte after one is
// copied unexamined, so of CR CR the second stays, and a CR that ends a
// chunk is dropped alone.  The text stops at a zero byte inside a chunk.
static int show_field(unsigned length)
{
    char chunk[OUTBUFSIZ + 1];  // one chunk of the field, then its terminating zero
    unsigned left = length;     // bytes of the field not yet read
    while (left > 0) {
        unsigned want = left < OUTBUFSIZ ? left : OUTBUFSIZ;
        int got = readbuf(chunk, want);
        if (got <= 0)
            return 51;
        left -= (unsigned)got;
        unsigned out = 0;  // bytes kept so far
        for (int i = 0; i < got; ++i) {
            if (chunk[i] == '\r') {
                if (++i < got)
                    chunk[out++] = chunk[i];
            } else {
                chunk[out++] = chunk[i];
            }
        }
        chunk[out] = '\0';
        say(MSG_OUT, KT_MSG_COMMENT, "%s", visible_text(chunk));
    }
    say(MSG_OUT, KT_MSG_COMMENT, "\n");
    return 0;
}

// Names longer than filename holds are cut to 1024 characters and the rest
// skipped, so that the next field is read from its place.  The bytes are
// kept as read (raw_name): a Unicode path field is checked against them.
static int read_name(unsigned length)
{
    int result = 0;
    unsigned take = length;  // bytes read into filename
    if (length > FILENAME_MAX_LEN) {
        say(MSG_ERR, KT_MSG_WARNING, "warning:  filename too long--truncating.\n");
        take = FILENAME_MAX_LEN;
        result = 1;
    }
    int got = readbuf(filename, take);
    if (got <= 0)
        return 51;
    // The file ended inside the name: no stale byte of an earlier name stays.
    memset(filename + got, 0, take - (unsigned)got);
    filename[take] = '\0';
    memcpy(raw_name, filename, take);
    raw_name[take] = 0;
    raw_name_length = take;
    raw_name_cut = length > take;
    if (length > take) {
        say(MSG_ERR, KT_MSG_WARNING, "[ %s ]\n", visible_text(filename));
        int r = skip_bytes(length - take);
        if (r != 0)
            return r;
    }
    return result;
}

// The previous block is released before the new one is allocated.  Without
// memory the field is skipped: nothing in the library reads its contents.
static int read_extra_field(unsigned length)
{
    release_extra_field();
    extra_field = static_cast<uint8_t *>(malloc(length));
    if (!extra_field) {
        say(MSG_ERR, KT_MSG_WARNING, "warning:  extra field too long (%d).  Ignoring...\n", (int)length);
        return skip_bytes(length);
    }
    int got = readbuf(reinterpret_cast<char *>(extra_field), length);
    if (got <= 0)
        return 51;
    memset(extra_field + got, 0, length - (unsigned)got);
    return 0;
}

int do_string(unsigned length, int mode)
{
    if (length == 0)
        return 0;
    switch (mode) {
    case DS_SKIP:
        return skip_bytes(length);
    case DS_DISPLAY:
        return show_field(length);
    case DS_FILENAME:
        return read_name(length);
    case DS_EXTRA_FIELD:
        return read_extra_field(length);
    default:
        return 0;
    }
}

// ---- the extra field's blocks ----
// Format notes: an extra field is a run of blocks, each a 2-byte header id,
// a 2-byte data size and that many bytes of data, all little-endian.  A
// block whose size runs past the end of the field is cut there (its reader
// then finds it short).  Blocks the library does not know are skipped; of
// blocks of one id the first counts (for times: of one precision).

constexpr int64_t MIN_EXACT_SECONDS = -11644473600;  // 1601-01-01 00:00:00 UTC
constexpr int64_t MAX_EXACT_SECONDS = 253402300799;  // 9999-12-31 23:59:59 UTC
constexpr int64_t NTFS_TO_UNIX = 11644473600;        // seconds from 1601 to 1970
constexpr uint64_t NTFS_TICKS = 10000000;            // 100 ns units per second

// Takes t for *slot when it is more precise than what *slot holds.  Times
// outside the years a listing and the file systems can show are dropped.
static void offer_time(ExactTime *slot, int64_t seconds, uint32_t nanoseconds, int source)
{
    if (seconds < MIN_EXACT_SECONDS || seconds > MAX_EXACT_SECONDS)
        return;
    if (source <= slot->source)
        return;
    *slot = ExactTime{seconds, nanoseconds, source};
}

static void offer_ntfs_time(ExactTime *slot, uint64_t ticks)
{
    if (ticks == 0)
        return;
    offer_time(slot, (int64_t)(ticks / NTFS_TICKS) - NTFS_TO_UNIX,
               (uint32_t)(ticks % NTFS_TICKS) * 100, TIME_NTFS);
}

// The Unix fields hold unsigned 32-bit seconds (1970 to 2106); 0 is absent.
static void offer_unix_time(ExactTime *slot, uint32_t seconds, int source)
{
    if (seconds != 0)
        offer_time(slot, seconds, 0, source);
}

// NTFS (0x000a): 4 reserved bytes, then attributes, each a 2-byte tag, a
// 2-byte size and its data.  Tag 1, 24 bytes, holds the modification,
// access and creation times as 8-byte counts of 100 ns since 1601-01-01
// UTC.  7-Zip writes 0 for the times it did not record.
static void read_ntfs_block(const uint8_t *data, unsigned size, ExtraFacts *facts)
{
    unsigned at = 4;  // start of the next attribute
    while (size >= at + 4) {
        unsigned tag = makeword(data + at);
        unsigned length = makeword(data + at + 2);
        if (length > size - at - 4)
            return;
        if (tag == 1) {
            if (length != 24)
                return;
            offer_ntfs_time(&facts->times.modified, make64(data + at + 4));
            offer_ntfs_time(&facts->times.accessed, make64(data + at + 12));
            return;
        }
        at += 4 + length;
    }
}

// Extended timestamp (0x5455, "UT"): a flags byte (bit 0 modification,
// bit 1 access, bit 2 creation), then the flagged times in that order, 4
// bytes each.  The central header's block keeps the flags of the local one
// and as a rule only the modification time; bsdtar writes all three in
// both.  Every flagged time the block's size holds is read.
static void read_ext_time_block(const uint8_t *data, unsigned size, ExtraFacts *facts)
{
    if (size < 1)
        return;
    unsigned flags = data[0];
    unsigned at = 1;  // the next time's place
    if (flags & 1) {
        if (size < at + 4)
            return;
        offer_unix_time(&facts->times.modified, makelong(data + at), TIME_EXT);
        at += 4;
    }
    if (flags & 2) {
        if (size < at + 4)
            return;
        offer_unix_time(&facts->times.accessed, makelong(data + at), TIME_EXT);
    }
}

// The older Unix block (0x5855, "UX"): access and modification time, 4
// bytes each; a UID and GID may follow and are not read.
static void read_unix_old_block(const uint8_t *data, unsigned size, ExtraFacts *facts)
{
    if (size < 8)
        return;
    offer_unix_time(&facts->times.accessed, makelong(data), TIME_UNIX_OLD);
    offer_unix_time(&facts->times.modified, makelong(data + 4), TIME_UNIX_OLD);
}

// Unicode path (0x7075, "up"): version 1, the CRC-32 of the header's name
// when the block was made, and the name in UTF-8 (no terminating zero).
static void read_unicode_path_block(const uint8_t *data, unsigned size, ExtraFacts *facts)
{
    if (facts->unicode_path || size < 6 || data[0] != 1)
        return;
    facts->unicode_path_crc = makelong(data + 1);
    facts->unicode_path = data + 5;
    facts->unicode_path_size = size - 5;
}

void read_extra(const uint8_t *extra, unsigned length, ExtraFacts *facts)
{
    *facts = ExtraFacts{};
    if (!extra)
        return;
    unsigned at = 0;  // start of the next block
    while (length - at >= 4) {
        unsigned id = makeword(extra + at);
        unsigned size = makeword(extra + at + 2);
        const uint8_t *data = extra + at + 4;  // the block's data
        if (size > length - at - 4)
            size = length - at - 4;
        at += 4 + size;
        switch (id) {
        case ZIP64_EXTRA_ID:
            if (!facts->zip64) {
                facts->zip64 = data;
                facts->zip64_size = size;
            }
            break;
        case NTFS_EXTRA_ID:
            read_ntfs_block(data, size, facts);
            break;
        case EXT_TIME_EXTRA_ID:
            read_ext_time_block(data, size, facts);
            break;
        case UNIX_OLD_EXTRA_ID:
            read_unix_old_block(data, size, facts);
            break;
        case UNICODE_PATH_EXTRA_ID:
            read_unicode_path_block(data, size, facts);
            break;
        default:
            break;
        }
    }
}

void complete_times(EntryTimes *times, const EntryTimes &from)
{
    if (times->modified.source == TIME_NONE)
        times->modified = from.modified;
    if (times->accessed.source == TIME_NONE)
        times->accessed = from.accessed;
}

// The ZIP64 block holds 8-byte values only for the header fields that are
// all ones, always in the order uncompressed size, compressed size, local
// header offset, disk number.
int zip64_extra_values(const uint8_t *extra, unsigned length, unsigned wanted,
                       Zip64Values *values)
{
    if (wanted == 0)
        return 0;
    ExtraFacts facts;
    read_extra(extra, length, &facts);
    if (!facts.zip64)
        return 1;
    uint64_t *slots[3] = {&values->uncompressed_size, &values->compressed_size,
                          &values->local_header_offset};  // ORDER: ZIP64_WANT_* bits
    uint64_t got[3] = {0, 0, 0};  // the values read, by slot
    unsigned used = 0;            // bytes of the block taken
    for (unsigned i = 0; i < 3; ++i) {
        if (!(wanted & (1u << i)))
            continue;
        if (facts.zip64_size - used < 8)
            return 1;
        uint64_t v = make64(facts.zip64 + used);
        if (v > (uint64_t)INT64_MAX)
            return 1;
        got[i] = v;
        used += 8;
    }
    for (unsigned i = 0; i < 3; ++i)
        if (wanted & (1u << i))
            *slots[i] = got[i];
    return 0;
}
