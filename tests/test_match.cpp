// test_match.cpp -- wildcard matching: stars, question marks, sets, case
// folding and the graded results of the recursive matcher.
#include <gtest/gtest.h>

#include <string>

#include "extract/admit.h"
#include "extract/match.h"

namespace {

// Checks match_pattern and match on tables of pattern and name pairs. Every test hands its rows to
// run_rows, which points the global pInfo at a temporary entry carrying the wanted fold_case,
// calls both functions for each row and then puts pInfo back. A row states only the graded result;
// the yes or no expected of match is derived from it.
struct Row {
    const char *what;
    std::string pattern;
    std::string name;
    // In the rows 1 is a match, 2 a name with characters left over, 3 a name that ran out or a
    // star that fits nowhere, 4 a character its set does not take, 5 a differing literal and 6 a
    // malformed set.
    int expected;  // match_pattern's result
};

// Runs the rows with the current entry's fold_case set as given.
void run_rows(const std::vector<Row> &rows, bool fold)
{
    // Zeroed, so that fold_case is the only setting that differs between runs.
    MemberInfo mi{};
    mi.fold_case = fold;
    pInfo = &mi;
    for (const Row &r : rows) {
        EXPECT_EQ(match_pattern(r.pattern.c_str(), r.name.c_str()), r.expected)
            << r.what << ": pattern '" << r.pattern << "' name '" << r.name << "'";
        // The arguments are the other way round here, name before pattern, and every grade but 1
        // counts as no match.
        EXPECT_EQ(match(r.name.c_str(), r.pattern.c_str()), r.expected == 1 ? 1 : 0) << r.what;
    }
    // mi ends with this function, so the global must not go on pointing at it.
    pInfo = &info[0];
}

TEST(Match, StarsAndQuestionMarks)
{
    // A star may have to pass over its first candidate: *ab on aabab finds ab at index 1 with text
    // left over, and matches only at index 3. In a** the last star needs a character, so ab
    // matches but a gives 3.
    run_rows({
                 {"star matches the empty name", "*", "", 1},
                 {"star matches anything", "*", "a/b/c", 1},
                 {"star crosses slashes", "*.txt", "a/b.txt", 1},
                 {"star fits no position", "*.txt", "a.dat", 3},
                 {"question mark needs a character", "?", "", 3},
                 {"a? against a", "a?", "a", 3},
                 {"a? against ab", "a?", "ab", 1},
                 {"a* matches a", "a*", "a", 1},
                 {"a** matches ab", "a**", "ab", 1},
                 {"a** does not match a", "a**", "a", 3},
                 {"*? matches a", "*?", "a", 1},
                 {"*? does not match empty", "*?", "", 3},
                 {"*?? against one character", "*??", "a", 3},
                 {"pattern ends before the name", "ab", "abc", 2},
                 {"name ends before the pattern", "abc", "ab", 3},
                 {"literal differs", "abd", "abc", 5},
                 {"backslash is ordinary outside a set", "a\\b", "a\\b", 1},
                 {"star then literal retries later positions", "*ab", "aabab", 1},
                 {"two stars in the middle", "a*b*c", "axxbyyc", 1},
                 {"two stars, last part missing", "a*b*c", "axxbyy", 3},
                 {"star followed by a set", "*[0-9]", "file7", 1},
                 {"star followed by a set, no digit", "*[0-9]", "file", 3},
                 {"star, set, literal", "*[ab]x", "zzbx", 1},
             },
             false);
}

TEST(Match, Sets)
{
    // A malformed set gives 6 even when a member before the fault already matched, as [ab does
    // with a. A dash makes a range only between two members: [a-c-e] is a to c, a plain dash and
    // e, so d gives 4. The doubled backslashes are C++ quoting for one.
    run_rows({
                 {"range", "[a-c]x", "bx", 1},
                 {"reversed range", "[c-a]x", "bx", 1},
                 {"range misses", "[a-c]x", "dx", 4},
                 {"negated range misses b", "[!a-c]x", "bx", 4},
                 {"negated range takes d", "[!a-c]x", "dx", 1},
                 {"caret negates too", "[^a-c]x", "bx", 4},
                 {"caret takes d", "[^a-c]x", "dx", 1},
                 {"single members", "[xyz]", "y", 1},
                 {"range then member", "[a-cx]", "x", 1},
                 {"empty set", "[]", "a", 6},
                 {"empty negated set", "[!]", "a", 6},
                 {"range without its end", "[a-]", "a", 6},
                 {"unclosed set, member matches", "[ab", "a", 6},
                 {"unclosed set, no member matches", "[ab", "z", 6},
                 {"unclosed after a match, escaped tail", "[a\\", "a", 6},
                 {"escaped bracket member", "[\\]]", "]", 1},
                 {"escaped backslash member", "[\\\\]", "\\", 1},
                 {"escaped dash member", "[a\\-c]", "-", 1},
                 {"escaped dash is not a range", "[a\\-c]", "b", 4},
                 {"escaped range end", "[a-\\]]", "]", 1},
                 {"leading dash is plain", "[-a]", "-", 1},
                 {"leading dash, then a", "[-a]", "a", 1},
                 {"dash after a range is plain", "[a-c-e]", "-", 1},
                 {"dash after a range, then e", "[a-c-e]", "e", 1},
                 {"dash after a range, d not in it", "[a-c-e]", "d", 4},
                 {"set at the name's end", "a[b]", "a", 3},
                 {"set then more pattern", "[ab]c", "bc", 1},
             },
             false);
}

TEST(Match, BytesAboveAsciiCompareAsNegative)
{
    // As signed bytes 0xE0 is -32 and z is 122, so the range holds a (97) and 0xF0 (-16) but not
    // 0x80 (-128).
    run_rows({
                 {"0xE0 to z takes a", "[\xE0-z]", "a", 1},
                 {"0xE0 to z takes 0xF0", "[\xE0-z]", "\xF0", 1},
                 {"0xE0 to z misses 0x80", "[\xE0-z]", "\x80", 4},
                 {"literal high byte", "\xE9t\xE9", "\xE9t\xE9", 1},
             },
             false);
}

TEST(Match, CaseFoldingAppliesToLiteralsOnly)
{
    // The names are in lower case already. Literals in the pattern are folded to meet them, but
    // [A-Z] is not, so it misses r and gives 4.
    run_rows({
                 {"upper pattern, folded name", "README.TXT", "readme.txt", 1},
                 {"star and upper suffix", "*.TXT", "readme.txt", 1},
                 {"star and upper tail", "*ME.TXT", "readme.txt", 1},
                 {"set members keep their case", "[A-Z]*", "readme.txt", 4},
             },
             true);
    // Unfolded, the literal R differs from r at once (5), while the star tries each position and
    // finds none (3).
    run_rows({
                 {"without folding, case matters", "README.TXT", "readme.txt", 5},
                 {"without folding, star and upper suffix", "*.TXT", "readme.txt", 3},
             },
             false);
}

TEST(Match, LongPatternIsMatchedWhole)
{
    // Patterns have no length limit: a difference at the 600th character
    // still counts.
    std::string name(600, 'a');
    // The question mark is the 600th character; with b there instead, a matcher that stopped early
    // would miss the difference and not return 5.
    std::string pattern = std::string(599, 'a') + "?";
    run_rows({{"600 characters", pattern, name, 1},
              {"600 characters, last differs", std::string(599, 'a') + "b", name, 5}},
             false);
}

}  // namespace
