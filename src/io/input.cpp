// input.cpp -- the buffered reader of the archive, with its memory source.
//
// Every byte taken from the archive passes through inbuf, 2048 bytes at a
// time.  The bytes from inbuf to inptr + incnt are the file's bytes from
// cur_zipfile_bufstart on; reads always ask for a whole block and
// repositioning reads aligned blocks, so the buffer holds one aligned block
// (shorter only at the end of the file), except while the end-record search
// reads a short tail or a small file whole.
//
// The blocks come from a private read-ahead of the file (see below), so that
// one system call serves many of them; inbuf, inptr, incnt and
// cur_zipfile_bufstart always hold what reads of 2048 bytes would have left.
#include "io/input.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/run_state.h"
#include "io/file_descriptors.h"
#include "io/decrypt.h"
#include "io/messages.h"
#include "io/platform.h"

// Archive positions are int64_t; off_t holds them whole (the build asks for
// 64-bit file offsets on 32-bit systems), so every conversion to off_t
// below keeps the value.
static_assert(sizeof(off_t) == sizeof(int64_t), "64-bit file offsets (_FILE_OFFSET_BITS=64)");

// ---- input state ----
int zipfd = -1;                // descriptor of the open archive
int ziplen = 0;                // archive size in bytes, from KtUnzip's status query, cut
uint8_t *inbuf = nullptr;      // 2048 bytes of data + 4 of look-ahead; kept across calls
uint8_t *hold = nullptr;       // inbuf + 2048: look-ahead of the end-record search
uint8_t *inptr = nullptr;      // next unread byte of inbuf
int incnt = 0;                 // bytes left from inptr; 0: the next read refills
int cur_zipfile_bufstart = 0;  // file position of inbuf[0], cut
int extra_bytes = 0;           // bytes in front of the archive (set by the driver), cut
int csize = 0;                 // compressed bytes of the member not yet delivered
int ucsize = 0;                // uncompressed size from the local header, cut
char sig[5] = {0, 0, 0, 0, 0}; // the last signature read; sig[4] stays 0

// ---- full-width input state ----
int64_t ziplen64 = 0;                // archive size in bytes
int64_t cur_zipfile_bufstart64 = 0;  // file position of inbuf[0]
int64_t extra_bytes64 = 0;           // bytes in front of the archive
int64_t csize_rest = 0;              // compressed bytes beyond those in csize
uint64_t ucsize64 = 0;               // uncompressed size from the local header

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

int clamp_int(int64_t v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

int64_t archive_size(void)
{
    return ziplen == clamp_int(ziplen64) ? ziplen64 : ziplen;
}

int64_t bufstart(void)
{
    return cur_zipfile_bufstart == clamp_int(cur_zipfile_bufstart64) ? cur_zipfile_bufstart64
                                                                      : cur_zipfile_bufstart;
}

uint64_t member_ucsize(void)
{
    int cut = ucsize64 > (uint64_t)INT_MAX ? INT_MAX : (int)ucsize64;  // what ucsize holds of it
    if (ucsize == cut)
        return ucsize64;
    return ucsize > 0 ? (uint64_t)ucsize : 0;
}

void set_archive_size(int64_t size)
{
    ziplen64 = size;
    ziplen = clamp_int(size);
}

void set_bufstart(int64_t position)
{
    cur_zipfile_bufstart64 = position;
    cur_zipfile_bufstart = clamp_int(position);
}

void set_extra_bytes(int64_t displacement)
{
    extra_bytes64 = displacement;
    extra_bytes = clamp_int(displacement);
}

// A member of more than INT_MAX compressed bytes is counted in pieces: csize
// holds the first INT_MAX, csize_rest the others.
void set_member_sizes(uint64_t compressed, uint64_t uncompressed)
{
    uint64_t first = compressed < (uint64_t)INT_MAX ? compressed : (uint64_t)INT_MAX;
    csize = (int)first;
    csize_rest = (int64_t)(compressed - first > (uint64_t)INT64_MAX ? (uint64_t)INT64_MAX
                                                                     : compressed - first);
    ucsize64 = uncompressed;
    ucsize = uncompressed > (uint64_t)INT_MAX ? INT_MAX : (int)uncompressed;
}

bool member_size_open(void)
{
    return csize_rest == (int64_t)INT64_MAX;
}

int64_t csize_left(void)
{
    return (int64_t)csize + csize_rest;
}

void input_reset(void)
{
    set_bufstart(0);
    set_extra_bytes(0);
    csize_rest = 0;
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
    return bufstart() + (inptr - inbuf);
}

// The file offset is set for every read: the search goes backwards.
bool input_read_at(int64_t pos, int n)
{
    assert(n <= INBUFSIZ && "one buffer at a time");
    set_bufstart(pos);
    if (lseek(zipfd, (off_t)pos, SEEK_SET) < 0)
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

// ---- read-ahead ----
// The file's bytes from ahead_start on, read with one system call (pread,
// which leaves the descriptor's offset alone) for many blocks of inbuf.  A
// block read of the input takes its bytes from here when they are held,
// and the fast decoders read the member's data straight from here (see
// input_at_hand), the exported state following them.
//
// The next block a sequential read of 2048 bytes would get starts at
// cur_zipfile_bufstart + the bytes held in inbuf (that is where such a read
// leaves the descriptor's offset, also after the end-record search's short
// reads), so the read-ahead needs no offset of its own.
//
// zipfd is exported and a caller may put another file under it between two
// calls (or in a callback): the bytes held count only for the descriptor
// and the file (device, inode, size, modification time) they were read
// from, checked again at every repositioning; opening an archive drops them.
constexpr int AHEAD_SIZE = 128 * 1024;   // bytes read at once, a multiple of INBUFSIZ
static_assert(AHEAD_SIZE % INBUFSIZ == 0, "blocks of inbuf tile the read-ahead");

static uint8_t *ahead = nullptr;   // AHEAD_SIZE bytes, allocated on first use and kept
static int64_t ahead_start = 0;    // file position of ahead[0]
static int ahead_len = 0;          // bytes held; 0: nothing (the read-ahead is dropped)
static bool ahead_eof = false;     // the file ends at ahead_start + ahead_len
static int ahead_fd = -1;          // the descriptor they were read from
static struct stat ahead_file;     // and that file's identity then

// ---- stream mode (a pipe, a socket, any descriptor read front to back) ----
// The read-ahead then is a window sliding over the stream: positions count
// from the stream's first byte, every byte is read once with read(2), and
// the window keeps the block before the one being read, so that the input
// can step back a little (a decoder's look-ahead, a descriptor looked at
// and put back).  A position behind the window cannot be read again; one
// beyond it is reached by reading on.  Nothing is ever positioned with a
// seek, and the memory held stays AHEAD_SIZE.
static bool stream_mode = false;    // the input is a stream (input_open_stream)
static bool stream_end_hit = false; // a read asked for bytes past the stream's end

static void ahead_drop(void)
{
    ahead_len = 0;
    ahead_eof = false;
    ahead_fd = -1;
}

static bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           stat_mtime(a).tv_sec == stat_mtime(b).tv_sec &&
           stat_mtime(a).tv_nsec == stat_mtime(b).tv_nsec;
}

// True when the bytes held still are the file under zipfd; `verify` asks the
// system (a repositioning), otherwise the descriptor's number must match.
// A stream's bytes are what was read from it: nothing to ask.
static bool ahead_valid(bool verify)
{
    if (ahead_len == 0 || ahead_fd != zipfd)
        return false;
    if (stream_mode)
        return true;
    if (verify) {
        struct stat now;
        if (fstat(zipfd, &now) != 0 || !same_file(now, ahead_file)) {
            ahead_drop();
            return false;
        }
    }
    return true;
}

// Reads the file from position on into the read-ahead: false when the
// descriptor cannot be read at a position (then nothing is held).
static bool ahead_fill(int64_t position)
{
    ahead_drop();
    if (ahead == nullptr) {
        ahead = static_cast<uint8_t *>(malloc(AHEAD_SIZE));
        if (ahead == nullptr)
            return false;
    }
    if (fstat(zipfd, &ahead_file) != 0)
        return false;
    int got = 0;
    for (;;) {
        ssize_t n = pread(zipfd, ahead + got, static_cast<size_t>(AHEAD_SIZE - got),
                          static_cast<off_t>(position + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && got == 0)
            return false;
        if (n <= 0) {
            ahead_eof = true;
            break;
        }
        got += static_cast<int>(n);
        if (got == AHEAD_SIZE)
            break;
    }
    ahead_start = position;
    ahead_len = got;
    ahead_fd = zipfd;
    return true;
}

// Makes the stream's window hold position and the block after it (or the
// stream up to its end).  False when position lies behind the window.
static bool stream_fill(int64_t position)
{
    if (position < ahead_start)
        return false;
    for (;;) {
        int64_t end = ahead_start + ahead_len;  // stream position after the bytes held
        if (ahead_eof || position + INBUFSIZ <= end)
            return true;
        if (AHEAD_SIZE - ahead_len < INBUFSIZ) {
            // Only the block before position's block is wanted again.
            int64_t keep = position - position % INBUFSIZ - INBUFSIZ;  // first byte kept
            if (keep > end)
                keep = end;   // a skip forward: nothing held is wanted
            if (keep > ahead_start) {
                int drop = static_cast<int>(keep - ahead_start);
                memmove(ahead, ahead + drop, static_cast<size_t>(ahead_len - drop));
                ahead_len -= drop;
                ahead_start = keep;
            }
        }
        ssize_t n = read(zipfd, ahead + ahead_len, static_cast<size_t>(AHEAD_SIZE - ahead_len));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ahead_eof = true;   // a read error ends the stream as its end does
            return true;
        }
        ahead_len += static_cast<int>(n);
    }
}

// A stream's block at position, as read_block gives it: the count, 0 at
// the stream's end, -1 for a position behind the window.
static int stream_block(int64_t position)
{
    if (!stream_fill(position))
        return -1;
    int64_t from = position - ahead_start;  // offset of the block in the window
    if (from >= ahead_len) {
        stream_end_hit = true;
        return 0;
    }
    int n = static_cast<int>(ahead_len - from < INBUFSIZ ? ahead_len - from : INBUFSIZ);
    memcpy(inbuf, ahead + from, static_cast<size_t>(n));
    return n;
}

// What read(zipfd, inbuf, INBUFSIZ) would deliver at position: the count
// (0 or less at the end of the file or on an error).  From the read-ahead
// when it holds the block, refilling it from there otherwise; a descriptor
// that cannot be read at a position (a pipe) is read as it stands.
static int read_block(int64_t position, bool verify)
{
    if (stream_mode)
        return stream_block(position);
    bool held = ahead_valid(verify) && position >= ahead_start &&
                (position + INBUFSIZ <= ahead_start + ahead_len ||
                 (ahead_eof && position <= ahead_start + ahead_len));
    if (!held && !ahead_fill(position)) {
        ahead_drop();
        return static_cast<int>(read(zipfd, inbuf, INBUFSIZ));
    }
    int64_t from = position - ahead_start;   // offset of the block in the read-ahead
    int n = static_cast<int>(ahead_len - from < INBUFSIZ ? ahead_len - from : INBUFSIZ);
    memcpy(inbuf, ahead + from, static_cast<size_t>(n));
    return n;
}

// The position a sequential read of the descriptor would read from.
static int64_t next_block_position(void)
{
    int held = (inptr && inbuf) ? static_cast<int>(inptr - inbuf) + incnt : 0;
    return bufstart() + held;
}

// The archive's descriptor is close-on-exec and above 2 (file_descriptors.h): a
// host run with standard input closed would otherwise get 0 for it, and
// its bytes would be read as answers.
// The descriptor open_input_file opened and nobody has closed yet; -1 none.
// zipfd is exported and a caller driving the steps may set it to a
// descriptor of its own (0 was once the usual "none"), so only this one is
// ever closed on behalf of an abandoned call.
static int opened_zipfd = -1;

int open_input_file(void)
{
    ahead_drop();
    zipfd = keep_off_standard(open(zipfn, O_RDONLY | O_CLOEXEC));
    if (zipfd < 0) {
        say(MSG_ERR, KT_MSG_ERROR, "error:  can't open zipfile [ %s ]\n", zipfn);
        return 1;
    }
    opened_zipfd = zipfd;
    return 0;
}

bool input_open_stream(int fd)
{
    ahead_drop();
    if (ahead == nullptr)
        ahead = static_cast<uint8_t *>(malloc(AHEAD_SIZE));
    if (ahead == nullptr)
        return false;
    zipfd = fd;
    opened_zipfd = -1;   // the caller's: never closed here
    stream_mode = true;
    stream_end_hit = false;
    ahead_start = 0;
    ahead_fd = fd;
    set_bufstart(0);
    inptr = inbuf;
    incnt = 0;
    return true;
}

void input_close_stream(void)
{
    stream_mode = false;
    ahead_drop();
    zipfd = -1;
}

bool input_streaming(void)
{
    return stream_mode;
}

bool input_stream_end_hit(void)
{
    return stream_mode && stream_end_hit;
}

void input_clear_stream_end(void)
{
    stream_end_hit = false;
}

void close_archive(void)
{
    if (zipfd >= 0) {
        close(zipfd);
        zipfd = -1;
    }
    opened_zipfd = -1;
}

void close_abandoned_archive(void)
{
    if (opened_zipfd >= 0 && zipfd == opened_zipfd)
        close_archive();
    opened_zipfd = -1;
}

void input_release(void)
{
    ahead_drop();
    free(ahead);
    ahead = nullptr;
    free(inbuf);
    inbuf = hold = inptr = nullptr;
    incnt = 0;
}

// ---- decryption ----
// The member's bytes are decrypted in inbuf itself, block by block as the
// refills bring them, so that every way of reading the member sees
// plaintext.  The raw bytes of the range decrypted in the block held are
// kept aside and put back at the end.
static bool decrypting = false;      // a member's data is being decrypted
static int64_t decrypt_left = 0;     // bytes of it still to come into inbuf
static uint8_t raw_copy[INBUFSIZ];   // the raw bytes of the range decrypted in inbuf
static int raw_from = 0;             // that range's offset in inbuf
static int raw_count = 0;            // and its length; 0: nothing to put back
static int64_t raw_block = -1;       // the file position of the block it lies in

// Decrypts the member's bytes among the n at inbuf + from.
static void decrypt_held(int from, int n)
{
    int take = decrypt_left < n ? static_cast<int>(decrypt_left) : n;  // the member's bytes
    if (take <= 0)
        return;
    memcpy(raw_copy, inbuf + from, static_cast<size_t>(take));
    raw_from = from;
    raw_count = take;
    raw_block = bufstart();
    cipher_decrypt(inbuf + from, static_cast<size_t>(take));
    decrypt_left -= take;
}

void input_start_decryption(int64_t n)
{
    decrypting = true;
    decrypt_left = n;
    raw_count = 0;
    if (incnt > 0)
        decrypt_held(static_cast<int>(inptr - inbuf), incnt);
}

void input_end_decryption(void)
{
    if (raw_count > 0 && raw_block == bufstart())
        memcpy(inbuf + raw_from, raw_copy, static_cast<size_t>(raw_count));
    wipe(raw_copy, sizeof raw_copy);
    raw_count = 0;
    decrypting = false;
    decrypt_left = 0;
}

void input_limit_member(int64_t n)
{
    if (n < 0)
        n = 0;
    int64_t first = n < INT_MAX ? n : INT_MAX;
    csize = static_cast<int>(first);
    csize_rest = n - first;
}

// Reads the next block sequentially.  Returns the count read (0 or less at
// the end of the file or on an error, with the buffer state unchanged).
static int refill(void)
{
    int n = read_block(next_block_position(), false);
    if (n <= 0)
        return 0;
    incnt = n;
    set_bufstart(bufstart() + INBUFSIZ);
    inptr = inbuf;
    if (decrypting)
        decrypt_held(0, n);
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
        if (csize == 0 && csize_rest > 0) {
            // The next piece of a member over 2 GiB.
            int64_t piece = csize_rest < INT_MAX ? csize_rest : INT_MAX;
            csize = (int)piece;
            csize_rest -= piece;
        } else {
            // Past the end it keeps falling, but stops at the bottom of the
            // int range: a local header can claim a size of -2^31.
            if (csize > INT_MIN)
                csize--;
            return 0;
        }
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
        say(MSG_ERR, KT_MSG_ERROR, SeekMsg, ReportMsg);
        return 3;
    }
    int64_t block_start = position - position % INBUFSIZ;  // aligned block of position
    int offset = (int)(position % INBUFSIZ);               // position within that block
    int held = (inptr && inbuf) ? (int)(inptr - inbuf) + incnt : 0;  // bytes in inbuf

    if (block_start == bufstart() && held > 0) {
        if (offset > held)
            offset = held;
        inptr = inbuf + offset;
        incnt = held - offset;
        return 0;
    }
    // The read-ahead stands in for the seek and the read when it holds the
    // block; a descriptor that cannot be positioned fails here as before.
    // A stream is never positioned: its window is read on.
    if (!stream_mode && !(ahead_valid(true) && block_start >= ahead_start &&
          block_start < ahead_start + ahead_len)) {
        off_t at = lseek(zipfd, (off_t)block_start, SEEK_SET);
        if (at < 0)
            return 51;
        block_start = at;
    }
    set_bufstart(block_start);
    int n = read_block(block_start, false);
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

// The bytes after the block in inbuf follow it in the read-ahead when that
// block is a whole one taken from there: a sequential read then goes on
// right behind it.  The block's unread bytes are compared with the
// read-ahead's, so a buffer filled some other way is never passed over.
uint32_t input_at_hand(const uint8_t **bytes)
{
    if (mem_mode) {
        uint32_t n;
        memory_source_view(bytes, &n);
        return n;
    }
    *bytes = inptr;
    if (csize <= 0 || incnt <= 0)
        return 0;
    uint32_t n = static_cast<uint32_t>(incnt < csize ? incnt : csize);   // in inbuf
    const int offset = static_cast<int>(inptr - inbuf);   // of the next byte in inbuf
    const int64_t position = bufstart() + offset;
    // The read-ahead holds the member's bytes raw.
    if (decrypting || n == static_cast<uint32_t>(csize) || offset + incnt != INBUFSIZ ||
        !ahead_valid(false) || position < ahead_start ||
        position + incnt > ahead_start + ahead_len ||
        memcmp(ahead + (position - ahead_start), inptr, static_cast<size_t>(incnt)) != 0)
        return n;
    int64_t end = ahead_start + ahead_len;
    if (end - position > csize)
        end = position + csize;
    *bytes = ahead + (position - ahead_start);
    return end > position ? static_cast<uint32_t>(end - position) : 0;
}

// Beyond the block in inbuf, the block holding the last byte taken is copied
// into inbuf from the read-ahead, as the refills of ReadByte would have read
// it: cur_zipfile_bufstart 2048 higher per block, and a position at a
// block's end left for the next refill.
void input_take(uint32_t n)
{
    if (mem_mode) {
        consume_memory_source(n);
        return;
    }
    csize -= static_cast<int>(n);
    const int64_t offset = (inptr - inbuf) + static_cast<int64_t>(n);   // from inbuf[0]
    if (offset <= static_cast<int64_t>(inptr - inbuf) + incnt) {
        inptr += n;
        incnt -= static_cast<int>(n);
        return;
    }
    const int64_t blocks = (offset - 1) / INBUFSIZ;   // whole blocks passed
    set_bufstart(bufstart() + blocks * INBUFSIZ);
    const int64_t from = bufstart() - ahead_start;   // the block in the read-ahead
    assert(ahead_valid(false) && from >= 0 && from < ahead_len &&
           "input_at_hand showed only bytes of the read-ahead");
    const int held = ahead_len - from < INBUFSIZ ? static_cast<int>(ahead_len - from) : INBUFSIZ;
    memcpy(inbuf, ahead + from, static_cast<size_t>(held));
    const int at = static_cast<int>(offset - blocks * INBUFSIZ);   // next byte in the block
    inptr = inbuf + at;
    incnt = held - at;
}
