// output.h -- the output sink: window, output buffer, text conversion,
// progress reports, the write-error dialogue, and the memory sink.
//
// Invariant: whoever adds bytes to the buffer calls FlushOutput as soon as
// outcnt reaches 2048, so it never holds more than 2048 bytes of data.
#ifndef KT_IO_OUTPUT_H
#define KT_IO_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include "ktunzip.h"

constexpr unsigned OUTBUFSIZ = 2048;  // output buffer: bytes per write
constexpr unsigned WSIZE = 32768;     // the decoders' window
constexpr unsigned AREA_SIZE = 32776; // bytes allocated for it

extern "C" {

KT_EXPORT extern uint8_t *outbuf;    // 2049 bytes: 2048 of data, 1 for CR LF conversion
KT_EXPORT extern uint8_t *outout;    // where writes take their bytes from (outbuf)
KT_EXPORT extern uint8_t *outptr;    // next free byte of outbuf
KT_EXPORT extern uint32_t outcnt;    // bytes in outbuf, 0 to 2048
KT_EXPORT extern uint32_t outpos;    // bytes of the member passed on so far, at most
                                     // UINT32_MAX (outpos64 holds them whole)
KT_EXPORT extern int outfd;          // descriptor of the output file; -1 none open
KT_EXPORT extern int disk_full;      // 0 ok; 1 write failed, go on; 2 write failed, stop
KT_EXPORT extern int CR_flag;        // previous buffer ended with a held-back CR
KT_EXPORT extern uint8_t area[32776];  // the decoders' window, positions 0 to 32767

// 0 created and open in outfd; 101 cannot create; 102 old copy not deleted.
// A file made by create_output_early for this member is taken as it is.
KT_EXPORT int create_output_file(void);
// Makes the member's file at filename exclusively, before its unpacking
// begins (where the name is most likely new, the creation itself answers
// whether something stands there): 0 made, open in outfd, and taken by the
// member's create_output_file; -1 nothing made (errno says why: EEXIST
// when the name exists).  Between the two, an interrupt removes it.
int create_output_early(void);
// Closes and deletes a file made early that no create_output_file took.
void discard_early_output(void);
// Empties the output buffer: 0; 507 dropped after an earlier failure; 508 the
// write failed now; in memory mode FlushMemory's result.  The progress
// callback gets the output's offset cut to INT_MAX (-1 when the output
// cannot be positioned, such as a pipe).
KT_EXPORT int FlushOutput(void);
// Moves the first n bytes of area into the output buffer, flushing as it fills.
KT_EXPORT void flush(unsigned n);
// Memory sink: 0, or 506 when the buffer does not fit.
KT_EXPORT int FlushMemory(void);
// Closes and deletes the file being created for the current member (one
// being appended to is only closed); safe inside a signal handler.
KT_EXPORT void remove_unfinished_output(void);

}  // extern "C"

// ---- where the member is made ----
// Name mapping resolves the folder of each member's path from a
// descriptor of the extraction folder and records it here: the file, link
// or folder is then made, queried and removed relative to that descriptor
// (openat, fstatat, unlinkat, symlinkat), under the last component of the
// path.  The descriptor stays name mapping's: it closes it.
// Records dirfd, the folder of filename's path, whose last component
// starts leaf_offset bytes into filename; valid while filename holds that
// path.
void output_set_place(int dirfd, size_t leaf_offset);
// Forgets the record (its descriptor is about to be closed).
void output_forget_place(void);
// The folder to make filename in and, in *leaf, the name to make there:
// the recorded folder while filename is the path mapped, else AT_FDCWD
// and filename itself (a caller driving the steps with a path of its own).
int output_place(const char **leaf);

// Resets the text conversion's carry between buffers (CR_flag).
void output_reset(void);

// Gives the sink its output buffer (allocated on first use and kept) and
// points outout at it.  False when it cannot be allocated.
bool output_attach(void);

// Frees the output buffer and the batch of whole buffers (the library is
// unloaded); output_attach allocates the buffer again.
void output_release(void);

// Starts a member's output: the buffer empty, nothing passed on yet
// (outpos and outpos64 0).
void output_start_member(void);

// Closes outfd when it is open (the member's file, or the duplicate of
// standard output) and marks it closed.
void close_output(void);

// Makes fd, a descriptor the library opened for the member (or -1), outfd,
// and remembers it as its own to close.  Returns fd.
int output_own(int fd);

// Puts back what a call abandoned halfway (a callback that threw or jumped
// out) left of the sink: closes the member's descriptor that the sink opened
// (one a caller put in outfd is left alone), ends the link member and the
// bound.
// Every entry point and memextract start with it.
void output_recover(void);

// Bytes of the current member passed on so far, dropped ones included, at
// full width; outpos holds them cut to UINT32_MAX.  Exported with outpos.
extern "C" {
KT_EXPORT extern uint64_t outpos64;
}

// Set by member unpacking while a link member is unpacked: the sink then
// computes the CRC and writes nothing, as when testing...
extern int unpacking_link;
// ... and what it produces is kept as the link's target: at most
// LINK_TARGET_MAX bytes (the longest path the system takes, less its
// zero), link_target_cut telling that there were more.
constexpr uint32_t LINK_TARGET_MAX = 4095;
extern uint8_t link_target[LINK_TARGET_MAX + 1];  // the bytes, then a zero
extern uint32_t link_target_length;
extern int link_target_cut;

// ---- bound on a member's output ----
// An archive can lie about a member's size, and its data can decode to far
// more than the central directory declares.  While member unpacking bounds
// the output, flush passes on no byte beyond output_limit decoded bytes of
// the member (counted before text conversion, dropped bytes included) and
// sets output_overflow instead.  The decoders stop at the next flush that
// finds it set; member unpacking then fails the member as invalid data.
extern int output_bounded;      // 1 while member unpacking bounds the output
extern uint64_t output_limit;   // decoded bytes the member may produce
extern int output_overflow;     // 1: the member produced more; the rest was dropped

// Starts bounding the current member's output at limit decoded bytes and
// clears output_overflow.  Member unpacking calls it after resetting the
// buffer for the member, and output_unbound (which clears both) on every
// way out.
void output_bound(uint64_t limit);
void output_unbound(void);
// Bytes the current member may still add to the output buffer: what is
// left of output_limit, or UINT64_MAX while the output is not bounded.
uint64_t output_room(void);
// Decoded bytes of the current member so far: those passed on (dropped
// ones included) and those in the buffer.
uint64_t output_made(void);

// 1 when passing on a full window now could run code outside the library:
// the flush would write, so a progress callback or, after a failed write,
// the write-error question could follow.  0 when it only checksums, copies
// into memory or drops.  The decoders' fast loops leave such flushes to
// their byte paths, which reach them with every exported value exact.
int output_flush_observable(void);

// flush(n) with the window's bytes taken from `bytes` instead of area: for
// a decoder that keeps the window's contents elsewhere while nobody looks,
// and for stored data read from a stream up to its descriptor.
void output_window(const uint8_t *bytes, unsigned n);

// Without a progress callback, whole buffers of a member are written many
// at a time.  Member unpacking calls output_drain right after the decoder:
// it writes what is gathered and the partly filled last buffer with it (the
// flush that passes that buffer on then writes nothing more).  0, or 508
// after a failed write (the question was asked, disk_full tells the answer).
int output_drain(void);

// Points the memory sink (used while mem_mode is set) at size bytes.
void set_memory_sink(uint8_t *buffer, uint32_t size);

#endif
