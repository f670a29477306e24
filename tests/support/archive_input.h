// archive_input.h -- a test fixture that opens bytes as the archive and
// stands the input at a chosen position, with a MemberInfo of its own as
// the current entry, for tests of the record and field readers.
#ifndef KT_TEST_ARCHIVE_INPUT_H
#define KT_TEST_ARCHIVE_INPUT_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "api/entry.h"
#include "extract/admit.h"
#include "io/input.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

namespace kt_test {

struct ArchiveInputTest : ::testing::Test {
    TempDir dir;
    MemberInfo mi{};

    void SetUp() override
    {
        Kt_Init_unzip();
        ASSERT_EQ(setup_buffers(), 0);
        pInfo = &mi;
    }
    void TearDown() override
    {
        if (zipfd > 0)
            close(zipfd);
        pInfo = &info[0];
    }
    // Opens bytes as a.zip with the input at position at.
    void open_at(const std::string &bytes, int at)
    {
        if (zipfd > 0)
            close(zipfd);
        write_file("a.zip", bytes);
        strcpy(zipfn, "a.zip");
        ziplen = static_cast<int>(bytes.size());
        cur_zipfile_bufstart = 0;
        inptr = inbuf;
        incnt = 0;
        ASSERT_EQ(open_input_file(), 0);
        ASSERT_EQ(reposition_input(at), 0);
    }
    int position() const { return cur_zipfile_bufstart + static_cast<int>(inptr - inbuf); }
};

}  // namespace kt_test

#endif
