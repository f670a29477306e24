// input.cpp -- the buffered reader of the archive, with its memory source.
//
// Every byte taken from the archive passes through inbuf, 2048 bytes read
// with one system call at a time.  The bytes from inbuf to inptr + incnt are
// the file's bytes from cur_zipfile_bufstart on; reads always ask for a whole
// block and repositioning reads aligned blocks, so the buffer holds one
// aligned block (shorter only at the end of the file), except while the
// end-record search reads a short tail or a small file whole.
#include "io/input.h"

#include <cassert>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "api/run_state.h"

// ---- input state ----
int zipfd = -1;                // descriptor of the open archive
int ziplen = 0;                // archive size in bytes, from KtUnzip's status query
uint8_t *inbuf = nullptr;      // 2048 bytes of data + 4 of look-ahead; kept across calls
uint8_t *hold = nullptr;       // inbuf + 2048: look-ahead of the end-record search
uint8_t *inptr = nullptr;      // next unread byte of inbuf
int incnt = 0;                 // bytes left from inptr; 0: the next read refills
int cur_zipfile_bufstart = 0;  // file position of inbuf[0]
int extra_bytes = 0;           // bytes in front of the archive (set by the driver)
int csize = 0;                 // compressed bytes of the member not yet delivered
int ucsize = 0;                // uncompressed size from the local header
char sig[5] = {0, 0, 0, 0, 0}; // the last signature read; sig[4] stays 0

// ---- bit reader of FillBitBuffer ----
uint32_t bitbuf = 0;    // bits not yet consumed, next bit in bit 0
int bits_left = 0;      // valid bits in bitbuf
uint8_t zipeof = 0;     // 1: the last FillBitBuffer call added no byte

// The system's own texts, kept word for word (the report's advice included).
const char *SeekMsg = "error:  attempt to seek before beginning of zipfile\n%s";
const char *ReportMsg =
    "  (please check that you have transferred or created the zipfile in the\n"
    "  appropriate BINARY mode and that you have compiled unzip properly)\n";

// ---- memory source (memextract only; used while mem_mode is set) ----
static const uint8_t *mem_bytes = nullptr;  // the input block
static uint32_t mem_count = 0;              // its size in bytes
static uint32_t mem_pos = 0;                // next byte to deliver

void input_reset(void)
{
    cur_zipfile_bufstart = 0;
    extra_bytes = 0;
}

bool input_attach(void)
{
    if (!inbuf)
        inbuf = static_cast<uint8_t *>(malloc(INBUFSIZ + INBUF_LOOKAHEAD));
    if (!inbuf)
        return false;
    hold = inbuf + INBUFSIZ;
    input_clear_lookahead();
    inptr = inbuf;
    incnt = 0;
    return true;
}

void input_start_member(void)
{
    bits_left = 0;
    bitbuf = 0;
    zipeof = 0;
}

int64_t input_position(void)
{
    return (int64_t)cur_zipfile_bufstart + (inptr - inbuf);
}

// The file offset is set for every read: the search goes backwards.
bool input_read_at(int pos, int n)
{
    assert(n <= INBUFSIZ && "one buffer at a time");
    cur_zipfile_bufstart = pos;
    if (lseek(zipfd, pos, SEEK_SET) < 0)
        return false;
    ssize_t got = read(zipfd, inbuf, (size_t)n);
    incnt = got > 0 ? (int)got : 0;
    inptr = inbuf;
    return got == n;
}

void input_carry_lookahead(int n)
{
    assert(n <= INBUF_LOOKAHEAD && "the look-ahead holds 4 bytes");
    memcpy(hold, inbuf, (size_t)n);
}

void input_clear_lookahead(void)
{
    memset(hold, 0, INBUF_LOOKAHEAD);
}

// A descriptor of 0 counts as a failure too: it would be standard input,
// which the dialogue reads.  Such a descriptor is closed again, since
// nobody else would close it.
int open_input_file(void)
{
    zipfd = open(zipfn, O_RDONLY);
    if (zipfd < 1) {
        if (zipfd == 0)
            close(zipfd);
        zipfd = -1;
        fprintf(stderr, "error:  can't open zipfile [ %s ]\n", zipfn);
        return 1;
    }
    return 0;
}

// Reads the next block sequentially.  Returns the count read (0 or less at
// the end of the file or on an error, with the buffer state unchanged).
static int refill(void)
{
    // Positions are ints: a file read on past them ends there.
    if (cur_zipfile_bufstart > INT_MAX - 2 * INBUFSIZ)
        return 0;
    ssize_t n = read(zipfd, inbuf, INBUFSIZ);
    if (n <= 0)
        return 0;
    incnt = (int)n;
    cur_zipfile_bufstart += INBUFSIZ;
    inptr = inbuf;
    return incnt;
}

// A short count means the file ended; the caller sees how much came.
int readbuf(char *dst, unsigned n)
{
    unsigned wanted = n;  // bytes still to deliver
    while (wanted > 0) {
        if (incnt <= 0 && refill() <= 0)
            return (int)(n - wanted);
        unsigned take = wanted < (unsigned)incnt ? wanted : (unsigned)incnt;
        memcpy(dst, inptr, take);
        dst += take;
        inptr += take;
        incnt -= (int)take;
        wanted -= take;
    }
    return (int)n;
}

int read_signature(void)
{
    memset(sig, 0, sizeof sig);
    return readbuf(sig, 4);
}

// csize keeps falling past the member's end: explode tells by its sign
// whether a decoder asked for more than the member holds.
int ReadByte(uint16_t *out)
{
    if (mem_mode)
        return ReadMemoryByte(out);
    if (csize <= 0) {
        // Past the end it keeps falling, but stops at the bottom of the int
        // range: a local header can claim a size of -2^31.
        if (csize > INT_MIN)
            csize--;
        return 0;
    }
    csize--;
    if (incnt <= 0 && refill() <= 0)
        return 0;
    *out = *inptr++;
    --incnt;
    return 8;
}

uint32_t input_take_held(uint8_t *dst, uint32_t max)
{
    if (incnt <= 0 || csize <= 0)
        return 0;
    uint32_t n = max;  // bytes to copy
    if ((uint32_t)incnt < n)
        n = (uint32_t)incnt;
    if ((uint32_t)csize < n)
        n = (uint32_t)csize;
    memcpy(dst, inptr, n);
    inptr += n;
    incnt -= (int)n;
    csize -= (int)n;
    return n;
}

int ReadMemoryByte(uint16_t *out)
{
    if (mem_pos >= mem_count)
        return 0;
    *out = mem_bytes[mem_pos++];
    return 8;
}

int FillBitBuffer(void)
{
    uint16_t byte = 0;  // the byte ReadByte delivers
    zipeof = 1;
    while (bits_left < 25 && ReadByte(&byte) == 8) {
        bitbuf |= (uint32_t)byte << bits_left;
        bits_left += 8;
        zipeof = 0;
    }
    return 0;
}

// The block held is found without a system call.  When that block is the
// short last one and the position lies beyond its bytes (only a damaged
// archive points there), the input stands at the end of the data read: the
// file offset is already there, so every later read finds the end of the
// file and no byte outside the data read is ever delivered.
int reposition_input(int64_t position)
{
    if (position < 0) {
        fprintf(stderr, SeekMsg, ReportMsg);
        return 3;
    }
    int64_t block_start = position - position % INBUFSIZ;  // aligned block of position
    int offset = (int)(position % INBUFSIZ);               // position within that block
    int held = (inptr && inbuf) ? (int)(inptr - inbuf) + incnt : 0;  // bytes in inbuf

    if (block_start == cur_zipfile_bufstart && held > 0) {
        if (offset > held)
            offset = held;
        inptr = inbuf + offset;
        incnt = held - offset;
        return 0;
    }
    // A block the int positions of the input state cannot express lies
    // beyond any archive this reader handles: nothing can be read there.
    if (block_start > INT_MAX - INBUFSIZ)
        return 51;
    off_t at = lseek(zipfd, (off_t)block_start, SEEK_SET);
    if (at < 0)
        return 51;
    cur_zipfile_bufstart = (int)at;
    ssize_t n = read(zipfd, inbuf, INBUFSIZ);
    if (n <= 0) {
        // Nothing held now: a later read continues at this block's end.
        inptr = inbuf;
        incnt = 0;
        return 51;
    }
    incnt = (int)n;
    if (offset > incnt)
        offset = incnt;
    inptr = inbuf + offset;
    incnt -= offset;
    return 0;
}

void set_memory_source(const uint8_t *bytes, uint32_t n)
{
    mem_bytes = bytes;
    mem_count = n;
    mem_pos = 0;
}

void memory_source_view(const uint8_t **bytes, uint32_t *n)
{
    *bytes = mem_bytes + mem_pos;
    *n = mem_count - mem_pos;
}

void consume_memory_source(uint32_t n)
{
    assert(n <= mem_count - mem_pos && "a decoder gives back more than it was shown");
    mem_pos += n;
}
