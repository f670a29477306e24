// unshrink.cpp -- the decoder of shrunk data (storage method 1).
//
// Format notes.  Shrinking is LZW with codes of 9 to 13 bits, packed least
// significant bit first with no alignment anywhere.  Codes 0 to 255 stand
// for their byte; 256 is the control code; 257 to 8191 are strings, each
// the string of another code (its prefix) plus one byte.  The code size
// starts at 9 and grows only when the encoder says so: 256 followed by 1
// (read at the current size) makes the next codes one bit wider.  256
// followed by 2 is a partial clear: every string code that is no defined
// code's prefix is freed, and new strings then take the free codes, lowest
// first.  Any other code after 256 is invalid, and so is 256, 1 at 13 bits.
//
// The decoder is one step behind the encoder: the string that the encoder
// added when it sent a code is that code plus the first byte of the next
// code's string, so it is added here when the next code arrives, at the
// lowest free code.  The next code may be that very code, not yet defined
// here (the encoder used it at once): its string is then the previous
// string plus its own first byte.  A code that is neither defined nor that
// one is invalid.
//
// A partial clear can come between a code and the next one, and then the
// string is added after the clear, even when the clear freed the previous
// code itself (it was nobody's prefix yet).  The new string's prefix is
// then a free code, and it stands for whatever that code holds when the
// string is used: that is what the encoder's table means by it too, since
// it finds a string by its prefix code and last byte.  Such a string has
// no length of its own: it is spelled by following the prefix codes as they
// are at the time, and a chain that does not reach a byte code within the
// table's size (possible only in damaged data) is invalid.  Every other
// string keeps its length and the place where it was last written, and is
// copied from there while the window still holds it.
//
// Decoding ends when ucsize bytes have been produced; the stream has no end
// code, and a string that would pass the size is cut there.  Compressed
// bytes left over are not looked at.  A code that needs bits from beyond the
// member's data is truncated data: refills past the end bring zero bits that
// are counted as phantom, and the first code that uses one of them fails the
// member.  Output beyond the member's declared size stops it the same way
// (output_overflow, set by the sink).

#include "codec/unshrink.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/member_bits.h"
#include "io/input.h"
#include "io/output.h"

static constexpr unsigned MIN_CODE_BITS = 9;
static constexpr unsigned MAX_CODE_BITS = 13;
static constexpr unsigned CODES = 1u << MAX_CODE_BITS;  // 8192
static constexpr unsigned BYTE_CODES = 256;             // codes 0 to 255: their byte
static constexpr unsigned CONTROL_CODE = 256;
static constexpr unsigned FIRST_STRING_CODE = 257;
static constexpr unsigned NO_CODE = CODES;            // no previous code; table full
static constexpr unsigned CONTROL_GROW = 1;           // 256, 1: code size up by one
static constexpr unsigned CONTROL_PARTIAL_CLEAR = 2;  // 256, 2: free the leaves

// A valid string is at most one byte per string code plus its first byte:
// a longer chain repeats a code.
static constexpr unsigned LONGEST_STRING = CODES - FIRST_STRING_CODE + 1;
static_assert(LONGEST_STRING < CODES, "a string of every code fits in the scratch buffer");
static_assert(WSIZE == 32768, "the window arithmetic below assumes a 32 KiB window");

// Strings of known length are copied from an earlier place in the window
// while it reaches back there.  A short one (most are) is moved as one
// block of SHORT_COPY bytes, which overwrites up to SHORT_COPY - 1 window
// bytes after it: output older than COPY_REACH that no copy reads any more
// and that is written anew before it is flushed.
static constexpr unsigned SHORT_COPY = 16;
static constexpr unsigned COPY_REACH = WSIZE - SHORT_COPY;

// The code table.  Free codes keep the prefix they had, so every prefix
// stays below CODES and a chain through a freed code still ends or is cut
// off at the scratch buffer's size.  Codes never defined have prefix 0.
struct ShrinkTable {
    uint16_t prefix[CODES];     // code of the string without its last byte
    uint16_t length[CODES];     // bytes in the string; 0: not known (see add_string)
    uint64_t at[CODES];         // known length: where the string was last in the output
    uint8_t last[CODES];        // the string's last byte (a byte code's own)
    uint8_t defined[CODES];     // 1 for the byte codes and defined string codes
    uint16_t children[CODES];   // defined codes that have it as prefix (read for string codes)
    uint64_t free[CODES / 64];  // bit per code: a free string code (see FreeCursor)
    uint16_t recent[CODES];     // the codes defined since the last partial clear
    uint16_t orphaned[CODES];   // the codes the last partial clear left without children
    uint16_t leaves[CODES];     // partial clear: the leaves it frees
    unsigned recent_count;      // entries of recent
    unsigned orphaned_count;    // entries of orphaned
    uint8_t scratch[CODES];     // a string is spelled here, backwards from the end
};

// The next code of code_bits bits.
static inline unsigned next_code(MemberBits &in, unsigned code_bits)
{
    if (in.count < code_bits)
        bits_refill(in);
    return bits_take(in, code_bits);
}

// ---- free codes and leaves ----
// A partial clear frees the leaves: the defined string codes that no
// defined code has as its prefix.  Each code counts its children, and a
// leaf can only be a code defined since the last clear or one that the
// last clear left without children; so a clear looks at those alone and
// costs what it frees, not a pass over the table (a stream of clears, 18
// bits each, would otherwise cost the whole table each).  The free codes
// are a bitmap, taken lowest first by a cursor that moves up between
// clears: the words below it are all taken (and zero), and the bits of its
// own word not yet taken are held in the cursor.

struct FreeCursor {
    unsigned index;  // the word of t->free being taken from
    uint64_t word;   // its bits not yet taken
};

// The lowest free code at or after the cursor, or NO_CODE: the table is full.
static inline unsigned lowest_free(ShrinkTable *t, FreeCursor &f)
{
    while (f.word == 0) {
        t->free[f.index] = 0;
        if (f.index + 1 == CODES / 64)
            return NO_CODE;
        f.word = t->free[++f.index];
    }
    return f.index * 64 + unsigned(__builtin_ctzll(f.word));
}

// Takes the code lowest_free returned.
static inline void take_free(FreeCursor &f)
{
    f.word &= f.word - 1;
}

// Frees every leaf; the cursor is then at the lowest free code.  Codes
// whose last child goes become leaves only for the next clear.
static void partial_clear(ShrinkTable *t, FreeCursor &f)
{
    t->free[f.index] = f.word;
    // Without branches on the counts, here and below: which code is a leaf
    // is anyone's guess.
    unsigned n = 0;  // leaves found
    for (unsigned k = 0; k < t->recent_count; k++) {
        unsigned c = t->recent[k];
        t->leaves[n] = uint16_t(c);
        n += t->children[c] == 0;
    }
    for (unsigned k = 0; k < t->orphaned_count; k++) {
        unsigned c = t->orphaned[k];
        t->leaves[n] = uint16_t(c);
        n += (t->children[c] == 0) & t->defined[c];
    }
    t->recent_count = 0;
    t->orphaned_count = 0;
    for (unsigned k = 0; k < n; k++) {
        unsigned c = t->leaves[k];
        unsigned p = t->prefix[c];
        t->defined[c] = 0;
        t->free[c / 64] |= uint64_t(1) << (c % 64);
        // Byte codes are counted too, never listed.
        t->orphaned[t->orphaned_count] = uint16_t(p);
        t->orphaned_count += (--t->children[p] == 0) & (p >= FIRST_STRING_CODE);
    }
    f.index = FIRST_STRING_CODE / 64;
    f.word = t->free[f.index];
}

// Defines `code` as the string of `prefix` plus `byte`, where `at` is the
// output position at which the prefix's string was last written: the byte
// that follows it there is `byte`, so the new string stands at `at` whole.
// Its length is known when the prefix's is: a defined prefix cannot be
// freed or redefined while a defined code has it as prefix, so the chain
// stays as it was.  A string whose prefix is free (or of unknown length) has
// none: it is spelled by following its chain each time.  The prefix's
// length is taken before the code is defined: a clear can leave the prefix
// free and make it the lowest free code, so that the code becomes its own
// prefix (of no known length; spelling it fails).
static inline void add_string(ShrinkTable *t, unsigned code, unsigned prefix, uint8_t byte,
                              uint64_t at)
{
    unsigned n = t->defined[prefix] ? t->length[prefix] : 0;  // the prefix's length
    t->prefix[code] = uint16_t(prefix);
    t->last[code] = byte;
    t->defined[code] = 1;
    t->length[code] = uint16_t(n != 0 ? n + 1 : 0);
    t->at[code] = at;
    t->children[prefix]++;
    t->recent[t->recent_count++] = uint16_t(code);
}

// Copies n bytes from window position `from` to w, in chunks that end at
// the window's end on either side, flushing when w reaches it.  A source
// that overlaps its own output repeats it, as a string that is its
// previous string plus that string's first byte needs.  Returns false when
// the sink found the member's output past its bound.
static inline bool copy_in_window(MemberBits &in, unsigned &w, unsigned from, unsigned n)
{
    while (n > 0) {
        unsigned chunk = WSIZE - (from > w ? from : w);
        if (chunk > n)
            chunk = n;
        if (w - from >= chunk && chunk > 16) {  // unsigned: also when from lies ahead
            memmove(area + w, area + from, chunk);
        } else {
            for (unsigned m = 0; m < chunk; m++)
                area[w + m] = area[from + m];
        }
        w += chunk;
        from = (from + chunk) & (WSIZE - 1);
        n -= chunk;
        if (w == WSIZE && !window_full(in, w))
            return false;
    }
    return true;
}

// Writes the string of `code`, `length` bytes known, backwards at dst, and
// returns its first byte.
static inline uint8_t put_string(const ShrinkTable *t, unsigned code, unsigned length, uint8_t *dst)
{
    uint8_t *p = dst + length;
    while (code >= BYTE_CODES) {
        *--p = t->last[code];
        code = t->prefix[code];
    }
    *--p = uint8_t(code);
    assert(p == dst && "a known length is the chain's");
    return *p;
}

// Spells the string of `code` backwards into the scratch buffer and returns
// its first byte's place, or nullptr when the chain is longer than any
// valid string.
static inline const uint8_t *spell(ShrinkTable *t, unsigned code)
{
    uint8_t *p = t->scratch + CODES;
    const uint8_t *limit = t->scratch + CODES - LONGEST_STRING;
    while (code >= BYTE_CODES) {
        if (p == limit)
            return nullptr;
        *--p = t->last[code];
        code = t->prefix[code];
    }
    *--p = uint8_t(code);
    return p;
}

static int unshrink_codes(ShrinkTable *t, MemberBits &in)
{
    unsigned code_bits = MIN_CODE_BITS;
    FreeCursor cursor = {FIRST_STRING_CODE / 64, t->free[FIRST_STRING_CODE / 64]};
    unsigned free_code = lowest_free(t, cursor);      // where the next string goes; NO_CODE: full
    unsigned previous = NO_CODE;                      // the last code decoded
    uint8_t previous_first = 0;                       // the first byte of its string
    uint64_t previous_at = 0;                         // the output position of its string
    uint64_t produced = 0;                            // bytes of output so far
    unsigned w = 0;                                   // next window position: produced mod WSIZE
    uint64_t size = member_ucsize();   // the member's uncompressed size
    int64_t left = int64_t(size > INT64_MAX ? INT64_MAX : size);   // bytes still to produce

    while (left > 0) {
        unsigned code = next_code(in, code_bits);
        if (bits_past_end(in))
            return UNSHRINK_INVALID;

        if (code == CONTROL_CODE) {
            unsigned control = next_code(in, code_bits);
            if (bits_past_end(in))
                return UNSHRINK_INVALID;
            if (control == CONTROL_GROW && code_bits < MAX_CODE_BITS) {
                code_bits++;
            } else if (control == CONTROL_PARTIAL_CLEAR) {
                partial_clear(t, cursor);
                free_code = lowest_free(t, cursor);
            } else {
                return UNSHRINK_INVALID;
            }
            continue;
        }

        bool added = false;  // the new string is the code itself
        if (!t->defined[code]) {
            // Only the code about to be added can be used before it is.
            if (code != free_code || previous == NO_CODE)
                return UNSHRINK_INVALID;
            add_string(t, code, previous, previous_first, previous_at);
            take_free(cursor);
            free_code = lowest_free(t, cursor);
            added = true;
        }

        // A string of known length is copied from where it was written
        // before, while that is still in the window, or else spelled
        // straight into the window when it ends before the window's end and
        // the member's.  Otherwise it is spelled in the scratch buffer and
        // copied from there, cut at the member's size.
        uint8_t first;                      // the string's first byte
        unsigned length = t->length[code];  // 0: not known
        uint64_t here = produced;           // where the string goes
        if (length == 1) {
            first = uint8_t(code);
            area[w++] = first;
            produced++;
            left--;
        } else if (length != 0 && length <= left && produced - t->at[code] <= COPY_REACH) {
            unsigned from = unsigned(t->at[code]) & (WSIZE - 1);
            unsigned distance = unsigned(produced - t->at[code]);
            first = area[from];
            produced += length;
            left -= length;
            if (length <= SHORT_COPY && distance >= length && w <= WSIZE - SHORT_COPY &&
                from <= WSIZE - SHORT_COPY) {
                uint8_t bytes[SHORT_COPY];  // the source, read before anything is written
                memcpy(bytes, area + from, SHORT_COPY);
                memcpy(area + w, bytes, SHORT_COPY);
                w += length;
            } else if (!copy_in_window(in, w, from, length)) {
                return UNSHRINK_INVALID;
            }
        } else if (length != 0 && length <= WSIZE - w && length <= left) {
            first = put_string(t, code, length, area + w);
            w += length;
            produced += length;
            left -= length;
        } else {
            const uint8_t *s = spell(t, code);
            if (s == nullptr)
                return UNSHRINK_INVALID;
            first = *s;
            unsigned n = unsigned(t->scratch + CODES - s);  // bytes to pass on
            if (n > left)
                n = unsigned(left);
            produced += n;
            left -= n;
            while (n > 0) {
                unsigned chunk = WSIZE - w < n ? WSIZE - w : n;
                memcpy(area + w, s, chunk);
                w += chunk;
                s += chunk;
                n -= chunk;
                if (n > 0 && !window_full(in, w))
                    return UNSHRINK_INVALID;
            }
        }
        if (w == WSIZE && !window_full(in, w))
            return UNSHRINK_INVALID;
        t->at[code] = here;  // the nearest copy now (used only with a known length)

        if (!added && previous != NO_CODE && free_code != NO_CODE) {
            add_string(t, free_code, previous, first, previous_at);
            take_free(cursor);
            free_code = lowest_free(t, cursor);
        }
        previous = code;
        previous_first = first;
        previous_at = here;
    }

    return window_full(in, w) ? UNSHRINK_OK : UNSHRINK_INVALID;
}

// The table of the member being decoded, from its allocation until it is
// freed: a call abandoned in a flush leaves it behind with no other
// pointer to it.
static ShrinkTable *table_in_use = nullptr;

void unshrink_release_abandoned(void)
{
    free(table_in_use);
    table_in_use = nullptr;
}

extern "C" int unshrink(void)
{
    unshrink_release_abandoned();
    ShrinkTable *t = static_cast<ShrinkTable *>(malloc(sizeof(ShrinkTable)));
    if (t == nullptr)
        return UNSHRINK_NO_MEMORY;
    table_in_use = t;
    for (unsigned c = 0; c < BYTE_CODES; c++) {
        t->length[c] = 1;
        t->last[c] = uint8_t(c);
        t->defined[c] = 1;
    }
    memset(t->prefix, 0, sizeof t->prefix);
    memset(t->children, 0, sizeof t->children);
    memset(t->free, 0, sizeof t->free);
    for (unsigned c = FIRST_STRING_CODE; c < CODES; c++)
        t->free[c / 64] |= uint64_t(1) << (c % 64);
    t->recent_count = 0;
    t->orphaned_count = 0;
    memset(t->defined + BYTE_CODES, 0, CODES - BYTE_CODES);
    MemberBits in;  // the member's bits
    int r = unshrink_codes(t, in);
    bits_sync(in);
    unshrink_release_abandoned();  // this member's own table, done with
    return r;
}
