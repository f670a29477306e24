// test_visible.cpp -- names and comments from an archive never drive the
// terminal: the bytes that start control sequences are shown as \xHH
// wherever the library prints a name or a comment, the texts of ordinary
// names stay exactly as they were, and callbacks still get the names as
// they were read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktunzip_internals.h"
#include "io/visible.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

TEST(Visible, Table)
{
    struct {
        const char *what;
        std::string text, shown;
    } rows[] = {
        {"ordinary name", "dir/file name.txt", "dir/file name.txt"},
        {"tab and line feed kept", "a\tb\nc", "a\tb\nc"},
        {"CR LF kept as a line end", "a\r\nb", "a\r\nb"},
        {"lone CR shown", "a\rb", "a\\x0db"},
        {"CR at the end shown", "a\r", "a\\x0d"},
        {"screen cleared", "x\x1b[2Jy", "x\\x1b[2Jy"},
        {"window title set", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"backspaces", "safe\b\b\b\bevil", "safe\\x08\\x08\\x08\\x08evil"},
        {"first control byte", "\x01", "\\x01"},
        {"last control byte", "\x1f", "\\x1f"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"bytes from 0x80 pass", "caf\xc3\xa9 \x9b", "caf\xc3\xa9 \x9b"},
        // C1 controls in UTF-8: U+009B (CSI) would start a sequence as ESC [
        // does; both bytes are shown.
        {"C1 CSI in UTF-8", "x\xc2\x9b" "2Jy", "x\\xc2\\x9b2Jy"},
        {"first C1 control", "\xc2\x80", "\\xc2\\x80"},
        {"last C1 control", "a\xc2\x9f", "a\\xc2\\x9f"},
        {"U+00A0 is a letter", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"lone C2 at the end", "a\xc2", "a\xc2"},
        {"C1 beside C0", "\x1b\xc2\x9b", "\\x1b\\xc2\\x9b"},
        {"empty", "", ""},
    };
    for (const auto &r : rows)
        EXPECT_EQ(std::string(visible_text(r.text.c_str())), r.shown) << r.what;
}

TEST(Visible, OrdinaryTextIsReturnedItselfAndCopiesLastFourCalls)
{
    const char *plain = "plain";
    EXPECT_EQ(visible_text(plain), plain);
    const char *a = visible_text("\x1b" "a");
    const char *b = visible_text("\x1b" "b");
    const char *c = visible_text("\x1b" "c");
    const char *d = visible_text("\x1b" "d");
    EXPECT_STREQ(a, "\\x1ba");
    EXPECT_STREQ(b, "\\x1bb");
    EXPECT_STREQ(c, "\\x1bc");
    EXPECT_STREQ(d, "\\x1bd");
    std::string long_name(1024, '\x1b');
    std::string want;
    for (int i = 0; i < 1024; ++i)
        want += "\\x1b";
    EXPECT_EQ(std::string(visible_text(long_name.c_str())), want);
}

std::vector<std::string> reported;
int report(const char *name, int, int32_t)
{
    reported.push_back(name);
    return 0;
}

// An archive whose name and comment carry escape sequences.
void write_escaping_archive()
{
    ZipBuilder z;
    z.add_stored("a\x1b[2Jb", "data");
    z.end.comment = "hi\x1b]0;owned\x07 there";
    z.write("t.zip");
}

TEST(Visible, TestedNameAndCommentAreShown)
{
    TempDir dir;
    write_escaping_archive();
    Captured c = capture([] { return KtUnzip("t.zip", "*", "t", nullptr); });
    EXPECT_EQ(c.result, 0);
    std::string shown = "a\\x1b[2Jb";  // padded to 22 characters as shown
    EXPECT_EQ(c.out, "[t.zip] comment:\nhi\\x1b]0;owned\\x07 there\n"
                     "  Testing: " + shown + std::string(22 - shown.size(), ' ') + "  OK\n");
    EXPECT_EQ(c.err, "");
}

TEST(Visible, MessagesShowTheName)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("e\x1b[1mx", "data").method(98);
    z.write("t.zip");
    Captured c = capture([] { return KtUnzip("t.zip", "*", "q", nullptr); });
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.err, " skipping: e\\x1b[1mx               compression method 98\n");
}

TEST(Visible, EnumerationGetsTheNameAsRead)
{
    TempDir dir;
    write_escaping_archive();
    reported.clear();
    Captured c = capture([] { return KtUnzipEnumFiles("t.zip", "", report, 0); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(reported, std::vector<std::string>{"a\x1b[2Jb"});
    EXPECT_EQ(c.out, "[t.zip] comment:\nhi\\x1b]0;owned\\x07 there\n");
}

}  // namespace
