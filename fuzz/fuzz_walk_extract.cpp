// fuzz_walk_extract.cpp -- libFuzzer target: the whole extraction of an
// archive (KtUnzip) into a fresh directory, with the checks of
// walk_harness.h after each input.  Option strings: overwriting (links
// replaced, later members over earlier ones), the default (every question
// answered by the end of input), junked paths, freshen, append mode.
#include "walk_harness.h"

static const char *const OPTIONS[] = {"o", "", "oj", "of", "oy", "oq"};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    walk_fuzz::prepare(data, size);
    int before = walk_fuzz::count_descriptors();
    const char *options = OPTIONS[walk_fuzz::choice(data, size, sizeof OPTIONS / sizeof *OPTIONS)];
    KtUnzip(walk_fuzz::archive.c_str(), "*", options, nullptr);
    walk_fuzz::check(before);
    return 0;
}
