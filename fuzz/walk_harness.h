// walk_harness.h -- what the three fuzz targets of the archive walk share
// (fuzz_walk_list, fuzz_walk_test, fuzz_walk_extract): the fuzzer's bytes
// become an archive file, one entry point runs on it, and afterwards the
// run must have left nothing behind.
//
// Layout, made once per process under a fresh temporary directory:
//
//   <root>/a.zip               the archive of the current input
//   <root>/up1/up2/tree/       the working directory of the call, emptied
//                              and made anew before every input
//
// After each input, <root> holds only a.zip and up1, up1 only up2, up2
// only tree: a name that climbs out by "..", or a link written through,
// would leave something there.  The count of open descriptors is the same
// as before the call; leaks of memory are LeakSanitizer's to find.
// Standard input is /dev/null, so every question of the dialogue meets the
// end of its input.  The library's messages are many: unless the command
// line sets -close_fd_mask itself, the targets add -close_fd_mask=3, which
// sends standard output and error to /dev/null while libFuzzer and the
// sanitizers report on a stream of their own (give -close_fd_mask=0 to see
// the messages, for instance when running one input again).
//
// The last byte of the input picks one of a target's few option strings
// (or patterns); it belongs to the archive all the same, and a sound
// archive ends in the end record's comment length or its comment.
#ifndef KT_FUZZ_WALK_HARNESS_H
#define KT_FUZZ_WALK_HARNESS_H

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ktunzip.h"

namespace walk_fuzz {

static std::string root;     // the fresh temporary directory of this process
static std::string archive;  // root + "/a.zip"
static std::string tree;     // root + "/up1/up2/tree"
static std::string home;     // the working directory the fuzzer started in

static void fail(const char *what)
{
    fprintf(stderr, "walk fuzzer: %s\n", what);
    abort();
}

static int count_descriptors(void)
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        fail("cannot read /proc/self/fd");
    int n = 0;  // entries, "." and ".." and the directory's own descriptor included
    while (readdir(d))
        ++n;
    closedir(d);
    return n;
}

// The names in dir other than "." and "..", sorted, separated by blanks.
static std::string listing(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        fail("a directory above the tree is gone");
    std::string names[4];
    int n = 0;  // names seen
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (n == 4)
            break;  // more than any expected listing: fails below
        names[n++] = e->d_name;
    }
    closedir(d);
    if (n == 2 && names[1] < names[0])
        std::swap(names[0], names[1]);
    std::string s;
    for (int i = 0; i < n; ++i)
        s += names[i] + " ";
    return s;
}

static int remove_one(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// Removes the tree (never following a link) and makes it anew, empty.
static void fresh_tree(void)
{
    if (chdir(root.c_str()) != 0)
        fail("cannot enter the root");
    struct stat st;
    if (lstat(tree.c_str(), &st) == 0) {
        // Directories the archive made without write or search permission
        // are opened up first (as root that is not needed, elsewhere it is).
        nftw(tree.c_str(), [](const char *p, const struct stat *s, int type, struct FTW *) {
            if (type == FTW_D || type == FTW_DNR)
                chmod(p, (s->st_mode & 07777) | 0700);
            return 0;
        }, 16, FTW_PHYS);
        if (nftw(tree.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS) != 0)
            fail("cannot empty the tree");
    }
    if (mkdir(tree.c_str(), 0755) != 0 || chdir(tree.c_str()) != 0)
        fail("cannot make the tree");
}

static void setup(void)
{
    char tmpl[] = "/tmp/ktunzip_walk_XXXXXX";
    if (!mkdtemp(tmpl))
        fail("cannot make the root");
    root = tmpl;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        fail("cannot tell the working directory");
    home = cwd;
    archive = root + "/a.zip";
    tree = root + "/up1/up2/tree";
    if (mkdir((root + "/up1").c_str(), 0755) != 0 ||
        mkdir((root + "/up1/up2").c_str(), 0755) != 0)
        fail("cannot make the directories above the tree");
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) != 0)
        fail("cannot make /dev/null standard input");
    close(null);
    // The files the library creates get the archive's bits exactly; the
    // directories get the creation mask's.
    umask(022);
}

// Writes the input as the archive and makes the tree fresh.
static void prepare(const uint8_t *data, size_t size)
{
    if (root.empty())
        setup();
    int fd = open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || (size > 0 && write(fd, data, size) != (ssize_t)size) || close(fd) != 0)
        fail("cannot write the archive");
    fresh_tree();
}

// After the call: nothing outside the tree, no descriptor left open.  The
// fuzzer's own working directory is restored: it names its corpus and
// its findings relative to it.
static void check(int descriptors_before)
{
    if (count_descriptors() != descriptors_before)
        fail("a descriptor was left open");
    if (listing(root) != "a.zip up1 ")
        fail("something was created beside the archive");
    if (listing(root + "/up1") != "up2 ")
        fail("something was created two levels above the tree");
    if (listing(root + "/up1/up2") != "tree ")
        fail("something was created beside the tree");
    if (chdir(home.c_str()) != 0)
        fail("cannot leave the tree");
}

// One of n choices, picked by the input's last byte.
static unsigned choice(const uint8_t *data, size_t size, unsigned n)
{
    return size > 0 ? data[size - 1] % n : 0;
}

}  // namespace walk_fuzz

// Runs before libFuzzer reads its flags, so an added flag counts as given.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static char quiet[] = "-close_fd_mask=3";
    static char *args[256];  // the command line with the flag added
    for (int i = 1; i < *argc; ++i)
        if (strncmp((*argv)[i], "-close_fd_mask=", 15) == 0)
            return 0;
    if (*argc + 2 > 256)
        return 0;
    for (int i = 0; i < *argc; ++i)
        args[i] = (*argv)[i];
    args[*argc] = quiet;
    args[*argc + 1] = nullptr;
    *argc += 1;
    *argv = args;
    return 0;
}

#endif
