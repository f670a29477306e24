// bunzip2.cpp -- bzip2 members (method 12): the member's data is one bzip2
// stream ("BZh" and its blocks), decoded by libbz2 in its normal (not its
// small) mode, which needs at most about 3.6 MB for 900 KB blocks.  The
// stream ends at its end-of-stream mark; bytes after it are not read.
#include "codec/bunzip2.h"

#ifdef KTUNZIP_HAVE_BZIP2

#include <bzlib.h>

#include "codec/library_stream.h"

int bunzip2(void)
{
    bz_stream s = {};
    int r = BZ2_bzDecompressInit(&s, 0, 0);
    if (r != BZ_OK)
        return r == BZ_MEM_ERROR ? LIBRARY_NO_MEMORY : LIBRARY_INVALID;

    LibraryInput in;
    unsigned w = 0;               // bytes of the window filled
    int result = LIBRARY_INVALID; // until the end of the stream is met
    for (;;) {
        library_input_fill(in);   // none left: the library finishes what it holds
        s.next_in = const_cast<char *>(reinterpret_cast<const char *>(in.next));
        s.avail_in = static_cast<unsigned>(in.avail);
        s.next_out = reinterpret_cast<char *>(area + w);
        s.avail_out = WSIZE - w;
        r = BZ2_bzDecompress(&s);
        const bool progress = s.avail_in != in.avail || s.avail_out != WSIZE - w;
        library_input_taken(in, reinterpret_cast<const uint8_t *>(s.next_in), s.avail_in);
        w = WSIZE - s.avail_out;
        if (r == BZ_STREAM_END) {
            result = library_end(w);
            break;
        }
        if (r != BZ_OK) {
            result = r == BZ_MEM_ERROR ? LIBRARY_NO_MEMORY : LIBRARY_INVALID;
            break;
        }
        if (!library_window_next(&w, progress))
            break;
    }
    BZ2_bzDecompressEnd(&s);
    return result;
}

#endif
