// test_call_ends.cpp -- every extraction call ends the same way, whether
// it reads an archive file (KtUnzip) or a stream (KtUnzipStream): the
// password the callback gave is wiped from the library's memory, and a
// pattern that matched nothing gives 1111.
#include <gtest/gtest.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "ktunzip.h"
#include "support/capture.h"
#include "support/encrypted.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// Made at run time, so that no copy stands in the program's data.
std::string password()
{
    std::string p = "wipe-";
    for (int i = 0; i < 3; ++i)
        p += static_cast<char>('k' + i);
    return p + "-after-the-call";
}

int give_password(const char *, int, char *buffer, int size, void *)
{
    snprintf(buffer, static_cast<size_t>(size), "%s", password().c_str());
    return 0;
}

// Times text stands in the n bytes at p.  The bytes are read one by one
// and past the sanitizer's view: the program's data holds its redzones.
__attribute__((no_sanitize("address"))) int occurrences(const char *p, size_t n,
                                                         const std::string &text)
{
    int found = 0;
    for (size_t i = 0; i + text.size() <= n; ++i) {
        size_t k = 0;
        while (k < text.size() && p[i + k] == text[k])
            ++k;
        found += k == text.size() ? 1 : 0;
    }
    return found;
}

// Places in the program's writable data (where the library, linked in
// statically, keeps its module-level state) that hold the bytes of text.
int copies_in_static_data(const std::string &text)
{
    struct Search {
        const std::string *text;
        int found;
    } search = {&text, 0};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            if (info->dlpi_name[0] != '\0')
                return 1;  // the program comes first
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W))
                    s->found += occurrences(
                        reinterpret_cast<const char *>(info->dlpi_addr + ph.p_vaddr),
                        ph.p_memsz, *s->text);
            }
            return 1;
        },
        &search);
    return search.found;
}

char planted[64];  // the scanner's own check: a copy it must find

int stream_of(const char *path, const char *pattern)
{
    int fd = open(path, O_RDONLY);
    int r = KtUnzipStream(fd, path, pattern, "tqq", nullptr);
    close(fd);
    return r;
}

struct CallEnds : ::testing::Test {
    TempDir dir;
    void SetUp() override
    {
        write_file("a.txt", "the data under the password\n");
        const std::string cmd = "7z a -tzip -mem=ZipCrypto -p'" + password() +
                                "' p.zip a.txt >/dev/null 2>&1";
        if (!have("7z i"))
            GTEST_SKIP() << "7z not found";
        ASSERT_TRUE(make_encrypted(cmd, "p.zip", {password().c_str(), "wrong"}));
        KtUnzipSetPasswordCallBack(give_password, 1, nullptr);
    }
    void TearDown() override { KtUnzipSetPasswordCallBack(nullptr, 0, nullptr); }
};

TEST_F(CallEnds, ScannerFindsAPlantedCopy)
{
    snprintf(planted, sizeof planted, "%s", password().c_str());
    EXPECT_EQ(copies_in_static_data(password()), 1);
    memset(planted, 0, sizeof planted);
    EXPECT_EQ(copies_in_static_data(password()), 0);
}

TEST_F(CallEnds, FileCallWipesTheCallbacksPassword)
{
    EXPECT_EQ(capture([] { return KtUnzip("p.zip", "*", "tqq", nullptr); }).result, 0);
    EXPECT_EQ(copies_in_static_data(password()), 0);
}

TEST_F(CallEnds, StreamCallWipesTheCallbacksPassword)
{
    EXPECT_EQ(capture([] { return stream_of("p.zip", "*"); }).result, 0);
    EXPECT_EQ(copies_in_static_data(password()), 0);
}

TEST_F(CallEnds, PatternMatchingNothing)
{
    EXPECT_EQ(capture([] { return KtUnzip("p.zip", "none", "tqq", nullptr); }).result, 1111);
    EXPECT_EQ(capture([] { return stream_of("p.zip", "none"); }).result, 1111);
}

}  // namespace
