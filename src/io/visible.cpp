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
// The bytes from 0x80 on pass unchanged: they are the letters of UTF-8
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

// The byte at p, which is followed by p[1].
static bool drives_terminal(const char *p)
{
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\t' || c == '\n' || (c == '\r' && p[1] == '\n'))
        return false;
    return c < 0x20 || c == 0x7F;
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
    for (const char *p = text; *p; ++p, ++length)
        if (drives_terminal(p))
            ++shown;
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
        unsigned char c = static_cast<unsigned char>(*p);
        if (drives_terminal(p)) {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 15];
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    *out = '\0';
    return ring_buf[slot];
}
