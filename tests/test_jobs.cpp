// test_jobs.cpp -- one pass shared among processes: the share map that
// selects entries by their central index, the file numbers a share keeps,
// the share pass that makes no link, the walk's position for a caller that
// orders the texts, and the exclusive creation that answers whether a name
// exists.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "api/driver.h"
#include "api/entry.h"
#include "extract/extract.h"
#include "io/input.h"
#include "io/output.h"
#include "ktunzip_internals.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/run_setup.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

std::string name_of(int i)
{
    char name[16];
    snprintf(name, sizeof name, "f%03d", i);
    return name;
}

// The flags of a pass, as the option letters would set them.
struct PassFlags {
    int test;       // "t"
    int overwrite;  // "o"
    int quiet;      // "q" count
};

// Runs the driver over t.zip (written from z) with the run state set up as
// an entry point would, the given flags, and the share map (empty: the
// pattern "*" selects).  share_pass is set as given.
Captured pass(const ZipBuilder &z, PassFlags flags, const std::vector<uint8_t> &map,
              int share = 0)
{
    z.write("t.zip");
    return capture([&] {
        if (!begin_run("t.zip"))
            return -1;
        tflag = flags.test;
        overwrite_all = force_flag = flags.overwrite;
        quietflg = flags.quiet;
        static char all[] = "*";
        fnames[0] = all;
        if (!map.empty()) {
            share_map = map.data();
            share_map_length = map.size();
        }
        share_pass = share;
        return process_zipfile();
    });
}

// The lines of a text, sorted: the shares print the single pass's lines,
// each in one share.
std::vector<std::string> sorted_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// 150 stored members (batches of 64, 64 and 22) with trouble here and there:
// an encrypted entry (refused at admission, so not numbered), a local
// header whose signature is wrong (its message names the file number), a
// member whose CRC is wrong, a method without a decoder.
ZipBuilder troubled(void)
{
    ZipBuilder z;
    for (int i = 0; i < 150; ++i)
        z.add_stored(name_of(i), name_of(i) + " data");
    z.members[10].flags(1);
    z.members[100].local.signature = 0x04034b51;
    z.members[120].crc(0x12345678);
    z.members[130].method(98);
    return z;
}

}  // namespace

// The map selects by central index and replaces the patterns; an entry
// marked elsewhere is neither extracted nor reported.
TEST(ShareMap, SelectsEntriesByTheirCentralIndex)
{
    TempDir dir;
    ZipBuilder z;
    for (int i = 0; i < 5; ++i)
        z.add_stored(name_of(i), name_of(i));
    Captured c = pass(z, {0, 1, 2},
                      {KT_SHARE_HERE, KT_SHARE_OUT, KT_SHARE_HERE, KT_SHARE_ELSEWHERE});
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(read_file("f000"), "f000");
    EXPECT_EQ(read_file("f002"), "f002");
    for (const char *absent : {"f001", "f003", "f004"})
        EXPECT_FALSE(exists(absent)) << absent;
}

// Shares that together hold the selection print, between them, exactly the
// lines of one pass over it, each in one share: the refusal of the
// encrypted entry, "file #99" for the 101st entry (the encrypted one is
// not numbered, in whichever share it is), the bad CRC, the unknown
// method.  The worst result of the shares is the single pass's.
TEST(ShareMap, SharesTogetherPrintTheSinglePassLines)
{
    for (int test : {1, 0}) {
        TempDir dir;
        ZipBuilder z = troubled();
        PassFlags flags = {test, 1, test ? 0 : 1};
        Captured single = pass(z, flags, {});
        ASSERT_NE(single.err.find("file #99:  bad zipfile offset (can't find local header sig)"),
                  std::string::npos)
            << single.err;

        for (int shares : {2, 3, 7}) {
            std::string out, err;
            int worst = 0;
            for (int k = 0; k < shares; ++k) {
                std::vector<uint8_t> map(150);
                for (int i = 0; i < 150; ++i)
                    map[i] = i % shares == k ? KT_SHARE_HERE : KT_SHARE_ELSEWHERE;
                Captured c = pass(z, flags, map);
                out += c.out;
                err += c.err;
                worst = std::max(worst, c.result);
            }
            EXPECT_EQ(worst, single.result) << shares << " shares, test " << test;
            EXPECT_EQ(sorted_lines(out), sorted_lines(single.out)) << shares << " shares";
            EXPECT_EQ(sorted_lines(err), sorted_lines(single.err)) << shares << " shares";
        }
        if (!test) {
            for (int i : {0, 99, 149})
                EXPECT_EQ(read_file(name_of(i)), name_of(i) + " data");
        }
    }
}

// Each share notes what its entries did; replayed in central order by the
// walk's rules (a failure at a local header replaces the result, anything
// else raises it; refusals make at least 1), the outcomes give the single
// pass's result, which the largest of the shares' results does not: a bad
// CRC (103) before a bad local header (3) ends as 3.
TEST(ShareMap, OutcomesReplayToTheSinglePassResult)
{
    TempDir dir;
    ZipBuilder z = troubled();
    z.members[50].crc(1);  // 103 before the bad local header of entry 100
    z.members[120].crc(crc32_of(name_of(120) + " data"));  // none after it
    PassFlags flags = {1, 0, 0};
    Captured single = pass(z, flags, {});
    EXPECT_EQ(single.result, 3);

    std::vector<int32_t> outcomes(150, -1);
    int worst = 0;
    for (int k = 0; k < 3; ++k) {
        std::vector<uint8_t> map(150);
        for (int i = 0; i < 150; ++i)
            map[i] = i % 3 == k ? KT_SHARE_HERE : KT_SHARE_ELSEWHERE;
        z.write("t.zip");
        Captured c = capture([&] {
            if (!begin_run("t.zip"))
                return -1;
            tflag = 1;
            share_map = map.data();
            share_map_length = map.size();
            share_outcomes = outcomes.data();
            return process_zipfile();
        });
        worst = std::max(worst, c.result);
    }
    EXPECT_EQ(worst, 103);
    int result = 0;
    bool refused = false;
    for (int i = 0; i < 150; ++i) {
        ASSERT_NE(outcomes[i], -1) << i;
        if (outcomes[i] & KT_OUTCOME_REFUSED) {
            refused = true;
            continue;
        }
        int mine = outcomes[i] & 0xFFFF;
        if (outcomes[i] & KT_OUTCOME_REPLACES)
            result = mine;
        else
            result = std::max(result, mine);
    }
    if (refused && result == 0)
        result = 1;
    EXPECT_EQ(result, single.result);
    EXPECT_EQ(outcomes[100], KT_OUTCOME_ADMITTED | KT_OUTCOME_REPLACES | 3);
    EXPECT_EQ(outcomes[10], KT_OUTCOME_REFUSED);
    EXPECT_EQ(outcomes[0], KT_OUTCOME_ADMITTED);
}

// An entry past the map's end is out.
TEST(ShareMap, EntriesPastTheMapAreOut)
{
    TempDir dir;
    ZipBuilder z;
    for (int i = 0; i < 3; ++i)
        z.add_stored(name_of(i), name_of(i));
    Captured c = pass(z, {0, 1, 2}, {KT_SHARE_ELSEWHERE, KT_SHARE_HERE});
    EXPECT_EQ(c.result, 0);
    EXPECT_TRUE(exists("f001"));
    EXPECT_FALSE(exists("f000"));
    EXPECT_FALSE(exists("f002"));
}

// A share pass reads a link member's target and checks it, and makes
// nothing at its name; its caller makes the links.  Without the switch the
// link is made.
TEST(SharePass, LinksAreCheckedNotMade)
{
    struct Case {
        const char *what;
        int share;
        uint32_t crc_flip;
        int result;
        bool made;
    };
    const Case cases[] = {
        {"share pass, sound", 1, 0, 0, false},
        {"share pass, bad CRC", 1, 1, 103, false},
        {"single pass", 0, 0, 0, true},
    };
    for (const Case &k : cases) {
        TempDir dir;
        ZipBuilder z;
        z.add_stored("target.txt", "t");
        Member &link = z.add_symlink("link", "target.txt");
        link.crc(crc32_of("target.txt") ^ k.crc_flip);
        Captured c = pass(z, {0, 1, 2}, {}, k.share);
        EXPECT_EQ(c.result, k.result) << k.what;
        EXPECT_EQ(exists("link"), k.made) << k.what;
        EXPECT_EQ(read_file("target.txt"), "t") << k.what;
    }
}

// A share pass sets no folder's time; the folders it made are stamped at
// the end of the next pass that is not a share pass (here one that makes
// nothing), after what others wrote in them.  A single pass sets the
// recorded one at its own end.
TEST(SharePass, FoldersAreStampedByTheNextPass)
{
    const time_t y2000 = 946684800;
    for (int share : {1, 0}) {
        TempDir dir;
        ZipBuilder z;
        z.add_dir("d/").time(dos_date(1999, 1, 1), 0);
        z.add_stored("d/a", "a");
        Captured c = pass(z, {0, 1, 2}, {KT_SHARE_HERE, KT_SHARE_ELSEWHERE}, share);
        EXPECT_EQ(c.result, 0) << c.err;
        struct stat st;
        ASSERT_EQ(stat("d", &st), 0);
        EXPECT_EQ(st.st_mtime > y2000, share == 1) << "share pass " << share;
        write_file("d/b", "b");  // what another share writes in it
        c = pass(z, {0, 0, 2}, {KT_SHARE_ELSEWHERE, KT_SHARE_OUT});
        ASSERT_EQ(stat("d", &st), 0);
        EXPECT_EQ(st.st_mtime < y2000, share == 1) << "share pass " << share;
    }
}

// The reset leaves no map and no share pass behind.
TEST(SharePass, ResetClearsTheMapAndTheSwitch)
{
    static const uint8_t map[1] = {KT_SHARE_OUT};
    share_map = map;
    share_map_length = 1;
    share_pass = 1;
    walk_step = KT_STEP_END;
    static int32_t outcomes[1];
    share_outcomes = outcomes;
    Kt_Init_extract();
    EXPECT_EQ(share_map, nullptr);
    EXPECT_EQ(share_map_length, 0u);
    EXPECT_EQ(share_pass, 0);
    EXPECT_EQ(walk_step, KT_STEP_BEFORE);
    EXPECT_EQ(share_outcomes, nullptr);
}

namespace {

std::vector<std::pair<int, uint64_t>> positions;  // walk_step, entry_index per callback

int note_position(int)
{
    positions.push_back({walk_step, entry_index});
    return 0;
}

}  // namespace

// While a member is written, the walk says which central entry it is.
TEST(WalkPosition, NamesTheEntryBeingWritten)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("a", "a");
    z.add_stored("b", "b").flags(1);  // refused: never visited
    z.add_stored("c", "c");
    positions.clear();
    Captured c = run(z, "*", "oqq", "", note_position);
    EXPECT_EQ(c.result, 1);
    std::vector<std::pair<int, uint64_t>> expected = {{KT_STEP_MEMBER, 0}, {KT_STEP_MEMBER, 2}};
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    EXPECT_EQ(positions, expected);
}

// The member's file is made exclusively before anything else is asked of
// its name; what stands at the name is then decided as before: replaced
// under "o" (a link deleted, not followed), kept under "n", a folder
// refused.
TEST(EarlyCreate, WhatStandsAtTheNameIsDecidedAsBefore)
{
    struct Case {
        const char *what;
        const char *options;
        int standing;  // 0 nothing, 1 a file, 2 a dangling link, 3 a folder
        int result;
        const char *content;  // of "a" afterwards ("" none)
    };
    const Case cases[] = {
        {"new name", "qq", 0, 0, "new"},
        {"file, o", "oqq", 1, 0, "new"},
        {"file, n", "nqq", 1, 0, "old"},
        {"dangling link, o", "oqq", 2, 0, "new"},
        {"folder, o", "oqq", 3, 503, ""},
    };
    for (const Case &k : cases) {
        TempDir dir;
        if (k.standing == 1) {
            write_file("a", "old");
        } else if (k.standing == 2) {
            ASSERT_EQ(symlink("nowhere", "a"), 0);
        } else if (k.standing == 3) {
            ASSERT_EQ(mkdir("a", 0755), 0);
        }
        ZipBuilder z;
        z.add_stored("a", "new").mode(0100640);
        Captured c = run(z, "*", k.options);
        EXPECT_EQ(c.result, k.result) << k.what << ": " << c.err;
        EXPECT_FALSE(exists("nowhere")) << k.what;
        if (k.standing != 3) {
            EXPECT_EQ(read_file("a"), k.content) << k.what;
            struct stat st;
            ASSERT_EQ(lstat("a", &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << k.what;
        }
    }
}
