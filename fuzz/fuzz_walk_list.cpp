// fuzz_walk_list.cpp -- libFuzzer target: enumeration (KtUnzipEnumFiles),
// with the checks of walk_harness.h after each input.  Patterns: all
// entries, those under a folder (its prefix cut off), a wildcard, none.
// Every reported name must be a string the callback can read whole.
#include "walk_harness.h"

static const char *const PATTERNS[] = {"*", "dir/*", "*.txt", "d*/x*", ""};

static int entry(const char *name, int, int32_t user_value)
{
    if (user_value != 42)
        walk_fuzz::fail("the caller's value was not passed on");
    volatile size_t n = strlen(name);  // the sanitizer checks the whole name
    (void)n;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    walk_fuzz::prepare(data, size);
    int before = walk_fuzz::count_descriptors();
    const char *pattern = PATTERNS[walk_fuzz::choice(data, size, sizeof PATTERNS / sizeof *PATTERNS)];
    KtUnzipEnumFiles(walk_fuzz::archive.c_str(), pattern, entry, 42);
    if (walk_fuzz::listing(".") != "")
        walk_fuzz::fail("enumeration created a file");
    walk_fuzz::check(before);
    return 0;
}
