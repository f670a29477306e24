// test_names.cpp -- the names entries' makers meant: UTF-8 by the flag, the
// Unicode path field, code page 437 for MS-DOS and Windows hosts, the
// lower-casing of all-capital names, and the same name wherever it is seen
// (matching, enumeration, the file on disk).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/entry.h"
#include "api/run_state.h"
#include "directory/fields.h"
#include "directory/member.h"
#include "directory/names.h"
#include "support/capture.h"
#include "support/cp437_utf8.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

constexpr unsigned UTF8_FLAG = 0x0800;

struct Settled {
    int result;
    std::string name;
    bool folded;    // fold_case afterwards
    std::string err;
};

// Settles the name `raw` (as read from a header) with the header's flags,
// host and extra field.
Settled settle(const std::string &raw, unsigned flags, int host, const std::string &extra = "",
               bool fold = false)
{
    MemberInfo mi = {};
    mi.fold_case = fold;
    pInfo = &mi;
    size_t n = raw.size() < 1024 ? raw.size() : 1024;
    memcpy(filename, raw.data(), n);
    filename[n] = '\0';
    memcpy(raw_name, raw.data(), n);
    raw_name_length = unsigned(n);
    raw_name_cut = raw.size() > 1024;
    ExtraFacts facts;
    read_extra(reinterpret_cast<const uint8_t *>(extra.data()), unsigned(extra.size()), &facts);
    Settled s;
    Captured c = capture([&] { return settle_entry_name(flags, host, facts); });
    s.result = c.result;
    s.name = filename;
    s.folded = mi.fold_case;
    s.err = c.err;
    pInfo = info;
    return s;
}

// A Unicode path block (0x7075): version, CRC-32 of the header's name, name.
std::string unicode_path(const std::string &name, uint32_t crc, uint8_t version = 1)
{
    std::string d(1, char(version));
    for (int i = 0; i < 4; i++)
        d += char(crc >> (8 * i));
    return extra_block(0x7075, d + name);
}

TEST(Names, EveryHighByteOfCodePage437)
{
    for (int host : {0, 6, 11, 14}) {
        for (unsigned c = 0x80; c <= 0xFF; c++) {
            Settled s = settle(std::string("x") + char(c) + "y", 0, host);
            EXPECT_EQ(s.result, 0);
            EXPECT_EQ(s.name, std::string("x") + CP437_UTF8[c - 0x80] + "y")
                << "host " << host << ", byte " << std::hex << c;
        }
    }
}

TEST(Names, WhichNamesAreConverted)
{
    const std::string resume = "r\x82sum\x82.txt";           // "résumé.txt" in code page 437
    const std::string resume_utf8 = "r\xc3\xa9sum\xc3\xa9.txt";
    struct {
        const char *what;
        std::string raw;
        unsigned flags;
        int host;
        std::string extra;
        std::string name;  // as settled
    } rows[] = {
        {"MS-DOS, code page 437", resume, 0, 0, "", resume_utf8},
        {"OS/2 HPFS", resume, 0, 6, "", resume_utf8},
        {"NTFS", resume, 0, 11, "", resume_utf8},
        {"VFAT", resume, 0, 14, "", resume_utf8},
        {"Unix: bytes kept", resume, 0, 3, "", resume},
        {"host 10: bytes kept", resume, 0, 10, "", resume},
        {"Macintosh: bytes kept", resume, 0, 7, "", resume},
        {"MS-DOS, valid UTF-8 kept", resume_utf8, 0, 0, "", resume_utf8},
        {"UTF-8 flag: bytes kept even when malformed", resume, UTF8_FLAG, 0, "", resume},
        {"ASCII", "plain/name.txt", 0, 0, "", "plain/name.txt"},
        {"Unicode path field matching", resume, 0, 0,
         unicode_path("r\xc3\xa9sum\xc3\xa9-u.txt", crc32_of(resume)), "r\xc3\xa9sum\xc3\xa9-u.txt"},
        {"Unicode path field on a Unix entry", "x.txt", 0, 3,
         unicode_path("\xce\xb1.txt", crc32_of("x.txt")), "\xce\xb1.txt"},
        {"Unicode path field after other blocks", resume, 0, 0,
         extra_block(0x5455, std::string("\1\0\0\0\0", 5)) +
             unicode_path("u.txt", crc32_of(resume)),
         "u.txt"},
        {"stale Unicode path field (CRC of another name)", resume, 0, 0,
         unicode_path("other.txt", crc32_of("old.txt")), resume_utf8},
        {"Unicode path field not UTF-8", resume, 0, 0, unicode_path("a\xff.txt", crc32_of(resume)),
         resume_utf8},
        {"Unicode path field with a zero byte", resume, 0, 0,
         unicode_path(std::string("a\0b", 3), crc32_of(resume)), resume_utf8},
        {"Unicode path field of version 2", resume, 0, 0,
         unicode_path("u.txt", crc32_of(resume), 2), resume_utf8},
        {"Unicode path field cut short", resume, 0, 0,
         extra_block(0x7075, std::string("\1\0\0", 3)), resume_utf8},
        {"Unicode path field empty", resume, 0, 0, unicode_path("", crc32_of(resume)),
         resume_utf8},
        {"UTF-8 flag wins over the field", "flagged.txt", UTF8_FLAG, 0,
         unicode_path("u.txt", crc32_of("flagged.txt")), "flagged.txt"},
    };
    for (const auto &r : rows) {
        Settled s = settle(r.raw, r.flags, r.host, r.extra);
        EXPECT_EQ(s.result, 0) << r.what;
        EXPECT_EQ(s.name, r.name) << r.what;
        EXPECT_EQ(s.err, "") << r.what;
    }
}

TEST(Names, ConvertedNameOverTheLimitIsCutWithTheWarning)
{
    // 0xC4 is U+2500, three bytes in UTF-8: 400 of them are 1200 bytes.
    Settled s = settle(std::string(400, '\xc4'), 0, 0);
    std::string cut;
    for (int i = 0; i < 341; i++)  // 1023 bytes: the next character would not fit
        cut += "\xe2\x94\x80";
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.name, cut);
    EXPECT_EQ(s.err, "warning:  filename too long--truncating.\n[ " + cut + " ]\n");
}

// Extracted, such a name is not written (the cut name could be another's);
// testing needs no name.
TEST(Names, ConvertedNameOverTheLimitIsNotWritten)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored(std::string(400, '\xc4'), "x").made_by(20, 0);
    z.add_stored("after.txt", "a");
    Captured c = run(z, "*", "o");
    EXPECT_EQ(c.result, 2);
    EXPECT_EQ(read_file("after.txt"), "a");
    EXPECT_EQ(system("test $(ls | wc -l) -eq 2"), 0);  // t.zip and after.txt
    c = run(z, "*", "t");
    EXPECT_EQ(c.result, 1) << c.err;  // the warning of the cut name
}

// Names of MS-DOS-era archivers are all capitals and are lower-cased; a
// name with a lower-case letter was made by a tool that keeps case (jar,
// Windows zippers), and keeps it, with the entry no longer folded.
TEST(Names, CaseFoldingFollowsTheEntry)
{
    struct {
        const char *what;
        bool fold;         // fold_case before the name is settled
        std::string name;  // the name as stored
        std::string read;  // as settled
        bool folded;       // fold_case afterwards
    } rows[] = {
        {"capitals folded", true, "DIR/README.TXT", "dir/readme.txt", true},
        {"capitals and digits folded", true, "A1_2.TXT", "a1_2.txt", true},
        {"mixed case kept", true, "Src/Main.java", "Src/Main.java", false},
        {"one lower-case letter keeps the rest", true, "README.TXt", "README.TXt", false},
        {"lower case kept", true, "readme.txt", "readme.txt", false},
        {"not folded", false, "DIR/README.TXT", "DIR/README.TXT", false},
        {"converted, then folded: only ASCII letters", true, "R\x90SUM\x90.TXT",
         "r\xc3\x89sum\xc3\x89.txt", true},
    };
    for (const auto &r : rows) {
        Settled s = settle(r.name, 0, 0, "", r.fold);
        EXPECT_EQ(s.name, r.read) << r.what;
        EXPECT_EQ(s.folded, r.folded) << r.what;
    }
}

// ---- the same name everywhere ----

std::vector<std::string> enumerated;
int collect(const char *name, int, int32_t)
{
    enumerated.push_back(name);
    return 0;
}

std::vector<std::string> enumerate(const ZipBuilder &z)
{
    z.write("t.zip");
    enumerated.clear();
    Captured c = capture([] { return KtUnzipEnumFiles("t.zip", "", collect, 0); });
    EXPECT_EQ(c.result, 0) << c.err;
    return enumerated;
}

bool is_file(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(Names, CodePage437NameOnDiskInEnumerationAndMatching)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("DOCS/R\x82SUM\x82.TXT", "cv").made_by(20, 0);        // all capitals: folded
    z.add_stored("caf\x82.txt", "coffee").made_by(20, 11);              // NTFS
    const std::string up = "\xce\xb1\xce\xb2.txt";  // "αβ.txt" in the Unicode path field
    z.add_stored("AB.TXT", "greek").made_by(20, 0).central.extra =
        unicode_path(up, crc32_of("AB.TXT"));
    z.members.back().local.extra = z.members.back().central.extra;
    // Names with lower case in the archive: nothing is folded.
    EXPECT_EQ(enumerate(z), (std::vector<std::string>{"DOCS/R\xc3\xa9SUM\xc3\xa9.TXT",
                                                      "caf\xc3\xa9.txt", up}));
    Captured c = run(z, "caf\xc3\xa9.*", "o");
    EXPECT_EQ(c.result, 0) << c.err;
    EXPECT_TRUE(is_file("caf\xc3\xa9.txt"));
    EXPECT_FALSE(exists("DOCS"));
    c = run(z, "*", "o");
    EXPECT_EQ(c.result, 0) << c.err;
    EXPECT_EQ(read_file("DOCS/R\xc3\xa9SUM\xc3\xa9.TXT"), "cv");
    EXPECT_EQ(read_file(up), "greek");
    EXPECT_NE(c.out.find(extracting("DOCS/R\xc3\xa9SUM\xc3\xa9.TXT")), std::string::npos) << c.out;
}

// A signed jar: the signing step marked only the all-capital META-INF
// entries as made on MS-DOS; the other entries, Unix-made, are in mixed
// case.  One look at the whole archive keeps every name's case.
TEST(Names, CaseFoldingLooksAtTheWholeArchive)
{
    TempDir dir;
    ZipBuilder jar;
    jar.add_dir("META-INF/").made_by(20, 0);
    jar.add_stored("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n").made_by(20, 0);
    jar.add_stored("org/Example.class", "class").made_by(20, 3);
    EXPECT_EQ(enumerate(jar), (std::vector<std::string>{"META-INF/", "META-INF/MANIFEST.MF",
                                                        "org/Example.class"}));
    Captured c = run(jar, "*", "o");
    EXPECT_EQ(c.result, 0) << c.err;
    EXPECT_TRUE(is_file("META-INF/MANIFEST.MF"));
    EXPECT_FALSE(exists("meta-inf"));

    // All capitals, of every host: the MS-DOS names are folded.
    ZipBuilder old;
    old.add_stored("README.TXT", "r").made_by(20, 0);
    old.add_stored("SRC/MAIN.C", "m").made_by(20, 3);
    EXPECT_EQ(enumerate(old), (std::vector<std::string>{"readme.txt", "SRC/MAIN.C"}));
    c = run(old, "README.TXT", "o");  // folded names match without regard to case
    EXPECT_EQ(c.result, 0) << c.err;
    EXPECT_TRUE(is_file("readme.txt"));
}

}  // namespace
