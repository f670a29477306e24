// names.cpp -- the name an entry's maker meant.  Names were written in the
// code page of the maker's system until general flag bit 11 (UTF-8) came;
// the archivers of MS-DOS and Windows wrote code page 437, and some of
// Windows add a Unicode path block with the UTF-8 form of the name.  Names
// of every other system stay the bytes they are: their code page cannot
// be known.
#include "directory/names.h"

#include <cstdio>
#include <cstring>

#include "api/run_state.h"
#include "directory/headers.h"
#include "directory/member.h"
#include "io/crc32.h"
#include "io/input.h"
#include "io/visible.h"
#include "io/messages.h"

constexpr size_t NAME_MAX_LEN = sizeof filename - 1;  // 1024 bytes

// Code points of the bytes 0x80 to 0xFF in code page 437 (0x00 to 0x7F are
// ASCII).  Made by Python's cp437 codec:
//   python3 -c "print([hex(ord(bytes([b]).decode('cp437'))) for b in range(128, 256)])"
static constexpr uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,

};

size_t utf8_sequence_length(const uint8_t *s, size_t n)
{
    if (n == 0)
        return 0;
    if (s[0] < 0x80)
        return 1;
    size_t len = s[0] >= 0xF0 && s[0] <= 0xF4  ? 4
                 : s[0] >= 0xE0 && s[0] < 0xF0 ? 3
                 : s[0] >= 0xC2 && s[0] < 0xE0 ? 2
                                               : 0;
    if (len == 0 || len > n)
        return 0;
    for (size_t i = 1; i < len; i++)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    if ((s[0] == 0xE0 && s[1] < 0xA0) || (s[0] == 0xED && s[1] >= 0xA0) ||
        (s[0] == 0xF0 && s[1] < 0x90) || (s[0] == 0xF4 && s[1] >= 0x90))
        return 0;  // overlong, a surrogate, or beyond U+10FFFF
    return len;
}

bool valid_utf8(const uint8_t *s, size_t n)
{
    for (size_t i = 0; i < n;) {
        if (s[i] == 0)
            return false;
        size_t len = utf8_sequence_length(s + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

static uint32_t crc_of(const uint8_t *s, size_t n)
{
    uint32_t saved = crc32val;  // the member's running CRC, if one is under way
    crc32val = 0xFFFFFFFFu;
    UpdateCRC(s, (uint32_t)n);
    uint32_t crc = ~crc32val;
    crc32val = saved;
    return crc;
}

// Puts the UTF-8 name of n bytes at s into filename.  A name longer than
// filename holds is cut at the last whole character that fits, with the
// warning of a name read too long; 1 then, else 0.
static int take_name(const uint8_t *s, size_t n)
{
    size_t keep = n;  // bytes taken
    int result = 0;
    if (n > NAME_MAX_LEN) {
        keep = 0;
        while (keep < n) {
            size_t len = utf8_sequence_length(s + keep, n - keep);
            if (len == 0)
                len = 1;
            if (keep + len > NAME_MAX_LEN)
                break;
            keep += len;
        }
        result = 1;
    }
    memmove(filename, s, keep);
    filename[keep] = '\0';
    if (result) {
        say(MSG_ERR, KT_MSG_WARNING, "warning:  filename too long--truncating.\n");
        say(MSG_ERR, KT_MSG_WARNING, "[ %s ]\n", visible_text(filename));
    }
    return result;
}

// filename (bytes in code page 437) converted to UTF-8.
static int convert_cp437(void)
{
    uint8_t utf8[3 * NAME_MAX_LEN];  // each byte becomes at most three
    size_t n = 0;                    // bytes of utf8 used
    for (const uint8_t *p = (const uint8_t *)filename; *p; ++p) {
        unsigned c = *p < 0x80 ? *p : cp437_high[*p - 0x80];  // the code point
        if (c < 0x80) {
            utf8[n++] = (uint8_t)c;
        } else if (c < 0x800) {
            utf8[n++] = (uint8_t)(0xC0 | c >> 6);
            utf8[n++] = (uint8_t)(0x80 | (c & 0x3F));
        } else {
            utf8[n++] = (uint8_t)(0xE0 | c >> 12);
            utf8[n++] = (uint8_t)(0x80 | (c >> 6 & 0x3F));
            utf8[n++] = (uint8_t)(0x80 | (c & 0x3F));
        }
    }
    return take_name(utf8, n);
}

static bool code_page_437_host(int host)
{
    return host == HOST_FAT || host == HOST_HPFS || host == HOST_NTFS || host == HOST_VFAT;
}

// ---- case of the names ----
// The archivers of MS-DOS, VM/CMS and CP/M stored names in capitals, which
// are lower-cased.  Today's tools that say they made an entry on MS-DOS
// (jar and java.util.zip, the zippers of Windows) keep the case the user
// gave, and their names show it.  One name with a lower-case letter, of
// whatever host, tells that the archive's maker kept case: then no name is
// lower-cased, so that "README.TXT" does not become its neighbour
// "readme.txt", and a jar whose signing step marked only its
// "META-INF/MANIFEST.MF" as made on MS-DOS keeps it beside "META-INF/".
// Only ASCII letters count and change: a locale's rules would break UTF-8.
static bool case_kept = false;  // a name of the archive holds a lower-case letter

static bool has_lower_case(const char *name)
{
    for (const char *p = name; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            return true;
    return false;
}

static void fold_name(void)
{
    if (!pInfo->fold_case)
        return;
    if (case_kept || has_lower_case(filename)) {
        pInfo->fold_case = 0;
        return;
    }
    for (char *p = filename; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
}

// The rule of settle_entry_name, with code page 437 for names that are not
// valid UTF-8 when cp437 is set.
static int settle(unsigned general_flags, bool cp437, const ExtraFacts &facts)
{
    int result = 0;
    if (!(general_flags & FLAG_UTF8)) {
        // A stale block (the name was changed after it was made, by a tool
        // that knew nothing of it) or one that is not UTF-8 is ignored.
        if (facts.unicode_path && !raw_name_cut &&
            facts.unicode_path_crc == crc_of(raw_name, raw_name_length) &&
            valid_utf8(facts.unicode_path, facts.unicode_path_size))
            result = take_name(facts.unicode_path, facts.unicode_path_size);
        else if (cp437 && !valid_utf8((const uint8_t *)filename, strlen(filename)))
            result = convert_cp437();
    }
    fold_name();
    return result;
}

int settle_entry_name(unsigned general_flags, int host, const ExtraFacts &facts)
{
    return settle(general_flags, code_page_437_host(host), facts);
}

int settle_stream_name(unsigned general_flags, const ExtraFacts &facts)
{
    return settle(general_flags, true, facts);
}

void note_name_case(void)
{
    case_kept = false;
    MemberInfo scratch = {};  // the header reader records each entry's host here
    MemberInfo *current = pInfo;
    pInfo = &scratch;
    int64_t start = input_position();
    char name[NAME_MAX_LEN + 1];  // the part of a name that filename would hold
    for (uint64_t i = 0; i < total_entries() && !case_kept; ++i) {
        if (read_signature() < 4 || strncmp(sig, central_hdr_sig, 4) != 0 ||
            process_cdir_file_hdr() != 0)
            break;
        unsigned skip = crec.filename_length;  // bytes of the name not read
        unsigned take = skip < NAME_MAX_LEN ? skip : NAME_MAX_LEN;
        memset(name, 0, sizeof name);
        if (take > 0 && readbuf(name, take) <= 0)
            break;
        case_kept = has_lower_case(name);
        skip -= take;
        if (reposition_input(input_position() + skip + crec.extra_field_length +
                             crec.file_comment_length) != 0)
            break;
    }
    pInfo = current;
    reposition_input(start);
}

void forget_name_case(void)
{
    case_kept = false;
}
