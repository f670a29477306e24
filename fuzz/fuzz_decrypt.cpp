// fuzz_decrypt.cpp -- libFuzzer target: encrypted members under a fixed
// password ("password"), tested or extracted to standard output, so that
// the traditional encryption header, the AES extra field, salt, verifier
// and authentication code, and the decryption beneath every decoder meet
// damaged input.  Some inputs also get the password callback (a wrong
// answer, then the right one) so that its tries run.  After each input the
// checks of walk_harness.h, no file created, and no cipher left set.
#include "walk_harness.h"

#include "io/decrypt.h"

static const char *const OPTIONS[] = {"t", "tq", "c", "t"};

static int answer(const char *, int attempt, char *password, int size, void *)
{
    snprintf(password, (size_t)size, "%s", attempt == 1 ? "not it" : "password");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    walk_fuzz::prepare(data, size);
    int before = walk_fuzz::count_descriptors();
    unsigned pick = walk_fuzz::choice(data, size, sizeof OPTIONS / sizeof *OPTIONS);
    KtUnzipSetPassword(pick == 3 ? nullptr : "password");
    KtUnzipSetPasswordCallBack(pick == 3 ? answer : nullptr, 2, nullptr);
    KtUnzip(walk_fuzz::archive.c_str(), "*", OPTIONS[pick], nullptr);
    if (cipher_kind != CIPHER_NONE)
        walk_fuzz::fail("a member's cipher was left set");
    if (walk_fuzz::listing(".") != "")
        walk_fuzz::fail("testing created a file");
    walk_fuzz::check(before);
    return 0;
}
