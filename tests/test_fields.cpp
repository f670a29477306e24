// test_fields.cpp -- do_string: skipping, showing the archive comment in
// chunks with carriage returns removed, reading names (truncation) and
// extra fields, and the end of the file inside a field.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "api/entry.h"
#include "directory/fields.h"
#include "extract/admit.h"
#include "io/input.h"
#include "support/archive_input.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

struct Fields : ArchiveInputTest {
    std::string next(unsigned n)
    {
        std::string s(n, '\0');
        int got = readbuf(&s[0], n);
        s.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return s;
    }
};

TEST_F(Fields, LengthZeroReadsNothingAndKeepsTheFields)
{
    open_at("abcdef", 2);
    strcpy(filename, "kept");
    uint8_t *kept = static_cast<uint8_t *>(malloc(1));
    extra_field = kept;
    for (int mode = 0; mode <= 3; ++mode)
        EXPECT_EQ(do_string(0, mode), 0) << mode;
    EXPECT_STREQ(filename, "kept");
    EXPECT_EQ(extra_field, kept);
    EXPECT_EQ(position(), 2);
    EXPECT_EQ(do_string(3, 7), 0);  // unknown mode: nothing happens
    EXPECT_EQ(position(), 2);
}

TEST_F(Fields, SkipMovesByExactlyTheLength)
{
    std::string bytes(6000, 'x');
    bytes[100 + 1000] = 'A';
    bytes[100 + 1000 + 3000] = 'B';
    open_at(bytes, 100);  // as if 100 bytes of other data stood in front
    EXPECT_EQ(do_string(1000, DS_SKIP), 0);
    EXPECT_EQ(position(), 1100);
    EXPECT_EQ(next(1), "A");
    EXPECT_EQ(do_string(2999, DS_SKIP), 0);  // into another block
    EXPECT_EQ(next(1), "B");
    // A skip to a block beyond the file finds nothing there.
    EXPECT_EQ(do_string(20000, DS_SKIP), 51);
}

TEST_F(Fields, CommentShownWithCarriageReturnsRemoved)
{
    struct {
        const char *what;
        std::string comment;
        std::string out;
    } rows[] = {
        {"CR LF becomes LF", "one\r\ntwo\r\n", "one\ntwo\n\n"},
        {"lone CR dropped", "a\rb", "ab\n"},
        {"CR CR LF becomes CR LF", "a\r\r\nb", "a\r\nb\n"},
        {"CR at the end dropped", "a\r", "a\n"},
        {"zero byte stops the chunk", std::string("ab\0cd", 5), "ab\n"},
    };
    for (const auto &r : rows) {
        open_at(r.comment + "NEXT", 0);
        Captured c = capture(
            [&] { return do_string(static_cast<unsigned>(r.comment.size()), DS_DISPLAY); });
        EXPECT_EQ(c.result, 0) << r.what;
        EXPECT_EQ(c.out, r.out) << r.what;
        EXPECT_EQ(next(4), "NEXT") << r.what;
    }
}

TEST_F(Fields, LongCommentInChunksOf2048)
{
    // Chunk 1 holds a zero byte at 10 and ends in a CR; chunk 2 starts with
    // LF: each chunk is printed up to its first zero byte, and the CR at the
    // chunk's end is dropped by itself.
    std::string comment(5000, 'c');
    comment[10] = '\0';
    comment[2047] = '\r';
    comment[2048] = '\n';
    open_at(comment, 0);
    Captured c = capture([] { return do_string(5000, DS_DISPLAY); });
    EXPECT_EQ(c.result, 0);
    std::string expected = std::string(10, 'c') + "\n" + std::string(2047, 'c') +
                           std::string(5000 - 4096, 'c') + "\n";
    EXPECT_EQ(c.out, expected);
    EXPECT_EQ(c.err, "");
}

TEST_F(Fields, CommentCutShortReturns51)
{
    open_at("abc", 0);
    Captured c = capture([] { return do_string(10, DS_DISPLAY); });
    EXPECT_EQ(c.result, 51);
    EXPECT_EQ(c.out, "abc");
}

TEST_F(Fields, NamesUpTo1024AreReadWhole)
{
    std::string name(1024, 'n');
    open_at(name + "X", 0);
    Captured c = capture([] { return do_string(1024, DS_FILENAME); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(std::string(filename), name);
    EXPECT_EQ(next(1), "X");
}

TEST_F(Fields, LongerNameIsTruncatedAndItsRestSkipped)
{
    std::string name = std::string(1024, 'n') + "tail";
    open_at(name + "X", 0);
    Captured c = capture([] { return do_string(1028, DS_FILENAME); });
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.err, "warning:  filename too long--truncating.\n[ " + std::string(1024, 'n') +
                         " ]\n");
    EXPECT_EQ(std::string(filename), std::string(1024, 'n'));
    EXPECT_EQ(next(1), "X");  // the next field is read from its place
}

TEST_F(Fields, NameCutShortByTheEndOfTheFile)
{
    // A longer earlier name leaves no bytes behind; nothing at all gives 51.
    memset(filename, 'z', 20);
    open_at("abc", 0);
    EXPECT_EQ(do_string(10, DS_FILENAME), 0);
    EXPECT_EQ(std::string(filename, 11), std::string("abc\0\0\0\0\0\0\0\0", 11));
    EXPECT_EQ(do_string(10, DS_FILENAME), 51);
}

TEST_F(Fields, ExtraFieldReplacesThePreviousOne)
{
    open_at(std::string("UT\5\0abcde", 9) + "xy", 0);
    EXPECT_EQ(do_string(9, DS_EXTRA_FIELD), 0);
    ASSERT_NE(extra_field, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(extra_field), 9),
              std::string("UT\5\0abcde", 9));
    // The next one releases this block (the sanitizer build reports a leak
    // otherwise) and is cut short: 2 of 5 bytes, the rest zero.
    EXPECT_EQ(do_string(5, DS_EXTRA_FIELD), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(extra_field), 5), std::string("xy\0\0\0", 5));
    EXPECT_EQ(do_string(5, DS_EXTRA_FIELD), 51);
}

}  // namespace
