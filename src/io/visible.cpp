// visible.cpp -- names and comments from an archive, made safe to show.
//
// Whatever an archive holds reaches the terminal when a name or a comment
// is printed, and a terminal takes some bytes as the start of a command:
// ESC begins the sequences that clear the screen, move the cursor or set
// the window's title, and the other C0 controls (BEL, BS, CR, ...) and DEL
// act on their own.  Every such byte but tab and the line end (a line
// feed, or a carriage return right before one), which text needs, is shown
// as \xHH instead; a carriage return of its own would let the rest of a
// line overwrite what came before it.  A name without them is printed as it
// is, so the texts of every ordinary name stay exactly what they were.
// The C1 controls written in UTF-8 (U+0080 to U+009F, the bytes C2 80 to
// C2 9F) are such bytes to a UTF-8 terminal (C2 9B is CSI, the start of a
// sequence, as ESC [ is): both of their bytes are shown as \xHH.  The
// other bytes from 0x80 on pass unchanged: they are the letters of UTF-8
// and of the legacy code pages.
#include "io/visible.h"

#include <cstddef>
#include <cstdlib>

// Copies live in a ring of buffers, so that a message may show a few texts
// at once (a name and a directory path); each grows to the longest text it
// has held and is kept for the next.
constexpr int RING = 4;                // copies valid at once
static char *ring_buf[RING];           // the buffers, NULL until first used
static size_t ring_cap[RING];          // bytes allocated for each
static int ring_next = 0;              // the buffer the next copy takes

// How many bytes from p on (followed by p[1]) a terminal takes as a control:
// 1 a C0 control or DEL, 2 a C1 control in UTF-8, 0 none.
static int drives_terminal(const char *p)
{
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\t' || c == '\n' || (c == '\r' && p[1] == '\n'))
        return 0;
    if (c < 0x20 || c == 0x7F)
        return 1;
    unsigned char next = static_cast<unsigned char>(p[1]);  // 0 at the end
    return c == 0xC2 && next >= 0x80 && next <= 0x9F ? 2 : 0;
}

void visible_release(void)
{
    for (int i = 0; i < RING; ++i) {
        free(ring_buf[i]);
        ring_buf[i] = nullptr;
        ring_cap[i] = 0;
    }
}

const char *visible_text(const char *text)
{
    if (text == nullptr)
        return text;
    size_t length = 0;  // bytes of text
    size_t shown = 0;   // bytes to escape
    for (const char *p = text; *p; ++p, ++length) {
        int n = drives_terminal(p);  // bytes of a control here
        shown += static_cast<size_t>(n);
        if (n == 2) {
            ++p;
            ++length;
        }
    }
    if (shown == 0)
        return text;

    size_t need = length + 3 * shown + 1;  // each escaped byte takes four
    int slot = ring_next;
    ring_next = (ring_next + 1) % RING;
    if (ring_cap[slot] < need) {
        char *grown = static_cast<char *>(realloc(ring_buf[slot], need));
        if (grown == nullptr)
            return "?";
        ring_buf[slot] = grown;
        ring_cap[slot] = need;
    }
    static const char hex[] = "0123456789abcdef";
    char *out = ring_buf[slot];
    for (const char *p = text; *p; ++p) {
        int n = drives_terminal(p);  // bytes to escape from p on
        if (n == 0) {
            *out++ = *p;
            continue;
        }
        for (int k = 0; k < n; ++k) {
            unsigned char c = static_cast<unsigned char>(p[k]);
            *out++ = '\\';
            *out++ = 'x';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 15];
        }
        p += n - 1;
    }
    *out = '\0';
    return ring_buf[slot];
}
