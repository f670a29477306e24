// unzstd.cpp -- zstd members (method 93) by libzstd's streaming decoder.
// The data is one frame or more; it ends where the member's data ends,
// which must be the end of a frame.  A frame whose window is larger than
// LIBRARY_MEMORY_LIMIT is refused as needing too much memory.
#include "codec/unzstd.h"

#ifdef KTUNZIP_HAVE_ZSTD

#include <zstd.h>
#include <zstd_errors.h>

#include "codec/library_stream.h"

constexpr int WINDOW_LOG_MAX = 28;   // 256 MiB, LIBRARY_MEMORY_LIMIT
static_assert((uint64_t(1) << WINDOW_LOG_MAX) == LIBRARY_MEMORY_LIMIT, "one limit");

// The result for one of libzstd's error codes.
static int failure(size_t code)
{
    ZSTD_ErrorCode e = ZSTD_getErrorCode(code);
    return e == ZSTD_error_memory_allocation || e == ZSTD_error_frameParameter_windowTooLarge
               ? LIBRARY_NO_MEMORY
               : LIBRARY_INVALID;
}

int unzstd(void)
{
    ZSTD_DStream *d = ZSTD_createDStream();
    if (d == nullptr)
        return LIBRARY_NO_MEMORY;
    size_t r = ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, WINDOW_LOG_MAX);
    if (ZSTD_isError(r)) {
        ZSTD_freeDStream(d);
        return failure(r);
    }

    LibraryInput in;
    unsigned w = 0;               // bytes of the window filled
    bool frame_end = false;       // the last call finished a frame and gave out all of it
                                  // (an empty member holds no frame)
    int result = LIBRARY_INVALID;
    for (;;) {
        const bool more = library_input_fill(in);   // false: the data is used up
        if (!more && frame_end) {
            result = library_end(w);
            break;
        }
        ZSTD_inBuffer src = {in.next, in.avail, 0};
        ZSTD_outBuffer dst = {area + w, WSIZE - w, 0};
        r = ZSTD_decompressStream(d, &dst, &src);
        const bool progress = src.pos > 0 || dst.pos > 0;
        library_input_taken(in, in.next + src.pos, in.avail - src.pos);
        w += static_cast<unsigned>(dst.pos);
        if (ZSTD_isError(r)) {
            result = failure(r);
            break;
        }
        frame_end = r == 0;
        if (frame_end && member_size_open()) {
            // Without a size the data ends with its first frame.
            result = library_end(w);
            break;
        }
        if (!library_window_next(&w, progress))
            break;
    }
    ZSTD_freeDStream(d);
    return result;
}

#endif
