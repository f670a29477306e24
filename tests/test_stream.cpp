// test_stream.cpp -- the walk over the local headers (KtUnzipStream): an
// archive read front to back from a pipe, with no seek.
//
// Archives of other producers (Python's zipfile writing to a pipe, bsdtar,
// 7-Zip, jar) come out of a pipe as they come out of the file; data
// descriptors in every layout; stored members up to the descriptor that
// agrees; archives cut at every member boundary and inside headers, data
// and descriptors, with a zeroed central directory and without an end
// record; hostile streams; questions while the archive is standard input.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ktunzip.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// The same archive as a file, read by KtUnzip.
Captured file_run(const std::string &bytes, const char *options, const char *pattern = "*")
{
    write_file("f.zip", bytes);
    Captured c = capture([&] { return KtUnzip("f.zip", pattern, options, nullptr); });
    unlink("f.zip");
    return c;
}

// Every file below dir (relative path -> content); folders as "path/".
void read_tree(const std::string &dir, const std::string &below,
               std::map<std::string, std::string> *tree)
{
    DIR *d = opendir((dir + "/" + below).c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string rel = below.empty() ? name : below + "/" + name;
        struct stat st;
        if (lstat((dir + "/" + rel).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            (*tree)[rel + "/"] = "";
            read_tree(dir, rel, tree);
        } else {
            (*tree)[rel] = read_file(dir + "/" + rel);
        }
    }
    closedir(d);
}

std::map<std::string, std::string> tree_of(const std::string &dir)
{
    std::map<std::string, std::string> tree;
    read_tree(dir, "", &tree);
    return tree;
}

// A data descriptor: with or without its signature, sizes of width bytes.
std::string descriptor(bool signature, int width, uint32_t crc, uint64_t compressed,
                       uint64_t uncompressed)
{
    return (signature ? le(0x08074b50, 4) : "") + le(crc, 4) + le(compressed, width) +
           le(uncompressed, width);
}

// A member whose sizes and CRC follow its data: local header zeros, bit 3.
Member &sizes_after(Member &m, bool signature, int width)
{
    m.flags(0x0008);
    m.descriptor = descriptor(signature, width, m.local.crc32, m.local.compressed_size,
                              m.local.uncompressed_size);
    m.local.crc32 = 0;
    m.local.compressed_size = 0;
    m.local.uncompressed_size = 0;
    return m;
}

const std::string TEXT = [] {
    std::string s;
    for (int i = 0; i < 400; ++i)
        s += "line " + std::to_string(i) + " of a text that deflates well\n";
    return s;
}();

// ---- producers: the same tree from a pipe and from the file ----

struct Producer {
    const char *name;
    const char *tool;     // what must be installed
    const char *command;  // makes arch.zip from the folder src (run in the test's folder)
};

const Producer PRODUCERS[] = {
    {"python_zipfile_to_a_pipe", "python3",
     "python3 -c '\n"
     "import os, sys, zipfile\n"
     "with zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED) as z:\n"
     "    for root, dirs, files in sorted(os.walk(\"src\")):\n"
     "        for f in sorted(files):\n"
     "            p = os.path.join(root, f)\n"
     "            method = zipfile.ZIP_STORED if f == \"b.bin\" else zipfile.ZIP_DEFLATED\n"
     "            z.write(p, os.path.relpath(p, \"src\"), compress_type=method)\n"
     "' | cat > arch.zip"},
    {"bsdtar", "bsdtar", "bsdtar --format zip -cf - -C src . | cat > arch.zip"},
    {"bsdtar_stored", "bsdtar",
     "bsdtar --format zip --options zip:compression=store -cf - -C src . | cat > arch.zip"},
    {"sevenzip", "7z", "cd src && 7z a -tzip ../arch.zip . >/dev/null"},
    {"jar", "jar", "jar cfM arch.zip -C src ."},
};

class Producers : public ::testing::TestWithParam<Producer> {};

TEST_P(Producers, PipedGivesTheTreeOfTheFile)
{
    const Producer &p = GetParam();
    if (!have(std::string("command -v ") + p.tool))
        GTEST_SKIP() << p.tool << " is not installed";
    TempDir dir;
    mkdir("src", 0755);
    mkdir("src/sub", 0755);
    mkdir("src/sub/deeper", 0755);
    write_file("src/a.txt", TEXT);
    write_file("src/sub/b.bin", pseudo_random(70000, 7));  // past the read-ahead's blocks
    write_file("src/sub/empty", "");
    write_file("src/sub/deeper/c.txt", std::string(5000, 'c') + "PK\x07\x08" + TEXT);
    write_file("src/d.bin", pseudo_random(300000, 9));
    ASSERT_EQ(system(p.command), 0) << p.command;
    std::string archive = read_file("arch.zip");
    ASSERT_FALSE(archive.empty());

    EXPECT_EQ(stream_run(archive, "tq").result, 0) << stream_run(archive, "tq").err;
    mkdir("from_file", 0755);
    mkdir("from_pipe", 0755);
    ASSERT_EQ(chdir("from_file"), 0);
    Captured f = file_run(archive, "qo");
    ASSERT_EQ(chdir("../from_pipe"), 0);
    Captured s = stream_run(archive, "qo");
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(f.result, 0) << f.err;
    EXPECT_EQ(s.result, 0) << s.err;
    std::map<std::string, std::string> want = tree_of("from_file");
    EXPECT_EQ(want.count("sub/deeper/c.txt"), 1u);
    EXPECT_EQ(tree_of("from_pipe"), want);
}

INSTANTIATE_TEST_SUITE_P(Stream, Producers, ::testing::ValuesIn(PRODUCERS),
                         [](const ::testing::TestParamInfo<Producer> &i) { return i.param.name; });

// ---- data descriptors ----

// Which member the table builds in front of a stored "next.txt".
enum Kind {
    DEFLATED_SIG4,
    DEFLATED_SIG8,
    DEFLATED_BARE4,
    DEFLATED_BARE8,
    DEFLATED_ZIP64_FIELD_SIG8,
    DEFLATED_DESCRIPTOR_CRC_WRONG,
    DEFLATED_DESCRIPTOR_SIZE_WRONG,
    STORED_SIG4,
    STORED_SIG8,
    STORED_FALSE_SIGNATURES,
    STORED_EMPTY,
    STORED_NO_SIGNATURE,
    IMPLODED_SIZES_AFTER,
    DEFLATED_GARBAGE_SIZES_AFTER,
};

struct DescriptorCase {
    const char *name;
    Kind kind;
    int result;
    bool member_written;  // x.bin comes out with its content
    bool next_written;    // the walk reached next.txt
    const char *err;      // standard error, exactly (nullptr: not checked)
};

const DescriptorCase DESCRIPTOR_CASES[] = {
    {"deflated_signature_4_byte_sizes", DEFLATED_SIG4, 0, true, true, ""},
    {"deflated_signature_8_byte_sizes_without_zip64_field", DEFLATED_SIG8, 0, true, true, ""},
    {"deflated_no_signature_4_byte_sizes", DEFLATED_BARE4, 0, true, true, ""},
    {"deflated_no_signature_8_byte_sizes", DEFLATED_BARE8, 0, true, true, ""},
    {"deflated_zip64_field_8_byte_sizes", DEFLATED_ZIP64_FIELD_SIG8, 0, true, true, ""},
    {"deflated_descriptor_crc_wrong", DEFLATED_DESCRIPTOR_CRC_WRONG, 103, true, true, nullptr},
    {"deflated_descriptor_sizes_wrong", DEFLATED_DESCRIPTOR_SIZE_WRONG, 3, true, false,
     "x.bin:  no data descriptor after the data agrees with it (CRC and sizes)\n"},
    {"stored_signature_4_byte_sizes", STORED_SIG4, 0, true, true, ""},
    {"stored_signature_8_byte_sizes", STORED_SIG8, 0, true, true, ""},
    {"stored_signature_inside_the_data_is_data", STORED_FALSE_SIGNATURES, 0, true, true, ""},
    {"stored_empty", STORED_EMPTY, 0, true, true, ""},
    {"stored_without_signature_is_not_found", STORED_NO_SIGNATURE, 51, false, false,
     "x.bin: the archive ends inside this member\n"},
    {"imploded_sizes_after_refused", IMPLODED_SIZES_AFTER, 3, false, false,
     "x.bin:  the end of this member cannot be found without the central directory (method 6, "
     "sizes after the data)\n"},
    {"deflated_garbage_sizes_after", DEFLATED_GARBAGE_SIZES_AFTER, 2, false, false, nullptr},
};

std::string member_content(Kind kind)
{
    switch (kind) {
    case STORED_FALSE_SIGNATURES: {
        // Signatures followed by a CRC and sizes that do not agree, and one
        // cut by the end of a block of the input.
        std::string s = pseudo_random(3000, 1);
        std::string fake = "PK\x07\x08" + le(crc32_of(s), 4) + le(1, 4) + le(1, 4);
        return s + fake + pseudo_random(2048 - (s.size() + fake.size()) % 2048 - 2, 2) + "PK" +
               pseudo_random(500, 3);
    }
    case STORED_EMPTY:
        return "";
    default:
        return TEXT + pseudo_random(5000, 4);
    }
}

class Descriptors : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(Descriptors, MemberEndsWhereItsDataEnds)
{
    const DescriptorCase &c = GetParam();
    TempDir dir;
    const std::string content = member_content(c.kind);
    ZipBuilder z;
    switch (c.kind) {
    case DEFLATED_SIG4:
    case DEFLATED_DESCRIPTOR_CRC_WRONG:
    case DEFLATED_DESCRIPTOR_SIZE_WRONG:
        sizes_after(z.add_deflated("x.bin", content), true, 4);
        break;
    case DEFLATED_SIG8:
        sizes_after(z.add_deflated("x.bin", content), true, 8);
        break;
    case DEFLATED_BARE4:
        sizes_after(z.add_deflated("x.bin", content), false, 4);
        break;
    case DEFLATED_BARE8:
        sizes_after(z.add_deflated("x.bin", content), false, 8);
        break;
    case DEFLATED_ZIP64_FIELD_SIG8: {
        Member &m = sizes_after(z.add_deflated("x.bin", content), true, 8);
        m.local.extra = zip64_extra({0, 0});
        m.local.compressed_size = m.local.uncompressed_size = 0xFFFFFFFFu;
        break;
    }
    case STORED_SIG4:
    case STORED_FALSE_SIGNATURES:
    case STORED_EMPTY:
        sizes_after(z.add_stored("x.bin", content), true, 4);
        break;
    case STORED_SIG8:
        sizes_after(z.add_stored("x.bin", content), true, 8);
        break;
    case STORED_NO_SIGNATURE:
        sizes_after(z.add_stored("x.bin", content), false, 4);
        break;
    case IMPLODED_SIZES_AFTER:
        sizes_after(z.add_raw("x.bin", 6, "\x01\x02\x03", 3, 0), true, 4);
        break;
    case DEFLATED_GARBAGE_SIZES_AFTER:
        sizes_after(z.add_raw("x.bin", 8, "\xff\xff\xff\xff\xff\xff\xff", 100, 0), true, 4);
        break;
    }
    if (c.kind == DEFLATED_DESCRIPTOR_CRC_WRONG)
        z.members[0].descriptor[4] ^= 1;
    if (c.kind == DEFLATED_DESCRIPTOR_SIZE_WRONG)
        z.members[0].descriptor[8] ^= 1;
    z.add_stored("next.txt", "next\n");

    Captured r = stream_run(z.build(), "qq");
    EXPECT_EQ(r.result, c.result) << r.err;
    if (c.err) {
        EXPECT_EQ(r.err, c.err);
    }
    if (c.member_written)
        EXPECT_EQ(read_file("x.bin"), content);
    else
        EXPECT_NE(access("x.bin", F_OK) == 0 ? read_file("x.bin") : "", content);
    EXPECT_EQ(access("next.txt", F_OK) == 0, c.next_written);
}

INSTANTIATE_TEST_SUITE_P(Stream, Descriptors, ::testing::ValuesIn(DESCRIPTOR_CASES),
                         [](const ::testing::TestParamInfo<DescriptorCase> &i) {
                             return i.param.name;
                         });

// ---- archives cut short ----

// Three members: deflated with its sizes in the local header, stored with
// a descriptor, deflated with a descriptor; the positions of their parts.
struct Three {
    std::string bytes;
    size_t header[3];   // each local header
    size_t data[3];     // each member's data
    size_t end[3];      // after each member (its descriptor included)
    size_t central;     // the central directory
    size_t end_record;  // the end record
};

const std::string CONTENT[3] = {TEXT, pseudo_random(9000, 5), TEXT + TEXT};
const char *NAMES[3] = {"one.txt", "two.bin", "three.txt"};

Three three_members()
{
    ZipBuilder z;
    z.add_deflated(NAMES[0], CONTENT[0]);
    sizes_after(z.add_stored(NAMES[1], CONTENT[1]), true, 4);
    sizes_after(z.add_deflated(NAMES[2], CONTENT[2]), true, 4);
    Three t;
    t.bytes = z.build();
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const Member &m = z.members[i];
        t.header[i] = at;
        t.data[i] = at + 30 + m.local.name.size() + m.local.extra.size();
        t.end[i] = t.data[i] + m.data.size() + m.descriptor.size();
        at = t.end[i];
    }
    t.central = at;
    t.end_record = t.bytes.size() - 22;
    return t;
}

enum Damage { CUT, ZERO_CENTRAL };

struct CutCase {
    const char *name;
    Damage damage;
    int part;     // 0 header, 1 data, 2 end of member, 3 central, 4 end record
    int member;   // which member's part (0 to 2)
    int offset;   // bytes from that position (negative: before it)
    int saved;    // members saved whole (the first ones)
    int result;
    const char *err;  // standard error, exactly (nullptr: not checked)
};

const CutCase CUT_CASES[] = {
    {"empty_input", CUT, 0, 0, 0, 0, 2,
     "s.zip: not a ZIP archive read front to back (it does not start with a local header)\n"},
    {"inside_first_signature", CUT, 0, 0, 2, 0, 2, nullptr},
    {"inside_first_header", CUT, 0, 0, 10, 0, 51, "s.zip: the archive ends inside a local header\n"},
    {"inside_first_name", CUT, 0, 0, 32, 0, 51, "s.zip: the archive ends inside a local header\n"},
    {"inside_first_data", CUT, 1, 0, 40, 0, 51, "one.txt: the archive ends inside this member\n"},
    {"at_first_boundary", CUT, 2, 0, 0, 1, 51,
     "s.zip: the archive ends before its central directory\n"},
    {"inside_second_header", CUT, 0, 1, 20, 1, 51, nullptr},
    {"inside_second_data", CUT, 1, 1, 4000, 1, 51,
     "two.bin: the archive ends inside this member\n"},
    {"inside_second_descriptor", CUT, 2, 1, -3, 1, 51,
     "two.bin: the archive ends inside this member\n"},
    {"at_second_boundary", CUT, 2, 1, 0, 2, 51, nullptr},
    {"inside_third_data", CUT, 1, 2, 100, 2, 51,
     "three.txt: the archive ends inside this member\n"},
    {"inside_third_descriptor", CUT, 2, 2, -1, 2, 51,
     "three.txt: the archive ends inside this member\n"},
    {"at_third_boundary", CUT, 3, 0, 0, 3, 51,
     "s.zip: the archive ends before its central directory\n"},
    {"inside_central_directory", CUT, 3, 0, 30, 3, 51,
     "s.zip: the archive ends inside its central directory\n"},
    {"missing_end_record", CUT, 4, 0, 0, 3, 51,
     "s.zip: the archive ends inside its central directory\n"},
    {"inside_end_record", CUT, 4, 0, 10, 3, 0, ""},
    {"whole", CUT, 4, 0, 22, 3, 0, ""},
    {"zeroed_central_directory", ZERO_CENTRAL, 3, 0, 0, 3, 3,
     "file #3:  bad zipfile offset (can't find local header sig)\n"},
};

class Cuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cuts, CompleteMembersAreSavedAndTheCutOneIsNot)
{
    const CutCase &c = GetParam();
    TempDir dir;
    Three t = three_members();
    size_t at = c.part == 0   ? t.header[c.member]
                : c.part == 1 ? t.data[c.member]
                : c.part == 2 ? t.end[c.member]
                : c.part == 3 ? t.central
                              : t.end_record;
    at = static_cast<size_t>(static_cast<long>(at) + c.offset);
    std::string bytes = t.bytes;
    if (c.damage == CUT)
        bytes.resize(at);
    else
        std::fill(bytes.begin() + static_cast<long>(t.central),
                  bytes.begin() + static_cast<long>(t.end_record), '\0');

    for (const char *options : {"qq", "tqq"}) {
        Captured r = stream_run(bytes, options);
        EXPECT_EQ(r.result, c.result) << options << "\n" << r.err;
        if (c.err) {
            EXPECT_EQ(r.err, c.err) << options;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (i < c.saved)
            EXPECT_EQ(read_file(NAMES[i]), CONTENT[i]) << NAMES[i];
        else
            EXPECT_NE(access(NAMES[i], F_OK), 0) << NAMES[i] << " was left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, Cuts, ::testing::ValuesIn(CUT_CASES),
                         [](const ::testing::TestParamInfo<CutCase> &i) { return i.param.name; });

// The walk reads a file from its descriptor as it reads a pipe: a file
// whose end record is lost gives its members.
TEST(Stream, FileDescriptorWithoutEndRecord)
{
    TempDir dir;
    Three t = three_members();
    write_file("cut.zip", t.bytes.substr(0, t.central + 50));
    int fd = open("cut.zip", O_RDONLY);
    ASSERT_GE(fd, 0);
    Captured r = capture([&] { return KtUnzipStream(fd, "cut.zip", "*", "q", nullptr); });
    EXPECT_EQ(r.result, 51);
    EXPECT_EQ(r.err, "cut.zip: the archive ends inside its central directory\n");
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor was closed";
    close(fd);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read_file(NAMES[i]), CONTENT[i]);
}

// ---- hostile streams ----

struct HostileCase {
    const char *name;
    std::string (*make)();
    int result;
};

std::string headers_without_end()
{
    ZipBuilder z;
    for (int i = 0; i < 20000; ++i)
        z.add_stored("e" + std::to_string(i), "").write_central = false;
    std::string s = z.build();
    return s.substr(0, s.size() - 22);  // no end record either
}

std::string sizes_of_2_64()
{
    ZipBuilder z;
    Member &m = z.add_stored("big", "x");
    m.local.compressed_size = m.local.uncompressed_size = 0xFFFFFFFFu;
    m.local.extra = zip64_extra({UINT64_MAX, UINT64_MAX});
    return z.build();
}

std::string stored_size_4_gib()
{
    ZipBuilder z;
    Member &m = z.add_stored("big", "x");
    m.local.compressed_size = m.local.uncompressed_size = 0xFFFFFFFEu;
    return z.build();
}

std::string name_cut_by_the_end()
{
    ZipBuilder z;
    z.add_stored("a.txt", "a");
    Member &m = z.add_stored("cut-name.txt", "b");
    m.local.filename_length = 5000;
    std::string s = z.build();
    return s.substr(0, s.size() - 200 < 60 ? 60 : s.size() - 100);
}

std::string extra_cut_by_the_end()
{
    ZipBuilder z;
    Member &m = z.add_stored("x", "b");
    m.local.extra_field_length = 60000;
    return z.build();
}

std::string garbage_after_a_member()
{
    ZipBuilder z;
    z.add_stored("a.txt", "a");
    return z.build().substr(0, 36) + std::string(5000, 'G');
}

std::string stored_blocks_forever()
{
    // Deflate's stored blocks of 65535 bytes, never the last one, until the
    // input ends: the decoder ends there.
    std::string data;
    for (int i = 0; i < 30; ++i)
        data += std::string("\x00\xff\xff\x00\x00", 5) + std::string(65535, 'z');
    ZipBuilder z;
    sizes_after(z.add_raw("forever", 8, data, 0, 0), true, 4);
    std::string s = z.build();
    return s.substr(0, 30 + 7 + data.size());
}

std::string text_not_archive()
{
    return "this is not an archive\n";
}

std::string only_an_end_record()
{
    return ZipBuilder().build();
}

const HostileCase HOSTILE_CASES[] = {
    {"local_headers_without_end", headers_without_end, 51},
    {"sizes_of_2_64", sizes_of_2_64, 3},
    {"stored_size_near_4_gib_cut", stored_size_4_gib, 51},
    {"name_cut_by_the_end", name_cut_by_the_end, 51},
    {"extra_field_cut_by_the_end", extra_cut_by_the_end, 51},
    {"garbage_after_a_member", garbage_after_a_member, 3},
    {"stored_deflate_blocks_until_the_end", stored_blocks_forever, 51},
    {"text", text_not_archive, 2},
    {"only_an_end_record", only_an_end_record, 1},
};

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsWithAResult)
{
    TempDir dir;
    std::string bytes = GetParam().make();
    Captured r = stream_run(bytes, "tqq");
    EXPECT_EQ(r.result, GetParam().result) << r.err;
    EXPECT_FALSE(r.err.empty() && r.result != 0);
}

INSTANTIATE_TEST_SUITE_P(Stream, Hostile, ::testing::ValuesIn(HOSTILE_CASES),
                         [](const ::testing::TestParamInfo<HostileCase> &i) {
                             return i.param.name;
                         });

// ---- texts, selection, modes, questions ----

// Testing from a pipe prints what testing the file prints.
TEST(Stream, TestingPrintsTheFileWalksLines)
{
    TempDir dir;
    ZipBuilder z;
    z.add_deflated("a.txt", TEXT);
    z.add_stored("b.txt", "b\n");
    z.add_dir("d/");
    Captured s = stream_run(z.build(), "t");
    Captured f = file_run(z.build(), "t");
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.out, f.out);
    EXPECT_EQ(s.out,
              "  Testing: a.txt                   OK\n"
              "  Testing: b.txt                   OK\n"
              "  Testing: d/                      OK\n");
    EXPECT_EQ(stream_run(z.build(), "tq").out, "No errors detected in s.zip for the 3 files tested.\n");
}

// Members not selected are passed over, those with sizes after the data
// by decoding them; a pattern that matches nothing gives 1111.
TEST(Stream, SelectionPassesOverTheOthers)
{
    TempDir dir;
    ZipBuilder z;
    sizes_after(z.add_deflated("skip.txt", TEXT), true, 4);
    sizes_after(z.add_stored("skip.bin", pseudo_random(5000, 3)), true, 4);
    z.add_deflated("skip2.txt", TEXT);
    z.add_stored("want.txt", "wanted\n");
    EXPECT_EQ(stream_run(z.build(), "qq", "want*").result, 0);
    EXPECT_EQ(tree_of("."), (std::map<std::string, std::string>{{"want.txt", "wanted\n"}}));
    EXPECT_EQ(stream_run(z.build(), "qq", "nothing").result, 1111);
}

// Modes: an ASi Unix field gives the permission bits; without one a file
// gets 0644 less the creation mask.  Encrypted members are refused as in
// the file walk and passed over by their size.
TEST(Stream, ModesAndAdmission)
{
    TempDir dir;
    mode_t old = umask(022);
    ZipBuilder z;
    Member &m = z.add_stored("asi", "x");
    m.local.extra = extra_block(0x756e, le(0, 4) + le(0100751, 2) + le(0, 4) + le(0, 2) + le(0, 2));
    z.add_stored("plain", "y");
    z.add_stored("secret", "zz").flags(0x0001);
    z.add_stored("after", "w");
    Captured r = stream_run(z.build(), "q");
    umask(old);
    EXPECT_EQ(r.result, 1) << r.err;
    EXPECT_EQ(r.err, " skipping: secret                  encrypted (not supported)\n");
    struct stat st;
    ASSERT_EQ(stat("asi", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    ASSERT_EQ(stat("plain", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(read_file("after"), "w");
}

// Modes under three creation masks: a file without an ASi Unix field gets
// 0644, a folder entry 0755 (and the folders made on the way to a member),
// a member with one its bits; the mask applies to all.
struct ModeCase {
    const char *name;
    mode_t mask;
};
constexpr ModeCase MODE_CASES[] = {{"mask0", 0}, {"mask022", 022}, {"mask077", 077}};

class Modes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Modes, FromTheLocalFieldsElse0644And0755)
{
    TempDir dir;
    auto asi = [](unsigned mode) {
        return extra_block(0x756e, le(0, 4) + le(mode, 2) + le(0, 4) + le(0, 2) + le(0, 2));
    };
    ZipBuilder z;
    z.add_stored("plain", "p");
    z.add_dir("dir/", 040700);  // the central directory's mode is not read
    z.add_stored("made/on/the/way", "w");
    z.add_stored("asi", "a").local.extra = asi(0100750);
    z.add_dir("asidir/").local.extra = asi(040711);
    mode_t old = umask(GetParam().mask);
    Captured r = stream_run(z.build(), "q");
    umask(old);
    EXPECT_EQ(r.result, 0) << r.err;
    mode_t m = GetParam().mask;
    const std::pair<const char *, mode_t> want[] = {
        {"plain", 0644}, {"dir", 0755},  {"made", 0755},   {"made/on/the", 0755},
        {"made/on/the/way", 0644}, {"asi", 0750}, {"asidir", 0711}};
    for (const auto &w : want) {
        struct stat st;
        ASSERT_EQ(stat(w.first, &st), 0) << w.first;
        EXPECT_EQ(st.st_mode & 07777, w.second & ~m) << w.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, Modes, ::testing::ValuesIn(MODE_CASES),
                         [](const ::testing::TestParamInfo<ModeCase> &i) {
                             return i.param.name;
                         });

// Names: the UTF-8 flag and a Unicode path field (checked by its CRC) as in
// the file walk; other names that are not valid UTF-8 are code page 437,
// whatever made them; valid UTF-8 stays; no name is lower-cased.
struct NameCase {
    const char *name;
    std::string raw;      // the header's name bytes
    uint16_t flags;       // general flags
    bool unicode_path;    // a Unicode path field holding "unicode-\u00e9.txt"
    bool stale_path;      // ... made for other bytes
    std::string written;  // the file's name
    std::string folded;   // the file walk's name for it made on MS-DOS, when another
};
const NameCase NAME_CASES[] = {
    {"cp437", "\x81" "ber.txt", 0, false, false, "\xc3\xbc" "ber.txt", ""},
    {"cp437_box", "\xc9\xcd\xbb", 0, false, false, "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97", ""},
    {"utf8_flag", "\xc3\xbc" "ber.txt", 0x0800, false, false, "\xc3\xbc" "ber.txt", ""},
    {"utf8_unflagged", "\xc3\xa9t\xc3\xa9", 0, false, false, "\xc3\xa9t\xc3\xa9", ""},
    {"unicode_path", "unicode-?.txt", 0, true, false, "unicode-\xc3\xa9.txt", ""},
    {"stale_unicode_path", "\x82t\x82", 0, true, true, "\xc3\xa9t\xc3\xa9", ""},
    {"capitals", "README.TXT", 0, false, false, "README.TXT", "readme.txt"},
};

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, AsTheMakerMeantThem)
{
    TempDir dir;
    const NameCase &c = GetParam();
    ZipBuilder z;
    Member &m = z.add_stored(c.raw, "n\n").flags(c.flags);
    if (c.unicode_path) {
        std::string meant = "unicode-\xc3\xa9.txt";
        uint32_t crc = crc32_of(c.stale_path ? "other" : c.raw);
        m.local.extra = extra_block(0x7075, le(1, 1) + le(crc, 4) + meant);
    }
    Captured r = stream_run(z.build(), "q");
    EXPECT_EQ(r.result, 0) << r.err;
    EXPECT_EQ(tree_of("."), (std::map<std::string, std::string>{{c.written, "n\n"}}));
    // The file walk gives the same name to a member made on MS-DOS, but
    // for the case of an archive all in capitals.
    m.central.extra = m.local.extra;
    m.made_by(20, 0);
    TempDir other;
    EXPECT_EQ(file_run(z.build(), "q").result, 0);
    std::string name = c.folded.empty() ? c.written : c.folded;
    EXPECT_EQ(tree_of("."), (std::map<std::string, std::string>{{name, "n\n"}}));
}

INSTANTIATE_TEST_SUITE_P(Stream, Names, ::testing::ValuesIn(NAME_CASES),
                         [](const ::testing::TestParamInfo<NameCase> &i) {
                             return i.param.name;
                         });

// A name that code page 437 makes longer than a name can be is cut, as a
// name read too long is: the member is not written under it (2), and is
// tested all the same (1).
TEST(Stream, CodePage437NameTooLong)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored(std::string(400, '\xb0'), "long\n");
    z.add_stored("next", "x");
    Captured r = stream_run(z.build(), "q");
    EXPECT_EQ(r.result, 2) << r.err;
    EXPECT_EQ(r.err.rfind("warning:  filename too long--truncating.\n[ ", 0), 0u) << r.err;
    EXPECT_EQ(tree_of("."), (std::map<std::string, std::string>{{"next", "x"}}));
    Captured t = stream_run(z.build(), "tq");
    EXPECT_EQ(t.result, 1) << t.err;
}

// Exact times come from the local extra field; a folder entry's is set
// after its contents are written.
TEST(Stream, TimesFromTheLocalExtraField)
{
    TempDir dir;
    const int64_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
    std::string ut = extra_block(0x5455, le(1, 1) + le(when, 4));
    ZipBuilder z;
    z.add_dir("d/").local.extra = ut;
    z.add_stored("d/f", "f").local.extra = ut;
    z.add_stored("dos", "g").time(dos_date(2001, 2, 3), dos_time(4, 5, 6));
    Captured r = stream_run(z.build(), "q");
    EXPECT_EQ(r.result, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat("d/f", &st), 0);
    EXPECT_EQ(st.st_mtime, when);
    ASSERT_EQ(stat("d", &st), 0);
    EXPECT_EQ(st.st_mtime, when);
    ASSERT_EQ(stat("dos", &st), 0);
    struct tm tm;
    time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 2001);
    EXPECT_EQ(tm.tm_hour, 4);
    EXPECT_EQ(tm.tm_sec, 6);
}

// With the archive on standard input, the question gets no answer from it:
// the existing file is kept, and the archive's bytes are not taken for one.
TEST(Stream, QuestionsWhileTheArchiveIsStandardInput)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("old.txt", "new content\n");
    z.add_stored("fresh.txt", "fresh\n");
    write_file("old.txt", "old content\n");
    Captured r = capture([] { return KtUnzipStream(0, "-", "*", "q", nullptr); }, z.build());
    EXPECT_EQ(r.result, 0) << r.err;
    EXPECT_EQ(read_file("old.txt"), "old content\n");
    EXPECT_EQ(read_file("fresh.txt"), "fresh\n");
}

TEST(Stream, BadDescriptorIsCallersError)
{
    Captured r = capture([] { return KtUnzipStream(-1, "x", "*", "t", nullptr); });
    EXPECT_EQ(r.result, 9);
}

}  // namespace
