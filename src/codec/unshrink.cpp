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
// it finds a string by its prefix code and last byte.  So strings are
// spelled by following the prefix codes as they are at the time, not from
// a length kept at their making, and a chain that does not reach a byte
// code within the table's size (possible only in damaged data) is invalid.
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

#include "codec/inflate.h"
#include "io/input.h"
#include "io/output.h"

static constexpr unsigned MIN_CODE_BITS = 9;
static constexpr unsigned MAX_CODE_BITS = 13;
static constexpr unsigned CODES = 1u << MAX_CODE_BITS;   // 8192
static constexpr unsigned BYTE_CODES = 256;              // codes 0 to 255: their byte
static constexpr unsigned CONTROL_CODE = 256;
static constexpr unsigned FIRST_STRING_CODE = 257;
static constexpr unsigned NO_CODE = CODES;               // no previous code; table full
static constexpr unsigned CONTROL_GROW = 1;              // 256, 1: code size up by one
static constexpr unsigned CONTROL_PARTIAL_CLEAR = 2;     // 256, 2: free the leaves

// A valid string is at most one byte per string code plus its first byte:
// a longer chain repeats a code.
static constexpr unsigned LONGEST_STRING = CODES - FIRST_STRING_CODE + 1;
static_assert(LONGEST_STRING < CODES, "a string of every code fits in the scratch buffer");
static_assert(WSIZE == 32768, "the window arithmetic below assumes a 32 KiB window");

// The code table.  Free codes keep the prefix they had, so every prefix
// stays below CODES and a chain through a freed code still ends or is cut
// off by its length.  Codes never defined have prefix 0.
struct ShrinkTable {
    uint16_t prefix[CODES];    // code of the string without its last byte
    uint16_t length[CODES];    // bytes in the string; 0: not known (see add_string)
    uint8_t last[CODES];       // the string's last byte (a byte code's own)
    uint8_t defined[CODES];    // 1 for the byte codes and defined string codes
    uint8_t is_prefix[CODES];  // partial clear: some defined code has it as prefix
    uint16_t free_list[CODES]; // the free string codes, lowest first, from a clear
    uint8_t scratch[CODES];    // a string is spelled here, backwards from the end
};

// Bit buffer, local to one call: `bits` holds the next input bits with the
// first one in bit 0, `count` how many are valid, `phantom` how many of them
// (the top ones) came from refills past the member's end.  A refill tops it
// up to 57 bits or more, enough for a control code and its argument.
static inline void refill(uint64_t &bits, unsigned &count, unsigned &phantom)
{
    while (count <= 56) {
        if (ReadByte(&bytebuf) == 8)
            bits |= uint64_t(bytebuf & 0xff) << count;
        else
            phantom += 8;
        count += 8;
    }
}

// The next code of code_bits bits.
static inline unsigned next_code(uint64_t &bits, unsigned &count, unsigned &phantom,
                                 unsigned code_bits)
{
    if (count < code_bits)
        refill(bits, count, phantom);
    unsigned code = unsigned(bits) & ((1u << code_bits) - 1);
    bits >>= code_bits;
    count -= code_bits;
    return code;
}

// Partial clear: frees every string code that no defined code has as its
// prefix, and lists the free string codes in t->free_list, lowest first.
// Returns how many there are.
static unsigned partial_clear(ShrinkTable *t)
{
    memset(t->is_prefix, 0, sizeof t->is_prefix);
    // An undefined code marks byte code 0, which no clear frees.
    for (unsigned c = FIRST_STRING_CODE; c < CODES; c++)
        t->is_prefix[t->defined[c] ? t->prefix[c] : 0] = 1;
    unsigned n = 0;
    for (unsigned c = FIRST_STRING_CODE; c < CODES; c++) {
        uint8_t keep = t->defined[c] & t->is_prefix[c];
        t->defined[c] = keep;
        t->free_list[n] = uint16_t(c);
        n += keep ^ 1;
    }
    return n;
}

// Defines `code` as the string of `prefix` plus `byte`.  Its length is
// known when the prefix's is: a defined prefix cannot be freed or redefined
// while a defined code has it as prefix, so the chain stays as it was.  A
// string whose prefix is free (or of unknown length) has none: it is spelled
// by following its chain each time.
// The prefix's length is taken before the code is defined: a clear can
// leave the prefix free and make it the lowest free code, so that the code
// becomes its own prefix (of no known length; spelling it fails).
static inline void add_string(ShrinkTable *t, unsigned code, unsigned prefix, uint8_t byte)
{
    unsigned n = t->defined[prefix] ? t->length[prefix] : 0;   // the prefix's length
    t->prefix[code] = uint16_t(prefix);
    t->last[code] = byte;
    t->defined[code] = 1;
    t->length[code] = uint16_t(n != 0 ? n + 1 : 0);
}

// Writes the string of `code`, `length` bytes known, backwards at dst, and
// returns its first byte.
static inline uint8_t put_string(const ShrinkTable *t, unsigned code, unsigned length,
                                 uint8_t *dst)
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

static int unshrink_codes(ShrinkTable *t)
{
    uint64_t bits = 0;          // bit buffer, next bit in bit 0
    unsigned count = 0;         // valid bits in it
    unsigned phantom = 0;       // of them, bits from beyond the member's end
    unsigned code_bits = MIN_CODE_BITS;
    unsigned free_count = CODES - FIRST_STRING_CODE;   // codes in t->free_list
    unsigned free_taken = 0;                           // of them, taken since
    unsigned free_code = FIRST_STRING_CODE;  // where the next string goes; NO_CODE: full
    unsigned previous = NO_CODE;             // the last code decoded
    uint8_t previous_first = 0;              // the first byte of its string
    unsigned w = 0;                          // next window position
    int64_t left = ucsize > 0 ? int64_t(ucsize) : 0;  // bytes still to produce

    while (left > 0) {
        unsigned code = next_code(bits, count, phantom, code_bits);
        if (count < phantom)
            return UNSHRINK_INVALID;

        if (code == CONTROL_CODE) {
            unsigned control = next_code(bits, count, phantom, code_bits);
            if (count < phantom)
                return UNSHRINK_INVALID;
            if (control == CONTROL_GROW && code_bits < MAX_CODE_BITS) {
                code_bits++;
            } else if (control == CONTROL_PARTIAL_CLEAR) {
                free_count = partial_clear(t);
                free_taken = 0;
                free_code = free_count > 0 ? t->free_list[0] : NO_CODE;
            } else {
                return UNSHRINK_INVALID;
            }
            continue;
        }

        bool added = false;   // the new string is the code itself
        if (!t->defined[code]) {
            // Only the code about to be added can be used before it is.
            if (code != free_code || previous == NO_CODE)
                return UNSHRINK_INVALID;
            add_string(t, code, previous, previous_first);
            free_code = ++free_taken < free_count ? t->free_list[free_taken] : NO_CODE;
            added = true;
        }

        // The string goes straight into the window when its length is known
        // and it ends before the window's end and the member's; otherwise it
        // is spelled in the scratch buffer and copied from there, cut at the
        // member's size.
        uint8_t first;                       // the string's first byte
        unsigned length = t->length[code];   // 0: not known
        if (length != 0 && length <= WSIZE - w && length <= left) {
            first = put_string(t, code, length, area + w);
            w += length;
            left -= length;
        } else {
            const uint8_t *s = spell(t, code);
            if (s == nullptr)
                return UNSHRINK_INVALID;
            first = *s;
            unsigned n = unsigned(t->scratch + CODES - s);   // bytes to pass on
            if (n > left)
                n = unsigned(left);
            left -= n;
            while (n > 0) {
                unsigned chunk = WSIZE - w < n ? WSIZE - w : n;
                memcpy(area + w, s, chunk);
                w += chunk;
                s += chunk;
                n -= chunk;
                if (n > 0) {
                    flush(w);
                    if (output_overflow)
                        return UNSHRINK_INVALID;
                    w = 0;
                }
            }
        }
        if (w == WSIZE) {
            flush(w);
            if (output_overflow)
                return UNSHRINK_INVALID;
            w = 0;
        }

        if (!added && previous != NO_CODE && free_code != NO_CODE) {
            add_string(t, free_code, previous, first);
            free_code = ++free_taken < free_count ? t->free_list[free_taken] : NO_CODE;
        }
        previous = code;
        previous_first = first;
    }

    flush(w);
    return output_overflow ? UNSHRINK_INVALID : UNSHRINK_OK;
}

extern "C" int unshrink(void)
{
    ShrinkTable *t = static_cast<ShrinkTable *>(malloc(sizeof(ShrinkTable)));
    if (t == nullptr)
        return UNSHRINK_NO_MEMORY;
    for (unsigned c = 0; c < BYTE_CODES; c++) {
        t->length[c] = 1;
        t->last[c] = uint8_t(c);
        t->defined[c] = 1;
    }
    memset(t->prefix, 0, sizeof t->prefix);
    for (unsigned c = FIRST_STRING_CODE; c < CODES; c++)
        t->free_list[c - FIRST_STRING_CODE] = uint16_t(c);
    memset(t->defined + BYTE_CODES, 0, CODES - BYTE_CODES);
    int r = unshrink_codes(t);
    free(t);
    return r;
}
