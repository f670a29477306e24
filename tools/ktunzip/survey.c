/* survey.c -- the survey: one enumeration call that finds the archive,
 * keeps the entries' records, and reports a first contact that fails; the
 * link targets for the long listings. */
#include "command.h" /* first: it sets the feature macros */

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* ---- the survey: one enumeration call ---- */

Entry *entries;
size_t entry_count;
static size_t entry_cap;
int keep_entries; /* the survey keeps records */
/* Records kept only so that the pass may be shared among workers by
 * default: given up beyond this many entries, where sharing would hold
 * about 220 bytes per entry (900 MB here; the pass then runs as one
 * process, which holds none: 1M entries took 229 MB shared, 2.1 s, and
 * 22 MB, 5.0 s, in one process). */
static int kept_for_sharing;
enum { KEPT_FOR_SHARING_MAX = 1 << 22 };
struct chosen chosen;
long surveyed; /* entries the survey saw */

unsigned unix_mode(const Entry *e)
{
    return e->host == HOST_UNIX ? e->attributes >> 16 : 0;
}

int is_link(const Entry *e)
{
    return (unix_mode(e) & TYPE_MASK) == TYPE_LINK;
}

/* Windows tools write folder entries with backslashes, such as "d\e\";
 * the library makes them folders too. */
int folder_name(const char *name)
{
    size_t n = strlen(name);
    return n > 0 && (name[n - 1] == '/' || name[n - 1] == '\\');
}

int is_folder(const Entry *e)
{
    unsigned mode = unix_mode(e);
    return (mode & TYPE_MASK) == TYPE_FOLDER || folder_name(e->name);
}

/* The entry's comment, as the library read it for the callback. */
static char *read_entry_comment(void)
{
    char *text = need(malloc(entry_comment_length + 1));
    memcpy(text, entry_comment, entry_comment_length + 1);
    return text;
}

/* The callback's size is cut to INT_MAX: crec64 holds the sizes whole. */
static int survey_one(const char *name, int size, int32_t user_value)
{
    (void)user_value;
    (void)size;
    surveyed++;
    int selected = selects(name);
    if (selected) {
        chosen.entries++;
        if (folder_name(name))
            chosen.folders++;
        else
            chosen.files++;
        chosen.bytes += crec64.uncompressed_size;
        chosen.packed += crec64.compressed_size;
        if (action == LIST)
            list_line(name, crec64.uncompressed_size);
    }
    /* A listing keeps what it lists; an exact selection needs every entry. */
    int listing = action == LIST_LONG || action == LIST_JSON;
    if (!keep_entries || (listing && !selected))
        return 0;
    if (kept_for_sharing && entry_count == KEPT_FOR_SHARING_MAX) {
        for (size_t i = 0; i < entry_count; i++)
            free(entries[i].name);
        free(entries);
        entries = NULL;
        entry_count = entry_cap = 0;
        keep_entries = kept_for_sharing = 0;
        return 0;
    }
    if (entry_count == entry_cap) {
        entry_cap = entry_cap ? entry_cap * 2 : 256;
        entries = need(realloc(entries, entry_cap * sizeof *entries));
    }
    Entry *e = &entries[entry_count++];
    memset(e, 0, sizeof *e);
    e->name = need(strdup(name));
    e->size = crec64.uncompressed_size;
    e->packed = crec64.compressed_size;
    e->crc = crec.crc32;
    e->attributes = crec.external_attributes;
    unsigned method; /* beneath AES, that of the data */
    e->encryption = entry_encryption(&method);
    e->method = (uint16_t)method;
    e->date = crec.last_mod_date;
    e->time = crec.last_mod_time;
    e->flags = crec.general_flags;
    e->exact = (unsigned)entry_modified_time(&e->mtime, &e->mtime_ns);
    e->format = crec.version_needed[1];
    e->host = crec.version_made_by[1];
    e->offset = (uint32_t)crec64.local_header_offset;
    e->selected = (unsigned)selected;
    if (action == LIST_JSON)
        e->comment = read_entry_comment();
    return 0;
}

/* Runs the survey.  Its standard error is captured (the pass that follows
 * reports the same findings, and a first-contact failure shows it after a
 * line of the command's own); the comment it shows on standard output goes
 * out where the run shows one. */
int survey(void)
{
    int needed =
        action == LIST_LONG || action == LIST_JSON ||
        ((action == EXTRACT || action == TEST) && jobs > 1) ||
        ((action == EXTRACT || action == TO_STDOUT || action == TO_PIPE || action == TEST) &&
         (exclude_count > 0 || (ignore_case && include_count > 0)));
    kept_for_sharing =
        !needed && (action == EXTRACT || action == TEST) && jobs == 0 && cores_available() > 1;
    keep_entries = needed || kept_for_sharing;
    int listing = action == LIST || action == LIST_LONG;
    int shows_comment = quiet == 0 && (listing || action == EXTRACT || action == TO_STDOUT);
    out_policy = shows_comment ? PASS : DROP;
    err_policy = CAPTURE;
    captured_len = 0;
    int result = KtUnzipEnumFiles(archive, "", survey_one, 0);
    out_policy = err_policy = PASS;
    return result;
}

/* The same for an archive read front to back from fd: the library's
 * listing walk reports each member as it passes over it, with what its
 * local header and data descriptor tell.  What the walk finds wrong goes
 * to standard error as it is said. */
int survey_stream(int fd)
{
    keep_entries = action == LIST_LONG || action == LIST_JSON;
    Kt_Init_extract();
    Kt_Init_file_io();
    Kt_Init_unzip();
    vflag = 1;
    quietflg = 2;
    pEnumFilesCallBack = survey_one;
    out_policy = DROP;
    err_policy = PASS;
    int result = process_stream(fd);
    out_policy = err_policy = PASS;
    pEnumFilesCallBack = NULL;
    vflag = 0;
    return result;
}

/* ---- first contact ---- */

/* A folder given as the archive, with no ZIP archive of that name beside
 * it, is said to be one (the library would only look for "DIR.zip"). */
int check_not_a_folder(void)
{
    struct stat st;
    if (stat(archive, &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    char *zip = joined(archive, ".zip");
    int beside = stat(zip, &st) == 0;
    free(zip);
    if (beside)
        return -1;
    fprintf(err, "ktunzip: %s is a folder, not a ZIP archive\n", archive);
    return exit_status(KTUNZIP_NOT_FOUND);
}

/* After the survey: a line of the command's own for an archive that cannot
 * be read at all, followed by what the library said.  Returns the exit
 * status to end with, or -1 to go on. */
int report_first_contact(int result)
{
    if (strcmp(zipfn, archive) != 0)
        shown_archive = joined(archive, ".zip");
    else
        shown_archive = (char *)archive;
    const char *reason = NULL;
    char why[300];
    if (result == KTUNZIP_NOT_FOUND) {
        size_t n = strlen(archive);
        if (n >= 4 && strcmp(archive + n - 4, ".zip") == 0) /* as typed, once */
            fprintf(err, "ktunzip: cannot find %s\n", archive);
        else
            fprintf(err, "ktunzip: cannot find %s or %s.zip\n", archive, archive);
        return exit_status(result);
    }
    if (result == KTUNZIP_NO_BUFFERS) {
        fprintf(err, "ktunzip: not enough memory\n");
        return exit_status(result);
    }
    if (result == KTUNZIP_CANNOT_OPEN) {
        int fd = open(zipfn, O_RDONLY);
        snprintf(why, sizeof why, "cannot be opened: %s", fd < 0 ? strerror(errno) : "refused");
        if (fd >= 0)
            close(fd);
        reason = why;
    } else if (result == KTUNZIP_MULTI_DISK) {
        reason = "is one part of a multi-disk archive, which cannot be read";
    } else if (captured_kinds & KIND_BIT(KT_MSG_NOT_ZIP)) {
        reason = "is not a ZIP archive (it has no end-of-central-directory record)";
    }
    if (!reason)
        return -1;
    fprintf(err, "ktunzip: %s %s\n", shown_archive, reason);
    if (captured_len > 0)
        fwrite(captured, 1, captured_len, err);
    return exit_status(result);
}

/* ---- link targets for the long listings ---- */

enum { LINK_TARGET_MAX = 4096 };

/* Reads the targets of the selected links with one pass that writes them
 * to a temporary file as standard output, in central order, and cuts them
 * apart by their sizes.  Where that does not add up, no target is shown. */
void read_link_targets(void)
{
    size_t links = 0;
    uint64_t total = 0;
    for (size_t i = 0; i < entry_count; i++) {
        if (entries[i].selected && is_link(&entries[i])) {
            if (entries[i].size > LINK_TARGET_MAX)
                return;
            links++;
            total += entries[i].size;
        }
    }
    if (links == 0)
        return;
    FILE *tmp = tmpfile();
    int saved = dup(1);
    if (!tmp || saved < 0) {
        if (tmp)
            fclose(tmp);
        if (saved >= 0)
            close(saved);
        return;
    }
    char **list = need(calloc(links + 1, sizeof *list));
    size_t k = 0;
    for (size_t i = 0; i < entry_count; i++)
        if (entries[i].selected && is_link(&entries[i]))
            list[k++] = literal_pattern(entries[i].name, strlen(entries[i].name), "");
    fflush(out);
    dup2(fileno(tmp), 1);
    out_policy = err_policy = DROP;
    Kt_Init_extract();
    Kt_Init_file_io();
    Kt_Init_unzip();
    cflag = 1;
    quietflg = 2;
    fnv = list;
    process_zipfile();
    out_policy = err_policy = PASS;
    dup2(saved, 1);
    close(saved);
    for (k = 0; k < links; k++)
        free(list[k]);
    free(list);
    char *data = need(malloc(total + 1));
    rewind(tmp);
    size_t got = fread(data, 1, total + 1, tmp);
    fclose(tmp);
    if (got == total) {
        size_t at = 0;
        for (size_t i = 0; i < entry_count; i++) {
            Entry *e = &entries[i];
            if (!e->selected || !is_link(e))
                continue;
            e->target = need(malloc(e->size + 1));
            memcpy(e->target, data + at, e->size);
            e->target[e->size] = '\0';
            at += e->size;
        }
    }
    free(data);
}
