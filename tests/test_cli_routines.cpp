// test_cli_routines.cpp -- envargs and its word count, usage, handler and
// dateformat.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "api/cli_routines.h"
#include "support/capture.h"

using kt_test::capture;

namespace {

const char VARIABLE[] = "KTUNZIP_TEST_ARGS";

// envargs's vectors live for the whole process, as a program keeps its
// arguments: they are kept here so the leak checker sees them reachable.
// (A plain array: a container would be destroyed before the check runs;
// volatile, so that an optimising build keeps the stores it never reads.)
char **volatile kept_vectors[64];
unsigned kept_count = 0;
void keep(char **vector)
{
    if (kept_count < sizeof kept_vectors / sizeof kept_vectors[0]) {
        kept_vectors[kept_count++] = vector;
    }
}

// Runs envargs over {"prog", "old1", "old2"} with the variable set to value
// (unset for nullptr); returns the new vector's words.
std::vector<std::string> merged(const char *value, int *count_out = nullptr,
                                bool *vector_replaced = nullptr)
{
    if (value) {
        setenv(VARIABLE, value, 1);
    } else {
        unsetenv(VARIABLE);
    }
    static char prog[] = "prog", old1[] = "old1", old2[] = "old2";
    static char *vector[] = {prog, old1, old2, nullptr};
    int argc = 3;
    char **argv = vector;
    envargs(&argc, &argv, VARIABLE);
    keep(argv);
    std::vector<std::string> words;
    for (int i = 0; i < argc; i++) {
        words.push_back(argv[i]);
    }
    EXPECT_EQ(argv[argc], nullptr) << "vector not terminated";
    if (count_out) *count_out = argc;
    if (vector_replaced) *vector_replaced = argv != vector;
    return words;
}

}  // namespace

TEST(Envargs, WordSplitting)
{
    using W = std::vector<std::string>;
    struct {
        const char *name, *value;
        W words;
    } rows[] = {
        {"two words, two spaces", "-o  -q", {"prog", "-o", "-q", "old1", "old2"}},
        {"leading space", " -t", {"prog", "", "-t", "old1", "old2"}},
        {"only spaces", "   ", {"prog", "", "old1", "old2"}},
        {"trailing spaces", "-n   ", {"prog", "-n", "old1", "old2"}},
        {"tab inside a word", "a\tb c", {"prog", "a\tb", "c", "old1", "old2"}},
        {"runs of spaces everywhere", "  x   y  ", {"prog", "", "x", "y", "old1", "old2"}},
        {"one word", "-qq", {"prog", "-qq", "old1", "old2"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        int count = 0;
        EXPECT_EQ(merged(row.value, &count), row.words);
        EXPECT_EQ(count, int(row.words.size()));
    }
}

TEST(Envargs, UnsetOrEmptyVariableChangesNothing)
{
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        bool replaced = true;
        int count = 0;
        EXPECT_EQ(merged(value, &count, &replaced), (std::vector<std::string>{"prog", "old1", "old2"}));
        EXPECT_EQ(count, 3);
        EXPECT_FALSE(replaced);
    }
}

// The environment's value and the old vector stay as they were.
TEST(Envargs, LeavesTheValueAndTheOldVectorAlone)
{
    setenv(VARIABLE, "a b", 1);
    char prog[] = "prog";
    char *vector[] = {prog, nullptr};
    int argc = 1;
    char **argv = vector;
    envargs(&argc, &argv, VARIABLE);
    keep(argv);
    EXPECT_EQ(argc, 3);
    EXPECT_STREQ(getenv(VARIABLE), "a b");
    EXPECT_EQ(vector[0], prog);
    EXPECT_EQ(vector[1], nullptr);
}

TEST(Envargs, CountZeroChangesNothing)
{
    setenv(VARIABLE, "-o -q", 1);
    char *vector[] = {nullptr};
    int argc = 0;
    char **argv = vector;
    envargs(&argc, &argv, VARIABLE);
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv, vector);
}

TEST(Envargs, CountEnvWords)
{
    struct {
        const char *text;
        int words;
    } rows[] = {{"", 0}, {"a", 1}, {"a b", 2}, {"a  b", 2}, {" a", 2}, {"   ", 1},
                {"a ", 1}, {"a\tb", 1}, {" a  b ", 3}};
    for (const auto &row : rows) {
        EXPECT_EQ(count_env_words(row.text), row.words) << '"' << row.text << '"';
    }
}

TEST(Usage, StreamsAndResults)
{
    auto normal = capture([] { return usage(0); });
    auto error = capture([] { return usage(1); });
    auto other = capture([] { return usage(-7); });
    EXPECT_EQ(normal.result, 0);
    EXPECT_EQ(error.result, 10);
    EXPECT_EQ(other.result, 10);
    EXPECT_EQ(normal.err, "");
    EXPECT_EQ(error.out, "");
    EXPECT_NE(normal.out, "");
    EXPECT_EQ(error.err, normal.out);
    EXPECT_EQ(other.err, normal.out);
}

// The option letters, line by line, in their order and columns.
TEST(Usage, LettersOrderAndPairing)
{
    std::string text = capture([] { return usage(0); }).out;
    std::vector<std::string> rows;
    std::istringstream lines(text);
    std::regex option("(^| )-([A-Za-z])  ");
    for (std::string line; std::getline(lines, line);) {
        std::string letters;
        for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
            letters += (*it)[2].str();
        }
        if (!letters.empty()) rows.push_back(letters);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"xl", "cv", "fp", "ut", "z", "n", "oa", "jU", "qV", "y"}));
    EXPECT_NE(text.find("  -o  overwrite files without asking        -a  convert text (CR LF => LF)\n"),
              std::string::npos);
    // The "z" row has an empty left column; the "n" row an empty right one.
    EXPECT_TRUE(std::regex_search(text, std::regex("\n +-z  [^\n]*\n")));
    EXPECT_TRUE(std::regex_search(text, std::regex("\n  -n  never overwrite existing files\n")));
    EXPECT_EQ(text.rfind("ktunzip", 0), 0u) << "the banner names the library first";
    EXPECT_NE(text.find("Usage: ktunzip "), std::string::npos);
    EXPECT_NE(text.find("\n\n"), std::string::npos);
}

TEST(Handler, OtherSignalsExitZeroAfterANewline)
{
    EXPECT_EXIT(handler(SIGINT), ::testing::ExitedWithCode(0), "^\n$");
    EXPECT_EXIT(handler(SIGTERM), ::testing::ExitedWithCode(0), "^\n$");
}

TEST(Handler, BusErrorAndSegmentationFaultExitThree)
{
    EXPECT_EXIT(handler(SIGSEGV), ::testing::ExitedWithCode(3),
                "^\nerror:  zipfile probably corrupt\n$");
    EXPECT_EXIT(handler(SIGBUS), ::testing::ExitedWithCode(3),
                "^\nerror:  zipfile probably corrupt\n$");
}

// Installed as a handler, it turns a real fault into status 3.
TEST(Handler, InstalledForARealFault)
{
    EXPECT_EXIT(
        {
            signal(SIGSEGV, handler);
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(3), "error:  zipfile probably corrupt\n");
}

TEST(Dateformat, IsZero)
{
    EXPECT_EQ(dateformat(), 0);
}
