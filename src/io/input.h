// input.h -- the buffered reader of the archive, with its memory source.
//
// Invariant: the bytes from inbuf to inptr + incnt are the file's bytes from
// cur_zipfile_bufstart on.  Reads ask for 2048 bytes, repositioning reads
// aligned blocks, so the buffer holds one aligned block of the file (shorter
// at its end) outside the end-record search.  Behind it a private
// read-ahead serves many blocks per system call.
#ifndef KT_IO_INPUT_H
#define KT_IO_INPUT_H

#include <cstdint>
#include "ktunzip.h"

constexpr int INBUFSIZ = 2048;   // input buffer size, also the read and seek unit
constexpr int INBUF_LOOKAHEAD = 4;  // look-ahead bytes behind it (hold)

extern "C" {

// Positions, the archive's size and a member's sizes are 64-bit inside the
// library (archives over 2 GiB, ZIP64 members over 4 GiB).  The exported
// int variables below keep their types for callers that read them: each
// holds its full value (the *64 variable beside it) cut to INT_MAX when it
// does not fit.  The library itself works on the full values.
KT_EXPORT extern int zipfd;                 // descriptor of the open archive
KT_EXPORT extern int ziplen;                // archive size in bytes, at most INT_MAX
KT_EXPORT extern uint8_t *inbuf;            // 2048 bytes of data + 4 of look-ahead
KT_EXPORT extern uint8_t *hold;             // inbuf + 2048: look-ahead of the end search
KT_EXPORT extern uint8_t *inptr;            // next unread byte of inbuf
KT_EXPORT extern int incnt;                 // bytes left from inptr; 0: next read refills
KT_EXPORT extern int cur_zipfile_bufstart;  // file position of inbuf[0], at most INT_MAX
KT_EXPORT extern int extra_bytes;           // bytes in front of the archive in the file,
                                            // cut to the int range
KT_EXPORT extern int csize;                 // compressed bytes of the member not yet read,
                                            // at most INT_MAX at a time (the rest waits in
                                            // csize_rest); goes negative when read past the end
KT_EXPORT extern int ucsize;                // uncompressed size from the local header,
                                            // at most INT_MAX
KT_EXPORT extern char sig[5];               // the last signature read; sig[4] stays 0
KT_EXPORT extern uint32_t bitbuf;           // bit buffer of FillBitBuffer
KT_EXPORT extern int bits_left;             // valid bits in bitbuf
KT_EXPORT extern uint8_t zipeof;            // 1: the last FillBitBuffer added no byte
KT_EXPORT extern const char *SeekMsg;       // printed with ReportMsg as argument
KT_EXPORT extern const char *ReportMsg;

// Opens zipfn into zipfd (close-on-exec, never 0, 1 or 2): 0, or 1 with a
// message.
KT_EXPORT int open_input_file(void);
// Copies the next n bytes of the archive to dst; returns the count delivered
// (fewer than n at the end of the file).
KT_EXPORT int readbuf(char *dst, unsigned n);
// Next compressed byte of the member into *out (zero-extended): 8, or 0 when
// the member's data (csize) or the file is used up; *out is then unchanged.
KT_EXPORT int ReadByte(uint16_t *out);
// Next byte of the memory source: 8, or 0 at its end.
KT_EXPORT int ReadMemoryByte(uint16_t *out);
// Tops up bitbuf with whole bytes from ReadByte; always 0.
KT_EXPORT int FillBitBuffer(void);

}  // extern "C"

// ---- full-width input state (the exported ints above hold these cut) ----
extern int64_t ziplen64;                // archive size in bytes
extern int64_t cur_zipfile_bufstart64;  // file position of inbuf[0]
extern int64_t extra_bytes64;           // bytes in front of the archive in the file
extern int64_t csize_rest;              // compressed bytes of the member beyond those
                                        // counted in csize: ReadByte moves them into
                                        // csize, INT_MAX at a time, when it runs out
extern "C" {
KT_EXPORT extern uint64_t ucsize64;     // uncompressed size from the local header (exported
                                        // for the command's progress)
}

// INT_MAX for a value above it, INT_MIN below that: what an exported int
// holds of a 64-bit value.
int clamp_int(int64_t v);

// The values in effect.  A full-width variable counts while its exported
// int holds its cut value; a caller that drives the exported operations
// and stores another value in the int (each int is theirs to set) gets that.
int64_t archive_size(void);     // ziplen64, or ziplen
int64_t bufstart(void);         // cur_zipfile_bufstart64, or cur_zipfile_bufstart
uint64_t member_ucsize(void);   // ucsize64, or ucsize (0 when negative)

// Sets the archive size (ziplen64 and ziplen).
void set_archive_size(int64_t size);
// Sets the file position of inbuf[0] (cur_zipfile_bufstart64 and its int).
void set_bufstart(int64_t position);
// Sets extra_bytes64 and extra_bytes.
void set_extra_bytes(int64_t displacement);
// Sets the member's sizes for ReadByte and the decoders: csize and
// csize_rest from compressed, ucsize64 and ucsize from uncompressed.
void set_member_sizes(uint64_t compressed, uint64_t uncompressed);
// Compressed bytes of the member not yet delivered, at full width
// (negative once a decoder read past the end).
int64_t csize_left(void);
// Whether the member's compressed size is not known (set as UINT64_MAX:
// its sizes follow its data in a stream), so that its data ends where its
// decoder ends.
bool member_size_open(void);

// Frees the input buffer and the read-ahead (the library is unloaded);
// the next input_attach allocates them again.
void input_release(void);

// Resets the positions of the run: cur_zipfile_bufstart and extra_bytes 0
// (with their full-width values), and csize_rest.
void input_reset(void);

// Gives the input its buffer (allocated on first use and kept, with the
// look-ahead behind it) and empties it.  False when it cannot be allocated.
bool input_attach(void);

// Resets the bit reader of FillBitBuffer for a new member.
void input_start_member(void);

// The file position of the next byte to read (that of inptr).
int64_t input_position(void);

// Reads n bytes (at most INBUFSIZ) at the file position pos into inbuf,
// which then holds the file from pos on, with inptr at pos.  True when all
// n came.  The end-record search reads the file backwards this way.
bool input_read_at(int64_t pos, int n);

// Puts the first n bytes of inbuf (at most INBUF_LOOKAHEAD) into hold, the
// look-ahead behind the buffer, before the block in front is read into it;
// input_clear_lookahead fills the look-ahead with zeros.
void input_carry_lookahead(int n);
void input_clear_lookahead(void);

// Copies the member's next bytes that the buffer holds to dst, at most max
// of them, as that many ReadByte calls would deliver them (csize falls by
// the count).  Returns the count: 0 when the buffer is used up or the
// member's data (csize) is, and ReadByte must then go on.
uint32_t input_take_held(uint8_t *dst, uint32_t max);

// Stream mode: the archive is read front to back from fd (a pipe, a
// socket, or a file at its current offset), which stays the caller's.
// Positions count from the first byte read; the input steps back at most
// into the block before the one it reads, and never seeks.  Without the
// read-ahead's memory cannot be had: false, and nothing changes.
bool input_open_stream(int fd);
// Leaves stream mode; zipfd is marked closed without closing it.
void input_close_stream(void);
bool input_streaming(void);
// Whether, in stream mode, a read asked for bytes past the stream's end
// since input_clear_stream_end: the data a decoder wanted was cut off.
bool input_stream_end_hit(void);
void input_clear_stream_end(void);

// Closes zipfd when it is open and marks it closed: the driver's way out.
void close_archive(void);

// Closes the archive that an abandoned call (a callback that threw or
// jumped out) left open: every entry point's start and memextract's.  Only
// a descriptor that open_input_file opened and that zipfd still holds is
// closed; one a caller put in zipfd is left alone.
void close_abandoned_archive(void);

// Makes the absolute file position the next byte to read: 0; 3 negative
// (SeekMsg printed); 51 nothing to read there.  The position is 64-bit so
// that a record's offset plus extra_bytes, or a position plus a field
// length, is passed without overflow; beyond the end of the data the input
// stands at the end of the file.
int reposition_input(int64_t position);

// Reads the next four bytes into sig, zeroing it first so that a short read
// never leaves an older signature's bytes behind.  Returns readbuf's count.
int read_signature(void);

// Points the memory source (used while mem_mode is set) at n bytes.
void set_memory_source(const uint8_t *bytes, uint32_t n);

// The memory source's bytes not yet delivered: *bytes the next one, *n how
// many.  For decoders that read several bytes at once; what they take they
// pass to consume_memory_source, so that the source then stands where
// ReadMemoryByte would have left it.
void memory_source_view(const uint8_t **bytes, uint32_t *n);
// Marks the next n bytes of the memory source as delivered (at most the
// count of the view).
void consume_memory_source(uint32_t n);

// ---- the member's bytes at hand, for decoders that take several at once ----
// The compressed bytes that ReadByte would deliver next and that are at
// hand without a system call, contiguous from *bytes: the member's data
// (no further than csize) in inbuf and in the read-ahead behind it, or in
// memory mode the memory source's.  Returns their count.
uint32_t input_at_hand(const uint8_t **bytes);
// Delivers the next n of them (at most the count at hand): the input then
// stands where n calls of ReadByte would have left it (bytebuf aside, which
// the caller sets).
void input_take(uint32_t n);

// ---- decryption of the member's data (io/decrypt.h has the ciphers) ----
// From input_start_decryption on, the member's next n bytes run through
// cipher_decrypt as they come into inbuf (those it holds already at once),
// so that ReadByte, input_take_held and input_at_hand deliver plaintext;
// meanwhile input_at_hand shows no more than inbuf holds.  The bytes after
// them (a trailing code, a descriptor, the next header) stay as read.
void input_start_decryption(int64_t n);
// Ends it: the raw bytes of the block in inbuf are put back, so that a
// later look at that block sees the archive as it is.
void input_end_decryption(void);
// Makes the next n bytes from the input position the member's data that
// ReadByte delivers (csize and csize_rest), whatever was left before.
void input_limit_member(int64_t n);

#endif
