// test_command_helpers.cpp -- tables for the ktunzip command's pure helpers:
// exit statuses and the severity of results, pattern forms and the
// selection, UTF-8 checks and visible texts, mode text, the saved
// percentage, and the exact lists (the pattern list of a selection, the
// names of files kept).  The binary is linked with the command's modules.
// The rows set the modules' globals (the selection's lists, the survey's
// records, the kept names) as parse and survey would: those helpers read
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

extern "C" {
#include "command.h"
}

namespace {

// ---- exit statuses and severity ----

TEST(CommandHelpers, ExitStatusOfEveryResult)
{
    struct Row {
        int result, status;
    } const rows[] = {
        {KTUNZIP_OK, 0},
        {KTUNZIP_WARNING, 1},
        {KTUNZIP_ERROR, 2},
        {KTUNZIP_BAD_ARCHIVE, 3},
        {KTUNZIP_NO_MEMORY, 5},
        {KTUNZIP_CANNOT_OPEN, 9},
        {10, 10},  // bad usage, the parser's own result
        {KTUNZIP_MULTI_DISK, 11},
        {KTUNZIP_EARLY_END, 51},
        {KTUNZIP_BAD_CRC, 103},
        {KTUNZIP_CREATE_FAILED, 152},
        {KTUNZIP_DELETE_FAILED, 153},
        {KTUNZIP_STOP_DECODING, 154},
        {KTUNZIP_STOP_FLUSH, 155},
        {KTUNZIP_MEMORY_FULL, 156},
        {KTUNZIP_WRITE_DROPPED, 157},
        {KTUNZIP_WRITE_FAILED, 158},
        {KTUNZIP_NOT_FOUND, 201},
        {KTUNZIP_NO_BUFFERS, 202},
        {KTUNZIP_NO_MATCH, 211},
        // any other result
        {255, 255},
        {256, 255},
        {499, 255},
        {600, 255},
        {1000, 255},
        {1003, 255},
        {-1, 255},
    };
    for (const Row &r : rows)
        EXPECT_EQ(exit_status(r.result), r.status) << "result " << r.result;
    EXPECT_EQ(STATUS_BROKEN_PIPE, 141);
}

TEST(CommandHelpers, SeverityKeepsTheWorseAndNothingMatchedYields)
{
    const int M = KTUNZIP_NO_MATCH;
    struct Row {
        int so_far, result, worse;
    } const rows[] = {
        {0, 0, 0},
        {0, 1, 1},
        {1, 0, 1},
        {1, 2, 2},
        {3, 2, 3},
        {KTUNZIP_BAD_CRC, KTUNZIP_BAD_ARCHIVE, KTUNZIP_BAD_CRC},
        {KTUNZIP_BAD_CRC, KTUNZIP_WRITE_FAILED, KTUNZIP_WRITE_FAILED},
        {KTUNZIP_NO_BUFFERS, KTUNZIP_NOT_FOUND, KTUNZIP_NO_BUFFERS},
        // nothing matched counts only when nothing else went wrong
        {M, 0, M},
        {0, M, M},
        {M, M, M},
        {M, 1, 1},
        {1, M, 1},
        {M, KTUNZIP_BAD_CRC, KTUNZIP_BAD_CRC},
        {KTUNZIP_BAD_CRC, M, KTUNZIP_BAD_CRC},
        {M, KTUNZIP_NO_BUFFERS, KTUNZIP_NO_BUFFERS},
        {KTUNZIP_NO_BUFFERS, M, KTUNZIP_NO_BUFFERS},
    };
    for (const Row &r : rows)
        EXPECT_EQ(worse(r.so_far, r.result), r.worse) << r.so_far << " then " << r.result;

    // A run's results folded in any order give one verdict.
    const std::vector<std::vector<int>> runs = {
        {0, M, 1},
        {M, 0, 0},
        {M, 2, KTUNZIP_BAD_CRC, 0},
        {M, M, 0},
    };
    const int verdicts[] = {1, M, KTUNZIP_BAD_CRC, M};
    for (size_t i = 0; i < runs.size(); i++) {
        std::vector<int> order = runs[i];
        std::sort(order.begin(), order.end());
        do {
            int so_far = 0;
            for (int result : order)
                so_far = worse(so_far, result);
            EXPECT_EQ(so_far, verdicts[i]) << "run " << i;
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// The selection's lists, set for one row and released after it.
struct Selection {
    std::vector<char *> inc, inc_trees, exc, exc_trees;
    std::vector<char> seen;

    Selection(const std::vector<const char *> &in, const std::vector<const char *> &ex, int fold)
    {
        for (const char *p : in) {
            inc.push_back(fold ? lowered(p) : strdup(p));
            inc_trees.push_back(tree_form(inc.back()));
        }
        for (const char *p : ex) {
            exc.push_back(fold ? lowered(p) : strdup(p));
            exc_trees.push_back(tree_form(exc.back()));
        }
        seen.assign(inc.size() + 1, 0);
        includes = inc.data();
        include_trees = inc_trees.data();
        include_seen = seen.data();
        include_count = (int)inc.size();
        excludes = exc.data();
        exclude_trees = exc_trees.data();
        exclude_count = (int)exc.size();
        ignore_case = fold;
    }
    ~Selection()
    {
        for (auto *list : {&inc, &inc_trees, &exc, &exc_trees})
            for (char *p : *list)
                free(p);
        include_count = exclude_count = 0;
        ignore_case = 0;
    }
};

TEST(CommandHelpers, UnmatchedPatternCountsOnlyWhenNothingElseWentWrong)
{
    Selection s({"a", "b"}, {}, 0);
    s.seen[0] = 1;
    s.seen[1] = 1;
    EXPECT_EQ(unmatched_result(0), 0);
    s.seen[1] = 0;
    EXPECT_EQ(unmatched_result(0), KTUNZIP_NO_MATCH);
    EXPECT_EQ(unmatched_result(KTUNZIP_WARNING), KTUNZIP_WARNING);
    EXPECT_EQ(unmatched_result(KTUNZIP_BAD_CRC), KTUNZIP_BAD_CRC);
}

// ---- pattern forms ----

TEST(CommandHelpers, TreeForm)
{
    struct Row {
        const char *pattern, *tree;
    } const rows[] = {
        {"docs", "docs/*"},  {"docs/", "docs/*"}, {"a/b", "a/b/*"},
        {"d?", "d?/*"},      {"[ab]", "[ab]/*"},  {"*.txt", "*.txt/*"},
        {"docs/*", nullptr}, {"*", nullptr},      {"", nullptr},
    };
    for (const Row &r : rows) {
        char *tree = tree_form(r.pattern);
        if (r.tree)
            EXPECT_STREQ(tree, r.tree) << r.pattern;
        else
            EXPECT_EQ(tree, nullptr) << r.pattern;
        free(tree);
    }
}

TEST(CommandHelpers, SelectsFoldersExcludesAndCase)
{
    struct Row {
        std::vector<const char *> includes, excludes;
        int fold;
        const char *name;
        int selected;
    } const rows[] = {
        {{}, {}, 0, "a.txt", 1},
        // a folder's name selects the folder and what lies under it
        {{"docs"}, {}, 0, "docs/", 1},
        {{"docs"}, {}, 0, "docs/README.txt", 1},
        {{"docs"}, {}, 0, "docs/notes/stored.txt", 1},
        {{"docs"}, {}, 0, "docs", 1},
        {{"docs"}, {}, 0, "docsx/a", 0},
        {{"docs"}, {}, 0, "old/docs/a", 0},
        {{"docs/"}, {}, 0, "docs/a", 1},
        {{"docs/"}, {}, 0, "docs", 0},
        {{"d*"}, {}, 0, "docs/a", 1},
        {{"*.txt"}, {}, 0, "docs/a.txt", 1},  // a star crosses slashes
        {{"?.txt"}, {}, 0, "docs/a.txt", 0},
        {{"a", "docs"}, {}, 0, "docs/x", 1},
        // --exclude, in its folder form too
        {{}, {"*.log"}, 0, "a.log", 0},
        {{}, {"*.log"}, 0, "d/a.log", 0},
        {{}, {"*.log"}, 0, "a.txt", 1},
        {{}, {"docs"}, 0, "docs/a", 0},
        {{}, {"docs"}, 0, "docs/", 0},
        {{}, {"docs"}, 0, "docsx", 1},
        {{"docs"}, {"docs/notes"}, 0, "docs/notes/stored.txt", 0},
        {{"docs"}, {"docs/notes"}, 0, "docs/README.txt", 1},
        {{"docs"}, {"docs"}, 0, "docs/a", 0},
        // case: patterns and names lowered alike
        {{"docs"}, {}, 0, "DOCS/a", 0},
        {{"docs"}, {}, 1, "DOCS/a", 1},
        {{"DOCS"}, {}, 1, "docs/a", 1},
        {{}, {"*.LOG"}, 1, "A.log", 0},
        {{}, {"*.log"}, 1, "A.LOG", 0},
        {{"[A]"}, {}, 1, "a", 1},
    };
    for (const Row &r : rows) {
        Selection s(r.includes, r.excludes, r.fold);
        EXPECT_EQ(selects(r.name), r.selected)
            << r.name << " (" << r.includes.size() << " includes, " << r.excludes.size()
            << " excludes, fold " << r.fold << ")";
    }
}

TEST(CommandHelpers, SelectsNotesWhichIncludesMatched)
{
    Selection s({"a*", "b", "c"}, {"ab"}, 0);
    EXPECT_EQ(selects("ab"), 0);  // excluded, yet "a*" matched it
    EXPECT_EQ(selects("b/x"), 1);
    EXPECT_EQ(std::vector<char>(s.seen.begin(), s.seen.begin() + 3), (std::vector<char>{1, 1, 0}));
}

TEST(CommandHelpers, LoweredAndLiteralPatterns)
{
    struct Row {
        const char *text, *lower;
    } const rows[] = {
        {"ABC/Def.TXT", "abc/def.txt"},
        {"\xc3\x84rger", "\xc3\x84rger"},  // in the C locale only A to Z
        {"", ""},
    };
    for (const Row &r : rows) {
        char *l = lowered(r.text);
        EXPECT_STREQ(l, r.lower) << r.text;
        free(l);
    }
    if (!setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale for the rows of UTF-8 case";
    const Row utf8_rows[] = {
        {"\xc3\x84rger/\xc3\x96L", "\xc3\xa4rger/\xc3\xb6l"},  // ÄRGER/ÖL
        {"\xc8\xba", "\xe2\xb1\xa5"},                          // U+023A grows to 3 bytes
        {"A\xff"
         "B\xc3",
         "a\xff"
         "b\xc3"},  // bytes that do not decode stay
    };
    for (const Row &r : utf8_rows) {
        char *l = lowered(r.text);
        EXPECT_STREQ(l, r.lower) << r.text;
        free(l);
    }
    setlocale(LC_CTYPE, "C");
}

TEST(CommandHelpers, LiteralPattern)
{
    struct Row {
        const char *text, *tail, *pattern;
    } const rows[] = {
        {"plain.txt", "", "plain.txt"},
        {"a*b?c[d].txt", "", "a[*]b[?]c[[]d].txt"},
        {"dir[1]/", "*", "dir[[]1]/*"},
        {"", "*", "*"},
    };
    for (const Row &r : rows) {
        char *p = literal_pattern(r.text, strlen(r.text), r.tail);
        EXPECT_STREQ(p, r.pattern) << r.text;
        EXPECT_EQ(match(r.text, p), 1) << p;
        free(p);
    }
}

// ---- UTF-8 checks and visible texts ----

TEST(CommandHelpers, Utf8Length)
{
    struct Row {
        const char *bytes;
        size_t length;
    } const rows[] = {
        {"a", 1},
        {"\x7f", 1},
        {"\xc3\xa4", 2},
        {"\xc2\x80", 2},  // C1 controls are well-formed (listings escape them)
        {"\xc2\x9f", 2},
        {"\xe0\xa0\x80", 3},  // U+0800
        {"\xe2\x82\xac", 3},
        {"\xed\x9f\xbf", 3},  // U+D7FF
        {"\xee\x80\x80", 3},  // U+E000
        {"\xef\xbf\xbf", 3},  // U+FFFF
        {"\xf0\x90\x80\x80", 4},
        {"\xf0\x9f\x98\x80", 4},
        {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF
        // overlong forms
        {"\xc0\x80", 0},
        {"\xc1\xbf", 0},
        {"\xe0\x80\xaf", 0},
        {"\xe0\x9f\xbf", 0},
        {"\xf0\x80\x80\x80", 0},
        {"\xf0\x8f\xbf\xbf", 0},
        // surrogates
        {"\xed\xa0\x80", 0},
        {"\xed\xbf\xbf", 0},
        // beyond U+10FFFF, and bytes that never start a sequence
        {"\xf4\x90\x80\x80", 0},
        {"\xf5\x80\x80\x80", 0},
        {"\xf7\xbf\xbf\xbf", 0},
        {"\xf8\x88\x80\x80\x80", 0},
        {"\xfe", 0},
        {"\xff", 0},
        {"\x80", 0},
        {"\xbf", 0},
        // cut sequences
        {"\xc3", 0},
        {"\xc3"
         "a",
         0},
        {"\xe2\x82", 0},
        {"\xe2\x82"
         "a",
         0},
        {"\xf0\x9f\x98", 0},
        {"\xf0\x9f\x98"
         "a",
         0},
        {"\xe2\xc3\xa4", 0},
    };
    for (const Row &r : rows) {
        std::string shown;
        for (const char *p = r.bytes; *p; p++)
            shown += std::to_string((unsigned char)*p) + " ";
        EXPECT_EQ(utf8_length((const unsigned char *)r.bytes), r.length) << shown;
    }
}

TEST(CommandHelpers, ValidUtf8)
{
    struct Row {
        const char *text;
        int valid;
    } const rows[] = {
        {"", 1},
        {"plain/name.txt", 1},
        {"caf\xc3\xa9/\xe2\x82\xac\xf0\x9f\x98\x80", 1},
        {"line\xe2\x80\xa8sep", 1},
        {"c1\xc2\x85", 1},
        {"\x81"
         "ber",
         0},  // code page 437
        {"cut\xc3", 0},
        {"x\xed\xa0\x80y", 0},
        {"x\xc0\xafy", 0},
        {"x\xf5\x80\x80\x80", 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(valid_utf8(r.text), r.valid) << r.text;
}

TEST(CommandHelpers, VisibleCopyEscapesControls)
{
    struct Row {
        const char *text, *shown;
    } const rows[] = {
        {"plain", "plain"},
        {"a\x01"
         "b",
         "a\\x01b"},
        {"tab\tnl\n", "tab\\x09nl\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x85"
         "x",
         "c1\\xc2\\x85x"},
        {"c1\xc2\x9b[2J", "c1\\xc2\\x9b[2J"},
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
        {"lone\xc2", "lone\xc2"},
        {"\xc3\xa4", "\xc3\xa4"},
    };
    for (const Row &r : rows) {
        char buf[64];
        size_t n = visible_copy(buf, sizeof buf, r.text);
        EXPECT_STREQ(buf, r.shown) << r.text;
        EXPECT_EQ(n, strlen(r.shown));
    }
    // Cut where a last escape might not fit: always a whole escape, and
    // never past the room.
    char buf[16];
    EXPECT_EQ(visible_copy(buf, sizeof buf, "abcdefghijklmnopq"), 7u);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(visible_copy(buf, sizeof buf, "\x01\x02\x03\x04\x05"), 8u);
    EXPECT_STREQ(buf, "\\x01\\x02");
}

// ---- mode text ----

TEST(CommandHelpers, ModeText)
{
    struct Row {
        unsigned mode;
        const char *text;
    } const rows[] = {
        {0, "          "},       {0100644, "-rw-r--r--"},
        {0644, "-rw-r--r--"},  // permissions without a type: a file
        {0100000, "----------"}, {040755, "drwxr-xr-x"},
        {0120777, "lrwxrwxrwx"}, {010644, "prw-r--r--"},
        {020620, "crw--w----"},  {060660, "brw-rw----"},
        {0140755, "srwxr-xr-x"}, {030644, "?rw-r--r--"},
        {0104755, "-rwsr-xr-x"}, {0104644, "-rwSr--r--"},
        {0102755, "-rwxr-sr-x"}, {0102745, "-rwxr-Sr-x"},
        {041777, "drwxrwxrwt"},  {041776, "drwxrwxrwT"},
        {0107777, "-rwsrwsrwt"}, {0107000, "---S--S--T"},
    };
    for (const Row &r : rows) {
        char buf[11];
        memset(buf, '#', sizeof buf);
        mode_text(buf, r.mode);
        EXPECT_EQ(std::string(buf, 11), std::string(r.text, 10) + '\0') << std::oct << r.mode;
    }
}

TEST(CommandHelpers, UnixModeOnlyFromUnix)
{
    struct Row {
        uint8_t host;
        uint32_t attributes;
        const char *name;
        unsigned mode;
        int link, folder;
    } const rows[] = {
        {HOST_UNIX, 0100644u << 16, "f", 0100644, 0, 0},
        {HOST_UNIX, 0120777u << 16, "l", 0120777, 1, 0},
        {HOST_UNIX, 040755u << 16 | 0x10, "d/", 040755, 0, 1},
        {HOST_UNIX, 040755u << 16, "d", 040755, 0, 1},
        {0, 0120777u << 16, "l", 0, 0, 0},  // the high half means nothing from DOS
        {0, 0x10, "d\\", 0, 0, 1},
        {0, 0x10, "d/", 0, 0, 1},
    };
    for (const Row &r : rows) {
        Entry e{};
        e.host = r.host;
        e.attributes = r.attributes;
        e.name = const_cast<char *>(r.name);
        EXPECT_EQ(unix_mode(&e), r.mode) << r.name;
        EXPECT_EQ(is_link(&e), r.link) << r.name;
        EXPECT_EQ(is_folder(&e), r.folder) << r.name;
    }
}

// ---- saved percentage ----

TEST(CommandHelpers, SavedPercent)
{
    const uint64_t big = 1ull << 60;
    struct Row {
        uint64_t size, packed;
        int percent;
    } const rows[] = {
        {0, 0, 0},  // 0-byte members
        {0, 2, 0},
        {100, 100, 0},
        {100, 50, 50},
        {100, 0, 100},
        {3, 1, 66},
        {1000, 999, 0},
        // growth shows negative, rounded away from 0
        {100, 101, -1},
        {1000, 1001, -1},
        {3, 4, -34},
        {1, 10, -900},
        {10, 109, -990},
        {10, 110, -999},
        {1, 11, -999},
        {1, UINT64_MAX, -999},
        // sizes where the product would overflow
        {(1ull << 56) - 1, 1, 99},
        {1ull << 56, 1ull << 55, 50},
        {UINT64_MAX, 0, 100},
        {UINT64_MAX, UINT64_MAX, 0},
        {big, big / 2, 50},
        {big, big + 1, -1},
        {big, 5 * big, -400},
        {big, 3 * big, -200},
        {1ull << 62, (1ull << 62) + (1ull << 61), -50},
        {UINT64_MAX / 10, UINT64_MAX, -900},
    };
    for (const Row &r : rows)
        EXPECT_EQ(saved_percent(r.size, r.packed), r.percent) << r.size << " packed " << r.packed;
}

// ---- exact lists ----

// The survey's records for one row: names, each selected or not, in
// central order, local header offsets ascending.
struct Entries {
    std::vector<Entry> list;
    explicit Entries(const std::vector<std::pair<const char *, int>> &names)
    {
        uint32_t offset = 0;
        for (const auto &n : names) {
            Entry e{};
            e.name = const_cast<char *>(n.first);
            e.selected = n.second;
            e.offset = offset;
            offset += 100;
            list.push_back(e);
        }
        entries = list.data();
        entry_count = list.size();
    }
    ~Entries()
    {
        entries = nullptr;
        entry_count = 0;
    }
};

std::vector<std::string> words(char **list)
{
    std::vector<std::string> w;
    for (; *list; list++)
        w.push_back(*list);
    return w;
}

TEST(CommandHelpers, ExactListSelectsExactlyTheChoice)
{
    using Names = std::vector<std::pair<const char *, int>>;
    struct Row {
        Names names;
        std::vector<std::string> patterns;
    } const rows[] = {
        {{{"a.txt", 1}, {"b.txt", 0}, {"c.txt", 1}}, {"a.txt", "c.txt"}},
        // a folder whose whole content is chosen: one pattern for all of it
        {{{"d/", 1}, {"d/x", 1}, {"d/e/y", 1}, {"z", 0}}, {"d/*"}},
        {{{"d/", 1}, {"d/x", 0}, {"d/e/y", 1}, {"d/e/z", 1}}, {"d/", "d/e/*"}},
        {{{"d/x", 1}, {"dd", 0}, {"d/y", 1}}, {"d/*"}},
        {{{"d/x", 1}, {"d/y", 0}}, {"d/x"}},
        // wildcard characters in names stand for themselves
        {{{"a*b", 1}, {"aXb", 0}, {"q?/[1]", 1}, {"q?/2", 0}}, {"a[*]b", "q[?]/[[]1]"}},
        {{{"w[1]/a", 1}, {"w[1]/b", 1}, {"w1/a", 0}}, {"w[[]1]/*"}},
        // the order of the central directory, not of names
        {{{"z", 1}, {"m/1", 1}, {"a", 1}, {"b", 0}}, {"z", "m/*", "a"}},
        {{{"x", 0}, {"y", 0}}, {}},
    };
    for (const Row &r : rows) {
        Entries e(r.names);
        char **list = exact_list();
        EXPECT_EQ(words(list), r.patterns);
        // Each pattern list selects exactly the chosen entries.
        for (const Entry &entry : e.list) {
            int matched = 0;
            for (char **p = list; *p; p++)
                matched |= match(entry.name, *p);
            EXPECT_EQ(matched, (int)entry.selected) << entry.name;
        }
    }
}

TEST(CommandHelpers, KeptNamesNameTheFirstTen)
{
    kept_count = 0;
    kept_names[0] = '\0';
    note_kept("a");
    note_kept("b\x01");
    EXPECT_EQ(kept_count, 2);
    EXPECT_STREQ(kept_names, "a, b\\x01");

    kept_count = 0;
    kept_names[0] = '\0';
    std::string expect;
    for (int i = 0; i < 12; i++) {
        std::string name = std::string(70, (char)('a' + i)) + "\x1b";
        note_kept(name.c_str());
        if (i < 10)
            expect += (i ? ", " : "") + std::string(49, (char)('a' + i));
    }
    EXPECT_EQ(kept_count, 12);
    EXPECT_EQ(std::string(kept_names), expect);
    EXPECT_LT(strlen(kept_names), sizeof kept_names);
}

}  // namespace
