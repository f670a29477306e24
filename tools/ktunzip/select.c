/* select.c -- the selection (patterns, folders, excludes, case) and the
 * pattern lists the library is given to walk exactly that selection. */
#include "command.h" /* first: it sets the feature macros */

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

/* ---- selection ---- */

/* s with its letters in lower case, in new storage: A to Z always, and in
 * a locale of multibyte characters (UTF-8) every character that decodes,
 * by towlower; bytes that do not decode stay as they are.  A lower-case
 * character may take more bytes than its capital (U+023A, 2 bytes, becomes
 * U+2C65, 3), never more than MB_LEN_MAX. */
char *lowered(const char *s)
{
    size_t n = strlen(s);
    char *l = need(malloc(n * 3 + 1)), *q = l;
    mbstate_t in, out;
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    for (const char *p = s; *p;) {
        unsigned char c = (unsigned char)*p;
        if (c < 0x80 || MB_CUR_MAX == 1) {
            *q++ = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            p++;
            continue;
        }
        wchar_t w;
        size_t k = mbrtowc(&w, p, n - (size_t)(p - s), &in);
        if (k == (size_t)-1 || k == (size_t)-2 || k == 0) {
            memset(&in, 0, sizeof in);
            *q++ = *p++;
            continue;
        }
        char folded[MB_LEN_MAX];
        size_t m = wcrtomb(folded, (wchar_t)towlower((wint_t)w), &out);
        if (m == (size_t)-1 || m > 3 * k) {
            memcpy(q, p, k);
            q += k;
        } else {
            memcpy(q, folded, m);
            q += m;
        }
        p += k;
    }
    *q = '\0';
    return l;
}

/* The pattern of what lies in the folder that `pattern` names: the pattern
 * followed by a slash and a star, or by a star alone when it ends in '/';
 * none when it ends in a star (it covers that already). */
char *tree_form(const char *pattern)
{
    size_t n = strlen(pattern);
    if (n == 0 || pattern[n - 1] == '*')
        return NULL;
    return joined(pattern, pattern[n - 1] == '/' ? "*" : "/*");
}

static int pattern_selects(const char *name, const char *pattern, const char *tree)
{
    return match(name, pattern) || (tree && match(name, tree));
}

/* Whether the survey's entry `name` is selected; notes the includes that
 * matched it. */
int selects(const char *name)
{
    char *lower = NULL;
    if (ignore_case)
        name = lower = lowered(name);
    int chosen = include_count == 0;
    for (int k = 0; k < include_count; k++) {
        if (pattern_selects(name, includes[k], include_trees[k])) {
            include_seen[k] = 1;
            chosen = 1;
        }
    }
    for (int k = 0; chosen && k < exclude_count; k++)
        if (pattern_selects(name, excludes[k], exclude_trees[k]))
            chosen = 0;
    free(lower);
    return chosen;
}

/* ---- pattern lists for the library ---- */

/* A pattern that matches exactly the text s (of n bytes): the wildcard
 * characters stand in sets of one. */
char *literal_pattern(const char *s, size_t n, const char *tail)
{
    char *p = need(malloc(n * 3 + strlen(tail) + 1));
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '*' || s[i] == '?' || s[i] == '[') {
            p[k++] = '[';
            p[k++] = s[i];
            p[k++] = ']';
        } else {
            p[k++] = s[i];
        }
    }
    strcpy(p + k, tail);
    return p;
}

/* An exact selection as the library walks it: the pattern list, and for
 * each pattern the central index of the last entry it is there for. */
static char **exact_patterns; /* NULL-terminated; fnv points at it */
static char **exact_texts;    /* every pattern made, also those dropped since;
                                 NULL-terminated */
static size_t *exact_last;
static size_t exact_count;    /* patterns in the list */
static size_t exact_done;     /* entries before this central index are matched */
static uint64_t *offset_keys; /* local header offset << 32 | central index, sorted */

typedef struct Pattern {
    char *text;
    size_t first, last; /* central indices of the first and last entry it selects */
} Pattern;

static const Entry **sorted; /* kept entries in name order */

static int by_name(const void *a, const void *b)
{
    return strcmp((*(const Entry *const *)a)->name, (*(const Entry *const *)b)->name);
}

static int by_first(const void *a, const void *b)
{
    size_t x = ((const Pattern *)a)->first, y = ((const Pattern *)b)->first;
    return x < y ? -1 : x > y;
}

static int by_key(const void *a, const void *b)
{
    uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
    return x < y ? -1 : x > y;
}

/* First index in sorted[lo..hi) whose name does not start below prefix
 * (of n bytes), or whose first n bytes exceed it when `past` is set. */
static size_t prefix_bound(size_t lo, size_t hi, const char *prefix, size_t n, int past)
{
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = strncmp(sorted[mid]->name, prefix, n);
        if (c < 0 || (past && c == 0))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

/* The pattern list that selects exactly the surveyed choice, for a choice
 * the library's matcher cannot express by itself (excludes, case).  Each
 * selected entry gets a literal pattern of its name, except that a folder
 * whose whole content is selected gets one pattern for all of it.  Names
 * are compared as the library read them (case folded where it folds).  The
 * patterns stand in the order of the central directory, so that the walk
 * can drop them as it passes (selection_follows_walk). */
char **exact_list(void)
{
    if (exact_texts) { /* a list made before */
        for (size_t k = 0; exact_texts[k]; k++)
            free(exact_texts[k]);
        free(exact_texts);
        free(exact_patterns);
        free(exact_last);
        free(offset_keys);
        exact_done = 0;
    }
    sorted = need(malloc((entry_count + 1) * sizeof *sorted));
    for (size_t i = 0; i < entry_count; i++)
        sorted[i] = &entries[i];
    qsort(sorted, entry_count, sizeof *sorted, by_name);
    size_t *unselected = need(malloc((entry_count + 1) * sizeof *unselected));
    unselected[0] = 0; /* unselected entries among the first i in name order */
    for (size_t i = 0; i < entry_count; i++)
        unselected[i + 1] = unselected[i] + !sorted[i]->selected;

    Pattern *patterns = need(malloc((entry_count + 1) * sizeof *patterns));
    size_t count = 0;
    for (size_t i = 0; i < entry_count; i++) {
        if (!sorted[i]->selected)
            continue;
        const char *name = sorted[i]->name;
        Pattern *p = &patterns[count++];
        size_t lo = i, hi = i + 1;
        p->text = NULL;
        for (const char *slash = strchr(name, '/'); slash; slash = strchr(slash + 1, '/')) {
            size_t n = (size_t)(slash - name) + 1;
            lo = prefix_bound(0, entry_count, name, n, 0);
            hi = prefix_bound(lo, entry_count, name, n, 1);
            if (unselected[hi] == unselected[lo]) {
                p->text = literal_pattern(name, n, "*");
                break;
            }
        }
        if (!p->text) {
            p->text = literal_pattern(name, strlen(name), "");
            lo = i;
            hi = i + 1;
        }
        p->first = SIZE_MAX;
        p->last = 0;
        for (size_t k = lo; k < hi; k++) {
            size_t index = (size_t)(sorted[k] - entries);
            p->first = index < p->first ? index : p->first;
            p->last = index > p->last ? index : p->last;
        }
        i = hi - 1;
    }
    qsort(patterns, count, sizeof *patterns, by_first);
    exact_patterns = need(malloc((count + 1) * sizeof *exact_patterns));
    exact_texts = need(malloc((count + 1) * sizeof *exact_texts));
    exact_last = need(malloc((count + 1) * sizeof *exact_last));
    for (size_t k = 0; k < count; k++) {
        exact_patterns[k] = exact_texts[k] = patterns[k].text;
        exact_last[k] = patterns[k].last;
    }
    exact_patterns[count] = NULL;
    exact_texts[count] = NULL;
    exact_count = count;
    free(patterns);
    free(unselected);
    free(sorted);

    offset_keys = need(malloc((entry_count + 1) * sizeof *offset_keys));
    for (size_t i = 0; i < entry_count; i++)
        offset_keys[i] = (uint64_t)entries[i].offset << 32 | i;
    qsort(offset_keys, entry_count, sizeof *offset_keys, by_key);
    return exact_patterns;
}

/* The central index of the entry whose local header lies at offset (the
 * first such entry, when several name it), or SIZE_MAX. */
static size_t central_index_of(uint32_t offset)
{
    size_t lo = 0, hi = entry_count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if ((offset_keys[mid] >> 32) < offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == entry_count || (offset_keys[lo] >> 32) != offset)
        return SIZE_MAX;
    return (size_t)(offset_keys[lo] & 0xffffffffu);
}

/* Each entry is matched against the whole list, so an exact list would
 * cost entries times patterns.  Whenever the library prints during the
 * walk, crec holds the central header it read last: every entry before it
 * has been matched (the one being read may not have been yet), and the
 * patterns that served only those entries are dropped from the list, in
 * place, at most once per batch of the walk. */
enum { WALK_BATCH = 64 };

void selection_follows_walk(void)
{
    if (!exact_patterns || fnv != exact_patterns)
        return;
    size_t at = central_index_of((uint32_t)crec64.local_header_offset);
    if (at == SIZE_MAX || at < exact_done + WALK_BATCH)
        return;
    exact_done = at;
    size_t k = 0;
    for (size_t i = 0; i < exact_count; i++) {
        if (exact_last[i] >= at) {
            exact_patterns[k] = exact_patterns[i];
            exact_last[k++] = exact_last[i];
        }
    }
    exact_patterns[k] = NULL;
    exact_count = k;
}

/* Sets the pattern list of the pass.  Returns 0 when the pass selects
 * every entry (process_all_files). */
void select_for_pass(void)
{
    static char **list;
    if (chosen.entries == surveyed && surveyed > 0) {
        process_all_files = 1;
        return;
    }
    if (!list) {
        if (keep_entries) {
            list = exact_list();
        } else {
            list = need(malloc(sizeof *list * (size_t)(2 * include_count + 1)));
            int n = 0;
            for (int k = 0; k < include_count; k++) {
                list[n++] = includes[k];
                if (include_trees[k])
                    list[n++] = include_trees[k];
            }
            list[n] = NULL;
        }
    }
    fnv = list;
}

/* ---- the pass ---- */

void report_unmatched(void)
{
    for (int k = 0; k < include_count; k++)
        if (!include_seen[k])
            fprintf(err, "ktunzip: no entry of %s matches \"%s\"\n", shown_archive, includes[k]);
}

int unmatched_result(int result)
{
    for (int k = 0; k < include_count; k++)
        if (!include_seen[k])
            return worse(result, KTUNZIP_NO_MATCH);
    return result;
}
