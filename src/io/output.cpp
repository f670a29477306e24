// output.cpp -- the output sink: the decoders' window, the output buffer,
// text conversion, progress reports, the write-error dialogue, and the
// memory sink of memextract.
//
// Decoded bytes reach outbuf either from flush() and output_window() (a
// stretch of the window, or stored data read up to its descriptor) or
// directly from member unpacking (stored data of known size).  FlushOutput empties the
// buffer: every decoded byte enters the member's CRC once, and then, unless
// testing or unpacking a link, the bytes go to outfd.
#include "io/output.h"

#include <cassert>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/run_state.h"
#include "directory/member.h"
#include "io/crc32.h"
#include "io/file_descriptors.h"
#include "io/visible.h"
#include "extract/outcome.h"
#include "io/messages.h"

// ---- output state ----
uint8_t *outbuf;       // 2049 bytes from output_attach: 2048 of data, 1 of room
uint8_t *outout;       // where writes take their bytes from (outbuf)
uint8_t *outptr;       // next free byte of outbuf
uint32_t outcnt;       // bytes in outbuf, 0 to 2048
uint32_t outpos;       // bytes of the member passed on, dropped ones included, cut
uint64_t outpos64;     // the same at full width
int outfd = -1;        // output file, or the duplicate of standard output; -1 none
// The descriptor the sink opened for the member and has not closed; -1 none.
// outfd is exported and a caller driving the steps may put a descriptor of
// its own there: only this one is closed on behalf of an abandoned call.
static int opened_outfd = -1;
int disk_full;         // 0 no failed write; 1 failed, go on; 2 failed, stop
int CR_flag;           // text conversion: a CR ending the last buffer was held back
uint8_t area[AREA_SIZE];  // the decoders' window, positions 0 to 32767
int unpacking_link;    // member unpacking: the member is a link, write nothing
uint8_t link_target[LINK_TARGET_MAX + 1];  // what a link member produced, then a zero
uint32_t link_target_length;  // bytes in link_target
int link_target_cut;          // the member produced more than LINK_TARGET_MAX bytes
// 1 while outfd is a file that this call created for the member it writes
// (not one it appends to, nor standard output): what an interrupt removes.
static volatile sig_atomic_t output_created;

// ---- bound on a member's output ----
int output_bounded;      // 1 while member unpacking bounds the member's output
uint64_t output_limit;   // decoded bytes the member may produce (its declared size)
int output_overflow;     // 1: the member produced more than output_limit

// ---- batched writes ----
// With no progress callback nobody sees the writes one by one, so whole
// buffers of a member are gathered here and written (and checksummed) many
// at a time: when the batch is full, and when member unpacking drains it
// after the decoder, together with the partly filled last buffer.  A write
// that fails is told as the 2048-byte writes would have told it: the CRC
// takes the buffers up to the one the system did not take whole, and a
// failure within the last buffer is reported by the flush that passes it
// on, after the decoding.
constexpr uint32_t BATCH_SIZE = 64 * OUTBUFSIZ;   // 128 KiB of whole buffers

static uint8_t *batch;         // BATCH_SIZE + OUTBUFSIZ bytes, allocated on first use and kept
static uint32_t batch_len;     // whole buffers held, not yet in the CRC
// The last buffer, written by output_drain ahead of its flush: that flush
// then only checksums it and reports how its write went.  Valid while the
// buffer is the one drained (outpos and outcnt as they were).
static bool drained;           // the buffer was written ahead
static bool drained_failed;    // ... and the system did not take it whole
static uint64_t drained_outpos;  // outpos64 and outcnt as they were
static uint32_t drained_outcnt;

static bool batching(void)
{
    return !pCallBack && !aflag && !tflag && !unpacking_link && !mem_mode &&
           (batch != nullptr ||
            (batch = static_cast<uint8_t *>(malloc(BATCH_SIZE + OUTBUFSIZ))) != nullptr);
}

// ---- memory sink (memextract) ----
static uint8_t *sink_buf;   // the caller's buffer
static uint32_t sink_size;  // its size in bytes
static uint32_t sink_pos;   // next byte to fill, from sink_buf

// ---- Ctrl-Z carried into the next buffer ----
// Under text conversion a Ctrl-Z that ends a buffer is held back and becomes
// the first byte of the next one; it has entered the CRC already.  Member
// unpacking resets the buffer for each member without telling the sink, so
// the carry counts only while the buffer is visibly the one it was left in:
// the member's count of bytes passed on and the CRC register are still
// those of the flush that carried it (a new member starts the register at
// all ones, which no one-byte carry leaves behind).
static int carried;           // a Ctrl-Z was carried by the last flush
static uint64_t carry_outpos; // outpos64 right after that flush
static uint32_t carry_crc;    // crc32val right after that flush

constexpr uint8_t CTRL_Z = 26;  // MS-DOS end-of-text mark

// ---- where the member is made ----
// Name mapping leaves the folder of the mapped path open and says where in
// filename its last component starts.  That holds while filename is the
// path as mapped: a caller that drives the steps with a path of its own
// has it used as a path, relative to the current directory.
static int place_fd = -1;               // the folder's descriptor; -1 none
static size_t place_leaf = 0;           // offset of the last component in filename
static char placed[sizeof filename];    // filename as mapped

void output_set_place(int dirfd, size_t leaf_offset)
{
    place_fd = dirfd;
    place_leaf = leaf_offset;
    memcpy(placed, filename, sizeof placed);
}

void output_forget_place(void)
{
    place_fd = -1;
}

int output_place(const char **leaf)
{
    if (place_fd >= 0 && strcmp(placed, filename) == 0) {
        *leaf = filename + place_leaf;
        return place_fd;
    }
    *leaf = filename;
    return AT_FDCWD;
}

static const char CannotDelete[] = "\n%s:  cannot delete old copy\n";
static const char CannotCreate[] = "\n%s:  cannot create\n";
static const char DiskFull[] = "\n%s:  write error (disk full?).  Continue? (y/n/^C) ";

void output_reset(void)
{
    CR_flag = 0;
}

bool output_attach(void)
{
    if (!outbuf)
        outbuf = static_cast<uint8_t *>(malloc(OUTBUFSIZ + 1));
    if (!outbuf)
        return false;
    outout = outbuf;
    return true;
}

void output_release(void)
{
    free(outbuf);
    outbuf = outout = outptr = nullptr;
    outcnt = 0;
    free(batch);
    batch = nullptr;
    batch_len = 0;
    drained = false;
}

void output_start_member(void)
{
    outpos = 0;
    outpos64 = 0;
    outcnt = 0;
    outptr = outbuf;
    batch_len = 0;   // anything gathered belongs to an earlier member
    drained = false;
    link_target_length = 0;
    link_target_cut = 0;
    link_target[0] = 0;
}

// A link member's bytes are its target: kept, never written.
static void keep_link_target(const uint8_t *bytes, uint32_t n)
{
    uint32_t room = LINK_TARGET_MAX - link_target_length;  // bytes that still fit
    if (n > room) {
        n = room;
        link_target_cut = 1;
    }
    memcpy(link_target + link_target_length, bytes, n);
    link_target_length += n;
    link_target[link_target_length] = 0;
}

void set_memory_sink(uint8_t *buffer, uint32_t size)
{
    sink_buf = buffer;
    sink_size = size;
    sink_pos = 0;
}

// Creates filename for the current member, open write-only in outfd.
//
// The name may hold anything (an old file, a link an earlier member made,
// a link planted to point outside the tree), so nothing at it is followed:
// the old entry is queried with lstat and deleted itself, and the new file
// is created exclusively without following a link, so whatever appears at
// the name after the deletion makes the creation fail instead of being
// reused.  The mode is the member's permission bits less set-user-ID and
// set-group-ID, which an archive never grants, and the process's
// file-creation mask applies to it as to every file a program creates: an
// archive cannot plant a world-writable file where the user's mask says
// otherwise.
//
// In append mode an existing file is kept and opened for appending, with
// its permission bits as they are; a missing one is created as above.
//
// The descriptor is close-on-exec and never 0, 1 or 2 (file_descriptors.h): a
// host run with standard output closed would otherwise find its status
// lines in the file.
// The permission bits a member's new file is created with: the archive's,
// without set-user-ID and set-group-ID, less the creation mask (open).
static mode_t output_mode(void)
{
    return static_cast<mode_t>(pInfo->file_mode & 0xFFFF) & 07777 & ~06000;
}

// A file made before the member's unpacking began (create_output_early):
// create_output_file takes it instead of making one.
static bool made_early = false;

int create_output_early(void)
{
    const char *leaf;                       // the name in its folder
    const int dirfd = output_place(&leaf);  // the folder name mapping opened
    int fd = keep_off_standard(
        openat(dirfd, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, output_mode()));
    if (fd < 0)
        return -1;
    output_own(fd);
    output_created = 1;
    member_outcome.created = 1;
    made_early = true;
    return 0;
}

void discard_early_output(void)
{
    if (!made_early)
        return;
    made_early = false;
    close_output();
    const char *leaf;
    int dirfd = output_place(&leaf);
    unlinkat(dirfd, leaf, 0);
    member_outcome.created = 0;
}

int create_output_file(void)
{
    CR_flag = 0;
    carried = 0;
    if (made_early) {
        made_early = false;
        return 0;
    }

    const mode_t mode = output_mode();
    int fd = -1;          // the new descriptor
    bool created = true;  // fd is a file made for this member, not appended to

    const char *leaf;                   // the name in its folder
    const int dirfd = output_place(&leaf);  // the folder name mapping opened
    if (yflag) {
        fd = openat(dirfd, leaf, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        created = false;
        if (fd < 0 && errno == ENOENT) {
            fd = openat(dirfd, leaf, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        mode);
            created = true;
        }
    } else {
        // Most names are new: try the exclusive creation first, and delete
        // what stands there (a link is deleted, not followed) only when it
        // fails because the name exists; then create once more.
        fd = openat(dirfd, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST && fstatat(dirfd, leaf, &statbuf, AT_SYMLINK_NOFOLLOW) == 0) {
            if (unlinkat(dirfd, leaf, 0) != 0) {
                say(MSG_ERR, KT_MSG_ERROR, CannotDelete, visible_text(filename));
                return KTUNZIP_CANNOT_DELETE;
            }
            fd = openat(dirfd, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        }
    }

    output_own(keep_off_standard(fd));
    if (outfd < 0) {
        say(MSG_ERR, KT_MSG_ERROR, CannotCreate, visible_text(filename));
        return KTUNZIP_CANNOT_CREATE;
    }
    output_created = created;
    member_outcome.created = created ? 1 : 0;
    return 0;
}

// The flag goes first: from then on an interrupt leaves the file alone.
void close_output(void)
{
    output_created = 0;
    if (outfd >= 0) {
        close(outfd);
        outfd = -1;
    }
    opened_outfd = -1;
}

int output_own(int fd)
{
    outfd = fd;
    opened_outfd = fd;
    return fd;
}

void output_recover(void)
{
    made_early = false;
    batch_len = 0;
    drained = false;
    if (opened_outfd >= 0 && outfd == opened_outfd)
        close_output();
    output_created = 0;
    opened_outfd = -1;
    unpacking_link = 0;
    output_unbound();
}

// Runs in a signal handler: close and unlink only, on state that the
// interrupted code keeps consistent at every instruction (output_created
// is set only while outfd and the place, filename in its folder, name the
// file being written).
void remove_unfinished_output(void)
{
    if (outfd < 0)
        return;
    int created = output_created;
    output_created = 0;
    close(outfd);
    outfd = -1;
    if (created) {
        const char *leaf;
        int dirfd = output_place(&leaf);
        unlinkat(dirfd, leaf, 0);
    }
}

// Converts byte_count bytes of text at bytes into outout and returns the
// count to write: CR LF becomes LF, also when the pair straddles two
// buffers (CR_flag carries a CR that ended the previous buffer).  A CR that
// ends this buffer is held back, never paired with bytes beyond it.
//
// outout is the output buffer itself, so the conversion runs in place.  Only
// the held CR of the previous buffer can make the output longer than the
// input, by one byte: the input is then first moved up by one (into the
// buffer's 2049th byte), after which the write position never passes the
// read position.
static int convert_crlf(uint8_t *bytes, uint32_t byte_count)
{
    if (byte_count == 0)
        return 0;

    const uint8_t *src = bytes;  // the bytes still to convert
    uint32_t w = 0;              // bytes emitted into outout

    if (CR_flag && src[0] != '\n') {
        memmove(outout + 1, src, byte_count);
        src = outout + 1;
        outout[w++] = '\r';
    }
    CR_flag = src[byte_count - 1] == '\r';

    for (uint32_t i = 0; i < byte_count; i++) {
        uint8_t b = src[i];  // current byte
        if (b == '\r') {
            if (i + 1 == byte_count)
                break;  // held back: CR_flag has it
            if (src[i + 1] == '\n') {
                outout[w++] = '\n';
                i++;
                continue;
            }
        }
        outout[w++] = b;
    }
    return static_cast<int>(w);
}

// Writes all n bytes to outfd, resuming after a partial write or a signal;
// false when the system accepts no more.
static bool write_all(const uint8_t *p, uint32_t n)
{
    while (n > 0) {
        ssize_t k = write(outfd, p, n);  // bytes the system took
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<uint32_t>(k);
    }
    return true;
}

// outpos64 counts while outpos holds its cut value; a caller that stored
// another value in outpos (driving the exported operations) gets that.
static uint64_t outpos_full(void)
{
    uint32_t cut = outpos64 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(outpos64);
    return outpos == cut ? outpos64 : outpos;
}

static void empty_buffer(void)
{
    outpos64 = outpos_full() + outcnt;
    outpos = outpos64 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(outpos64);
    outcnt = 0;
    outptr = outbuf;
}

// The write-error question; its answer decides what becomes of the rest of
// the member.
static void ask_after_failed_write(void)
{
    say(MSG_ERR, KT_MSG_ASK_WRITE, DiskFull, visible_text(filename));
    say_flush(MSG_ERR);
    // No answer (end of input) stops, like any answer but 'y'.
    if (read_answer(answerbuf, 9) && answerbuf[0] == 'y')
        disk_full = 1;
    else
        disk_full = 2;
}

// Writes the batch's whole buffers and `last` bytes of outbuf after them.
// Returns how many bytes of the last buffer the system took (all of them,
// or fewer after a failure there), or -1 when it did not take the whole
// buffers: the question has been asked then.
static int write_batch(uint32_t last)
{
    memcpy(batch + batch_len, outbuf, last);
    uint32_t written = 0;   // bytes the system took
    const uint32_t total = batch_len + last;
    while (written < total) {
        ssize_t k = write(outfd, batch + written, total - written);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        written += static_cast<uint32_t>(k);
    }
    const uint32_t whole = batch_len;
    batch_len = 0;
    if (written < whole) {
        // The buffer the system did not take whole entered the CRC before
        // its write; the ones after it would have been dropped.
        UpdateCRC(batch, (written / OUTBUFSIZ + 1) * OUTBUFSIZ);
        ask_after_failed_write();
        return -1;
    }
    UpdateCRC(batch, whole);
    return static_cast<int>(written - whole);
}

int output_drain(void)
{
    drained = false;
    if (!batching() || disk_full || (batch_len == 0 && outcnt == 0))
        return 0;
    int last = write_batch(outcnt);
    if (last < 0)
        return KTUNZIP_WRITE_FAILED;
    drained = outcnt > 0;
    drained_failed = static_cast<uint32_t>(last) < outcnt;
    drained_outpos = outpos_full();
    drained_outcnt = outcnt;
    return 0;
}

// Empties the output buffer.  Results: 0 done (also for an empty buffer);
// 507 dropped, a write of this member failed earlier; 508 the write failed
// now and the user was asked (the buffer is kept, so the next call drops
// it); in memory mode FlushMemory's 0 or 506.
int FlushOutput(void)
{
    if (mem_mode) {
        int r = FlushMemory();  // 506 drops the buffer all the same
        empty_buffer();
        carried = 0;
        return r;
    }
    if (disk_full) {
        empty_buffer();
        carried = 0;
        return KTUNZIP_WRITE_DROPPED;
    }
    if (outcnt == 0)   // gathered buffers still go out
        return batch_len > 0 && write_batch(0) < 0 ? KTUNZIP_WRITE_FAILED : 0;

    if (drained && outpos_full() == drained_outpos && outcnt == drained_outcnt) {
        // Written by output_drain already.
        drained = false;
        UpdateCRC(outbuf, outcnt);
        if (drained_failed) {
            ask_after_failed_write();
            return KTUNZIP_WRITE_FAILED;
        }
        empty_buffer();
        return 0;
    }
    drained = false;
    if (outcnt == OUTBUFSIZ && batching()) {
        memcpy(batch + batch_len, outbuf, OUTBUFSIZ);
        batch_len += OUTBUFSIZ;
        empty_buffer();
        if (batch_len == BATCH_SIZE && write_batch(0) < 0)
            return KTUNZIP_WRITE_FAILED;
        return 0;
    }
    // Whole buffers gathered before this one go first (member unpacking
    // drains them before its last flush; this is for any other caller).
    if (batch_len > 0 && write_batch(0) < 0)
        return KTUNZIP_WRITE_FAILED;

    uint32_t skip = (carried && outpos_full() == carry_outpos && crc32val == carry_crc &&
                     outbuf[0] == CTRL_Z) ? 1 : 0;  // leading byte already in the CRC
    carried = 0;
    UpdateCRC(outbuf + skip, outcnt - skip);
    if (unpacking_link)
        keep_link_target(outbuf, outcnt);

    bool hold_ctrl_z = false;  // the buffer's last byte waits for the next buffer
    if (!tflag && !unpacking_link) {
        uint32_t n = outcnt;  // bytes to write
        if (aflag) {
            if (outbuf[outcnt - 1] == CTRL_Z) {
                hold_ctrl_z = true;
                outcnt--;
            }
            n = static_cast<uint32_t>(convert_crlf(outbuf, outcnt));
        }
        if (!write_all(outout, n)) {
            if (hold_ctrl_z)
                outcnt++;
            ask_after_failed_write();
            return KTUNZIP_WRITE_FAILED;
        }
        if (pCallBack) {
            // The callback takes an int: past 2 GiB it gets INT_MAX.
            off_t at = lseek(outfd, 0, SEEK_CUR);  // the output's offset, -1 for a pipe
            pCallBack(at > INT_MAX ? INT_MAX : static_cast<int>(at));
        }
    }

    empty_buffer();
    if (hold_ctrl_z) {
        outbuf[0] = CTRL_Z;
        outcnt = 1;
        outptr = outbuf + 1;
        carried = 1;
        carry_outpos = outpos64;
        carry_crc = crc32val;
    }
    return 0;
}

// A batched flush writes only when it fills the batch.
int output_flush_observable(void)
{
    if (mem_mode || disk_full || tflag || unpacking_link)
        return 0;
    if (!batching())
        return 1;
    uint32_t window_buffers = (outcnt + WSIZE) / OUTBUFSIZ;   // buffers a window's flush fills
    return batch_len + window_buffers * OUTBUFSIZ >= BATCH_SIZE;
}

void output_bound(uint64_t limit)
{
    output_bounded = 1;
    output_limit = limit;
    output_overflow = 0;
}

// The flag goes with the bound: a decoder run without one (memextract)
// must not find the last member's overflow.
void output_unbound(void)
{
    output_bounded = 0;
    output_overflow = 0;
}

// The member's decoded bytes so far are those passed on (outpos) and those
// in the buffer: a Ctrl-Z held back by text conversion moves from one count
// to the other, and a buffer dropped after a write error still counts.
uint64_t output_made(void)
{
    return outpos_full() + outcnt;
}

uint64_t output_room(void)
{
    if (!output_bounded)
        return UINT64_MAX;
    uint64_t produced = outpos_full() + outcnt;  // decoded bytes so far
    return produced < output_limit ? output_limit - produced : 0;
}

// Moves the first n bytes of the window into the output buffer, flushing
// each time it fills.  FlushOutput's results are not looked at: a failed
// write shows in disk_full, which member unpacking examines.  After a failed
// write the buffer stays full, the next chunk is empty and the flush after
// it drops the buffer, so the loop always ends.  Bytes beyond the member's
// bound are not moved; output_overflow tells the decoder to stop.
void flush(unsigned n)
{
    output_window(area, n);
}

void output_window(const uint8_t *bytes, unsigned n)
{
    assert(n <= WSIZE && "the decoders flush at most one window");
    uint64_t room = output_room();  // bytes the member may still produce
    if (n > room) {
        n = static_cast<unsigned>(room);
        output_overflow = 1;
    }
    const uint8_t *p = bytes;  // next byte of the window to move
    while (n > 0) {
        uint32_t k = OUTBUFSIZ - outcnt;  // free room in the buffer
        if (k > n)
            k = n;
        memcpy(outptr, p, k);
        outptr += k;
        outcnt += k;
        p += k;
        n -= k;
        if (outcnt >= OUTBUFSIZ)
            FlushOutput();
    }
}

// Copies the buffer into the caller's memory: 0, or 506 when it does not
// fit whole; nothing is copied then and the position stays.
int FlushMemory(void)
{
    if (outcnt == 0)
        return 0;
    if (static_cast<uint64_t>(sink_pos) + outcnt > sink_size)
        return KTUNZIP_MEMORY_FULL;
    memcpy(sink_buf + sink_pos, outbuf, outcnt);
    sink_pos += outcnt;
    return 0;
}
