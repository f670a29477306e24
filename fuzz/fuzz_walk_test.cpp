// fuzz_walk_test.cpp -- libFuzzer target: test mode and extraction to
// standard output (KtUnzip with "t" or "c"), which decode every member and
// must create nothing, with the checks of walk_harness.h after each input.
#include "walk_harness.h"

static const char *const OPTIONS[] = {"t", "tq", "tqq", "c"};

// A progress callback, which neither test mode nor standard output calls
// with a file; it is there so that a call of it would be exercised.
static int progress(int) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    walk_fuzz::prepare(data, size);
    int before = walk_fuzz::count_descriptors();
    const char *options = OPTIONS[walk_fuzz::choice(data, size, sizeof OPTIONS / sizeof *OPTIONS)];
    KtUnzip(walk_fuzz::archive.c_str(), "*", options, progress);
    if (walk_fuzz::listing(".") != "")
        walk_fuzz::fail("testing created a file");
    walk_fuzz::check(before);
    return 0;
}
