/* json.c -- the JSON listing: one object per line and entry. */
#include "command.h" /* first: it sets the feature macros */

#include <string.h>

/* ---- JSON ---- */

/* Code points of the bytes 0x80 to 0xFF in code page 437, in which names
 * without the UTF-8 flag were written by the archivers of the format's
 * early years. */
static const uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

/* Length of the well-formed UTF-8 sequence at s, or 0. */
size_t utf8_length(const unsigned char *s)
{
    if (s[0] < 0x80)
        return 1;
    size_t n = s[0] >= 0xF0 && s[0] <= 0xF4  ? 4
               : s[0] >= 0xE0 && s[0] < 0xF0 ? 3
               : s[0] >= 0xC2 && s[0] < 0xE0 ? 2
                                             : 0;
    if (n == 0)
        return 0;
    for (size_t i = 1; i < n; i++)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    if ((s[0] == 0xE0 && s[1] < 0xA0) || (s[0] == 0xED && s[1] >= 0xA0) ||
        (s[0] == 0xF0 && s[1] < 0x90) || (s[0] == 0xF4 && s[1] >= 0x90))
        return 0; /* overlong, surrogate, or beyond U+10FFFF */
    return n;
}

int valid_utf8(const char *s)
{
    const unsigned char *p = (const unsigned char *)s;
    while (*p) {
        size_t n = utf8_length(p);
        if (n == 0)
            return 0;
        p += n;
    }
    return 1;
}

/* Prints s as a JSON string.  Names flagged as UTF-8, or valid UTF-8, are
 * read as UTF-8 (a malformed byte becomes U+FFFD); others as code page
 * 437.  Control characters (C0, DEL and C1) are escaped, so the text is
 * valid JSON whatever the bytes and drives no terminal it is shown on. */
static void put_json_string(const char *s, int utf8_flag)
{
    int utf8 = utf8_flag || valid_utf8(s);
    const unsigned char *p = (const unsigned char *)s;
    fputc('"', out);
    while (*p) {
        unsigned c = *p;
        if (c == '"' || c == '\\') {
            fprintf(out, "\\%c", c);
            p++;
        } else if (c < 0x20 || c == 0x7f) {
            fprintf(out, "\\u%04x", c);
            p++;
        } else if (c < 0x80) {
            fputc((int)c, out);
            p++;
        } else if (!utf8) {
            fprintf(out, "\\u%04x", cp437_high[c - 0x80]);
            p++;
        } else {
            size_t n = utf8_length(p);
            if (n == 0) {
                fputs("\\ufffd", out);
                p++;
            } else if (n == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
                /* U+2028 and U+2029 end a line for some readers of JSON lines */
                fprintf(out, "\\u%04x", 0x2000u | (p[2] == 0xA8 ? 0x28u : 0x29u));
                p += n;
            } else if (n == 2 && c == 0xC2 && p[1] <= 0x9F) {
                fprintf(out, "\\u%04x", (unsigned)p[1]);  /* a C1 control */
                p += 2;
            } else {
                fwrite(p, 1, n, out);
                p += n;
            }
        }
    }
    fputc('"', out);
}

enum { FLAG_UTF8 = 0x0800 };

void list_json_line(const Entry *e)
{
    char when[WHEN_SIZE], other[20];
    entry_when(when, e, 1);
    unsigned mode = unix_mode(e);
    const char *type = is_link(e)                                                 ? "link"
                       : is_folder(e)                                             ? "folder"
                       : (mode & TYPE_MASK) == 0 || (mode & TYPE_MASK) == 0100000 ? "file"
                                                                                  : "other";
    int utf8 = (e->flags & FLAG_UTF8) != 0;
    fputs("{\"name\": ", out);
    put_json_string(e->name, utf8);
    fprintf(out, ", \"size\": %llu, \"compressed_size\": %llu, \"method\": \"%s\"",
            (unsigned long long)e->size, (unsigned long long)e->packed,
            method_name(e->method, other));
    if (strcmp(when, "invalid") == 0)
        fprintf(out, ", \"crc32\": \"%08lx\", \"time\": null, \"type\": \"%s\"",
                (unsigned long)e->crc, type);
    else
        fprintf(out, ", \"crc32\": \"%08lx\", \"time\": \"%s\", \"type\": \"%s\"",
                (unsigned long)e->crc, when, type);
    if (mode)
        fprintf(out, ", \"mode\": \"%04o\"", mode & 07777);
    else
        fputs(", \"mode\": null", out);
    if (e->encryption)
        fprintf(out, ", \"encryption\": \"%s\"", e->encryption);
    else
        fputs(", \"encryption\": null", out);
    fputs(", \"link_target\": ", out);
    if (e->target)
        put_json_string(e->target, utf8);
    else
        fputs("null", out);
    fputs(", \"comment\": ", out);
    put_json_string(e->comment ? e->comment : "", utf8);
    fputs("}\n", out);
}
