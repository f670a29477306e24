/* list.c -- the listings: -l, -v and their totals. */
#include "command.h" /* first: it sets the feature macros */

#include <errno.h>
#include <string.h>
#include <time.h>

/* ---- listings ---- */

static int list_heading_done; /* the heading is printed after the comment */
/* -v: a selected entry is encrypted, and a column after the method names
 * the encryption of each (archives without one are listed as before). */
static int crypt_column;
#define CRYPT_GAP "            " /* that column's width with its gap */

static void list_heading(void)
{
    if (list_heading_done || quiet || action == LIST_JSON)
        return;
    list_heading_done = 1;
    if (action == LIST_LONG)
        fprintf(out,
                "    Length  Method     %sCompressed  Saved        Date     Time  CRC-32    Mode"
                "        Name\n"
                "----------  ---------  %s----------  -----  ---------- --------  --------  "
                "----------  ----\n",
                crypt_column ? "Encryption  " : "", crypt_column ? "----------  " : "");
    else
        fputs("    Length        Date     Time  Name\n"
              "----------  ---------- --------  ----\n",
              out);
}

/* The share of the size that compression saved; negative for a member
 * that grew (stored data with headers, incompressible data deflated),
 * down to -999 where the column ends. */
int saved_percent(uint64_t size, uint64_t packed)
{
    if (size == 0)
        return 0;
    if (packed > size) {
        /* Rounded up, so that any growth shows.  Growth beyond 2^64 / 100
         * (sizes a hostile central directory can claim) would overflow the
         * product: divide first there. */
        uint64_t grown = packed - size;
        if (grown / 10 >= size) /* more than 999 % */
            return -999;
        uint64_t percent = grown > UINT64_MAX / 100
                               ? grown / (size / 100)
                               : grown * 100 / size + (grown * 100 % size != 0);
        return percent > 999 ? -999 : -(int)percent;
    }
    /* Sizes beyond 2^56 would overflow the product: divide first there. */
    if (size >= (1ULL << 56))
        return (int)((size - packed) / (size / 100));
    return (int)((size - packed) * 100 / size);
}

/* "2020-06-15 09:30:58" from MS-DOS date and time words (2-second steps);
 * "invalid" for a month or day 0 or past the calendar's, or a time past
 * 23:59:59, which no clock made (JSON shows it as null). */
void dos_when(char buf[24], unsigned date, unsigned time, char between)
{
    unsigned month = (date >> 5) & 15, day = date & 31;
    if (month == 0 || month > 12 || day == 0 || (time >> 11) > 23 || ((time >> 5) & 63) > 59 ||
        (time & 31) > 29) {
        snprintf(buf, 24, "%s", "invalid");
        return;
    }
    snprintf(buf, 24, "%04u-%02u-%02u%c%02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15,
             date & 31, between, (time >> 11) & 31, (time >> 5) & 63, (time & 31) * 2);
}

/* The entry's time for a listing.  An exact time (UTC) shows in local time,
 * or under `iso` as ISO 8601 in UTC with a Z, its fraction of a second as
 * far as it goes; without one, the MS-DOS time as recorded (the local time
 * of the zone that made the entry, which the archive does not name). */
void entry_when(char buf[WHEN_SIZE], const Entry *e, int iso)
{
    time_t t = (time_t)e->mtime;
    struct tm tm;
    if (!e->exact || (int64_t)t != e->mtime || !(iso ? gmtime_r(&t, &tm) : localtime_r(&t, &tm))) {
        dos_when(buf, e->date, e->time, iso ? 'T' : ' ');
        return;
    }
    int n = snprintf(buf, WHEN_SIZE, "%04d-%02d-%02d%c%02d:%02d:%02d", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, iso ? 'T' : ' ', tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (!iso)
        return;
    if (e->mtime_ns != 0) {
        n += snprintf(buf + n, WHEN_SIZE - (size_t)n, ".%09u", (unsigned)e->mtime_ns);
        while (buf[n - 1] == '0')
            n--;
    }
    snprintf(buf + n, WHEN_SIZE - (size_t)n, "Z");
}

void list_line(const char *name, uint64_t size)
{
    list_heading();
    char when[WHEN_SIZE];
    Entry e; /* the fields of the time */
    memset(&e, 0, sizeof e);
    e.date = crec.last_mod_date;
    e.time = crec.last_mod_time;
    e.exact = (unsigned)entry_modified_time(&e.mtime, &e.mtime_ns);
    entry_when(when, &e, 0);
    fprintf(out, "%10llu  %s  ", (unsigned long long)size, when);
    put_visible(out, name);
    fputc('\n', out);
}

/* "-rw-r--r--" and the like, or blanks where the archive has no mode.
 * Permission bits without a file type (as Python's zipfile writes them for
 * entries it is handed) show as a file. */
void mode_text(char buf[11], unsigned mode)
{
    if (mode == 0) {
        memcpy(buf, "          ", 11);
        return;
    }
    static const char types[16] = {'-', 'p', 'c', '?', 'd', '?', 'b', '?',
                                   '-', '?', 'l', '?', 's', '?', '?', '?'};
    buf[0] = types[(mode >> 12) & 15];
    const char *rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; i++)
        buf[1 + i] = (mode & (0400u >> i)) ? rwx[i] : '-';
    if (mode & 04000)
        buf[3] = (mode & 0100) ? 's' : 'S';
    if (mode & 02000)
        buf[6] = (mode & 0010) ? 's' : 'S';
    if (mode & 01000)
        buf[9] = (mode & 0001) ? 't' : 'T';
    buf[10] = '\0';
}

static void list_long_line(const Entry *e)
{
    list_heading();
    char when[WHEN_SIZE], mode[11], other[20];
    entry_when(when, e, 0);
    mode_text(mode, unix_mode(e));
    fprintf(out, "%10llu  %-9s  ", (unsigned long long)e->size, method_name(e->method, other));
    if (crypt_column)
        fprintf(out, "%-10s  ", e->encryption ? e->encryption : "");
    fprintf(out, "%10llu  %4d%%  %s  %08lx  %s  ", (unsigned long long)e->packed,
            saved_percent(e->size, e->packed), when, (unsigned long)e->crc, mode);
    put_visible(out, e->name);
    if (e->target) {
        fputs(" -> ", out);
        put_visible(out, e->target);
    }
    fputc('\n', out);
}

static void list_totals(void)
{
    if (quiet || action == LIST_JSON)
        return;
    list_heading();
    if (action == LIST_LONG) {
        fprintf(out,
                "----------             %s----------  -----%45s----\n"
                "%10llu             %s%10llu  %4d%%%45s",
                crypt_column ? CRYPT_GAP : "", "", (unsigned long long)chosen.bytes,
                crypt_column ? CRYPT_GAP : "", (unsigned long long)chosen.packed,
                saved_percent(chosen.bytes, chosen.packed), "");
    } else {
        fprintf(out, "----------%23s----\n%10llu%23s", "", (unsigned long long)chosen.bytes, "");
    }
    fprintf(out, "%ld file%s, %ld folder%s\n", chosen.files, plural((uint64_t)chosen.files),
            chosen.folders, plural((uint64_t)chosen.folders));
}

/* ---- the run ---- */

int list_archive(int result)
{
    if (action == LIST_LONG || action == LIST_JSON) {
        for (size_t i = 0; i < entry_count; i++)
            if (entries[i].selected && entries[i].encryption)
                crypt_column = 1;
        read_link_targets();
        for (size_t i = 0; i < entry_count; i++)
            if (entries[i].selected)
                action == LIST_JSON ? list_json_line(&entries[i]) : list_long_line(&entries[i]);
    }
    list_totals();
    /* A listing that cannot be written (a full disk) fails as a member's
     * write does. */
    if (fflush(out) != 0 || ferror(out)) {
        fprintf(err, "ktunzip: cannot write the listing: %s\n", strerror(errno));
        return KTUNZIP_STOP_DECODING;
    }
    report_unmatched();
    return unmatched_result(result);
}
