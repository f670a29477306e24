// match.cpp -- wildcard matching of entry names against one pattern.
//
// Pattern syntax: '*' any sequence ('/' included), '?' one character,
// '[set]' one character of the set ('!' or '^' first negates it), any other
// character itself (a backslash outside a set is ordinary).  In a set,
// members are characters or ranges "a-z" (either order); a backslash makes
// the next character a plain member.  Characters compare as signed 8-bit
// values, so bytes 0x80 to 0xFF sort below ASCII; this matters for ranges.
//
// When the current entry's name was lower-cased on reading (fold_case),
// literal upper-case pattern letters are lower-cased too; set members are
// compared as they stand.
//
// Results of match_pattern:
//   1  match
//   2  the pattern ended before the name
//   3  the name ended before the pattern; also a star that no position fits
//   4  a set did not match the character
//   5  a literal did not match
//   6  the pattern is malformed
#include "extract/match.h"

#include <cctype>

#include "directory/member.h"

constexpr int MATCH = 1;
constexpr int PATTERN_ENDED = 2;
constexpr int NAME_ENDED = 3;
constexpr int SET_FAILED = 4;
constexpr int LITERAL_FAILED = 5;
constexpr int MALFORMED = 6;

// A literal pattern character as it is compared with the name.
static signed char literal(char c)
{
    if (pInfo && pInfo->fold_case && isupper((unsigned char)c))
        c = (char)tolower((unsigned char)c);
    return (signed char)c;
}

// Matches one '[' set against the character c, with *pp just after the
// '['.  Returns 0 and leaves *pp after the closing ']' when c is accepted,
// else SET_FAILED or MALFORMED.
static int match_set(const char **pp, signed char c)
{
    const char *p = *pp;
    bool negated = false;
    if (*p == '!' || *p == '^') {
        negated = true;
        ++p;
    }
    if (*p == ']')
        return MALFORMED;

    bool hit = false;
    while (*p != ']') {
        if (*p == '\\')
            ++p;
        if (*p == '\0')
            return MALFORMED;
        signed char lo = (signed char)*p++;
        signed char hi = lo;
        if (*p == '-') {
            ++p;
            if (*p == '\\')
                ++p;
            else if (*p == ']')
                return MALFORMED;
            if (*p == '\0')
                return MALFORMED;
            hi = (signed char)*p++;
        }
        if (hi < lo) {
            signed char t = lo;
            lo = hi;
            hi = t;
        }
        if (c >= lo && c <= hi) {
            hit = true;
            break;
        }
    }
    if (hit == negated)
        return SET_FAILED;
    if (hit) {
        // Skip the members after the one that matched.
        while (*p != ']') {
            if (*p == '\\')
                ++p;
            if (*p == '\0')
                return MALFORMED;
            ++p;
        }
    }
    *pp = p + 1;
    return 0;
}

// A run of stars and question marks: the question marks take one character
// each, then every position of the name from there on is tried for the rest
// of the pattern.  The recursion nests one level per star.
static int match_star(const char *p, const char *s)
{
    for (; *p == '*' || *p == '?'; ++p) {
        if (*p == '?') {
            if (*s == '\0')
                return NAME_ENDED;
            ++s;
        }
    }
    if (*p == '\0')
        return MATCH;
    signed char c = literal(*p);
    for (;; ++s) {
        int r = 0;  // 0: no trial at this position
        if ((signed char)*s == c || *p == '[')
            r = match_pattern(p, s);
        if (*s == '\0')
            return NAME_ENDED;
        if (r == MATCH || r == NAME_ENDED || r == MALFORMED)
            return r;
    }
}

int match_pattern(const char *p, const char *s)
{
    for (;;) {
        if (*p == '\0')
            return *s == '\0' ? MATCH : PATTERN_ENDED;
        if (*s == '\0')
            return (p[0] == '*' && p[1] == '\0') ? MATCH : NAME_ENDED;
        switch (*p) {
        case '*':
            return match_star(p, s);
        case '?':
            ++p;
            ++s;
            break;
        case '[': {
            ++p;
            int r = match_set(&p, (signed char)*s);
            if (r != 0)
                return r;
            ++s;
            break;
        }
        default:
            if (literal(*p) != (signed char)*s)
                return LITERAL_FAILED;
            ++p;
            ++s;
            break;
        }
    }
}

int match(const char *name, const char *pattern)
{
    return match_pattern(pattern, name) == MATCH;
}
