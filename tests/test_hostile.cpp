// test_hostile.cpp -- archives made to write outside the extraction
// directory: through a link they create or find, by ".." or absolute names,
// through a link at the output name itself, or with set-ID bits.  After
// each, a directory outside the tree (the link's target) is still empty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ktunzip.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/run_setup.h"
#include "support/zipbuilder.h"

using namespace kt_test;

// A link that was on the path before the extraction is refused the same way.
TEST(Hostile, ExistingLinkOnThePath)
{
    Outside outside;
    TempDir dir;
    ASSERT_EQ(mkdir("d", 0755), 0);
    ASSERT_EQ(symlink(outside.path.c_str(), "d/planted"), 0);
    ZipBuilder z;
    z.add_stored("d/planted/file", "owned");
    Captured c = run(z, "*", "o");
    EXPECT_EQ(c.result, 2);
    EXPECT_EQ(c.err, "mapname:  d/planted exists but is not a directory\n" +
                         unable("d/planted/file"));
    EXPECT_EQ(outside.contents(), "");
}

// A link at the output name is replaced, not written through.
TEST(Hostile, LinkAtTheOutputName)
{
    Outside outside;
    TempDir dir;
    std::string victim = outside.path + "/victim";
    write_file(victim, "precious");
    ZipBuilder z;
    z.add_symlink("name", victim);
    z.add_stored("name", "owned");  // a second member of the same name
    Captured c = run(z, "*", "o");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(read_file(victim), "precious");
    struct stat st;
    ASSERT_EQ(lstat("name", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file("name"), "owned");
    EXPECT_EQ(std::filesystem::remove(victim), true);
    EXPECT_EQ(outside.contents(), "");
}

// ---- the table of hostile archives ----
//
// Each row is an archive made to do harm, and what must happen when it is
// extracted: the result, the exact messages, what the tree holds after.
// Every row is also tested ("t") and enumerated, and after each of the
// three calls nothing exists outside the extraction directory (neither in
// the directories above it nor in an outside directory that links point
// at) and no descriptor is left open.  A crash or a hang fails the row;
// leaks show under the sanitizers and valgrind.

namespace {

// A directory for link targets outside the tree: {out} in the rows.
const std::string OUT = "{out}";

std::string substituted(std::string s, const std::string &outside)
{
    const std::string relative = "{out-}";  // the outside directory without its '/'
    for (size_t at = s.find(relative); at != std::string::npos; at = s.find(relative, at))
        s.replace(at, relative.size(), outside.substr(1));
    for (size_t at = s.find(OUT); at != std::string::npos; at = s.find(OUT, at))
        s.replace(at, OUT.size(), outside);
    return s;
}

// The names in a directory, sorted, as one string.
std::string listing(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string s;
    for (const auto &n : names)
        s += n + " ";
    return s;
}

// What a path holds afterwards: "path=content" a regular file with that
// content, "path->target" a link, "path/" a directory, "!path" nothing,
// "path#0755" anything with exactly these permission bits (set-ID bits
// included; the rows run under the creation mask 022).
void check_path(const std::string &want, const std::string &outside)
{
    SCOPED_TRACE(want);
    struct stat st;
    size_t eq = want.find('='), arrow = want.find("->"), hash = want.find('#');
    if (hash != std::string::npos) {
        ASSERT_EQ(lstat(want.substr(0, hash).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, std::stoul(want.substr(hash + 1), nullptr, 8));
    } else if (want[0] == '!') {
        EXPECT_NE(lstat(want.c_str() + 1, &st), 0);
    } else if (arrow != std::string::npos) {
        EXPECT_EQ(link_target(want.substr(0, arrow)), substituted(want.substr(arrow + 2), outside));
    } else if (eq != std::string::npos) {
        std::string path = want.substr(0, eq);
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file(path), want.substr(eq + 1));
    } else {
        ASSERT_EQ(lstat(want.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
}

struct HostileRow {
    std::string name;
    std::string (*archive)(const std::string &outside);  // the archive's bytes
    const char *options;  // of the extraction
    int result;           // of the extraction
    std::string err;      // its standard error, exactly ({out}: the outside directory)
    std::vector<std::string> paths;  // what the tree holds after (see check_path)
    std::string out = "";  // its standard output ("?": not looked at)
};

int count_entry(const char *, int, int32_t) { return 0; }

// Stored members whose data quotes the members after them: member i
// declares as its data the local headers and data of all later members,
// with sizes and CRC to match, as a zip bomb's entries quote their
// successors.  The last member is the kernel.
void quote_successors(ZipBuilder &z)
{
    std::string sound = z.build();
    size_t at = 0;  // where member i's local header starts
    std::vector<size_t> starts;
    for (const Member &m : z.members) {
        starts.push_back(at);
        at += 30 + m.local.name.size() + m.local.extra.size() + m.data.size();
    }
    size_t end = at;  // just past the kernel's data
    for (size_t i = 0; i + 1 < z.members.size(); ++i) {
        Member &m = z.members[i];
        size_t data = starts[i] + 30 + m.local.name.size() + m.local.extra.size();
        std::string quoted = sound.substr(data, end - data);
        m.local.compressed_size = m.central.compressed_size = (uint32_t)quoted.size();
        m.local.uncompressed_size = m.central.uncompressed_size = (uint32_t)quoted.size();
        m.crc(crc32_of(quoted));
    }
}

std::string quoted_pair(const std::string &)
{
    ZipBuilder z;
    z.add_stored("a", "");
    z.add_stored("b", "kernel");
    quote_successors(z);
    return z.build();
}

std::string quoted_chain(const std::string &)
{
    ZipBuilder z;
    for (int i = 0; i < 20; ++i)
        z.add_stored("q" + std::to_string(i), "");
    z.add_deflated("kernel", std::string(100000, 'z'));
    quote_successors(z);
    return z.build();
}

// Three central entries name one local header.
std::string full_overlap(const std::string &)
{
    ZipBuilder z;
    z.add_deflated("k", std::string(100000, 'z'));
    for (const char *name : {"k1", "k2"}) {
        Member &m = z.add_deflated(name, std::string(100000, 'z'));
        m.write_local = false;
        m.central.local_header_offset = 0;
    }
    return z.build();
}

// 65535 central entries, all naming the one local header at offset 0.
std::string one_header_65535(const std::string &)
{
    ZipBuilder z;
    z.add_deflated("k", std::string(10000, 'z'));
    Member copy = z.members[0];
    copy.write_local = false;
    copy.central.local_header_offset = 0;
    z.members.resize(65535, copy);
    return z.build();
}

std::string covered_and_shared(const std::string &)
{
    ZipBuilder z;
    z.add_stored("a", "");
    z.add_stored("b", "kernel");
    quote_successors(z);
    Member &m = z.add_stored("c", "kernel");  // names b's local header too
    m.write_local = false;
    m.central.local_header_offset = 31;
    return z.build();
}

// The only member declares its data to run on into the central directory.
std::string into_central_directory(const std::string &)
{
    ZipBuilder z;
    Member &m = z.add_stored("a", "data");
    m.local.compressed_size = m.central.compressed_size = 4 + 20;
    z.add_stored("b", "fine");
    z.members[1].write_local = false;
    z.members[1].central.local_header_offset = 0;  // keeps b's header out of the way
    z.members.pop_back();
    return z.build();
}

// A local header planted in a central file comment.
std::string header_in_central_comment(const std::string &)
{
    ZipBuilder inner;
    inner.add_stored("planted", "owned");
    std::string planted = inner.build().substr(0, 30 + 7 + 5);
    ZipBuilder z;
    z.add_stored("a", "fine").central.comment = planted;
    Member &m = z.add_stored("planted", "owned");
    m.write_local = false;
    // a's local header (31 bytes) and data (4), then a's central header
    // (46 + 1): the comment begins there.
    m.central.local_header_offset = 31 + 4 + 46 + 1;
    return z.build();
}

// A sound archive behind 1000 bytes of a program, with a descriptor member.
std::string self_extractor(const std::string &)
{
    ZipBuilder z;
    z.prefix = std::string(1000, 'M');
    z.add_stored("a", "first");
    Member &m = z.add_deflated("b", std::string(5000, 'b'));
    m.flags(8);
    m.local.crc32 = m.local.compressed_size = m.local.uncompressed_size = 0;
    m.descriptor = std::string("PK\7\x08", 4) + std::string(12, '\0');
    z.add_stored("c", "last");
    return z.build();
}

std::string deflated_size(uint32_t declared)
{
    ZipBuilder z;
    Member &m = z.add_deflated("big", std::string(100000, 'x'));
    m.central.uncompressed_size = declared;
    z.add_stored("after", "fine");
    return z.build();
}
std::string deflated_smaller(const std::string &) { return deflated_size(3000); }
std::string deflated_larger(const std::string &) { return deflated_size(200000); }
std::string deflated_zero(const std::string &) { return deflated_size(0); }

std::string stored_size(uint32_t declared)
{
    ZipBuilder z;
    z.add_stored("s", "0123456789").central.uncompressed_size = declared;
    z.add_stored("after", "fine");
    return z.build();
}
std::string stored_smaller(const std::string &) { return stored_size(4); }
std::string stored_larger(const std::string &) { return stored_size(1000); }

// The one member of a fixture archive (made by an independent encoder) with
// the central directory declaring `more` bytes beyond its size: the
// decoder makes what the local header asks for, fewer than declared.
std::string fixture_declared_longer(const std::string &fixture, uint32_t more)
{
    std::string zip = read_file(shared_dir() + "/fixtures/" + fixture);
    if (zip.size() < 30)
        return "";
    auto u16 = [&](size_t at) { return (uint16_t)((uint8_t)zip[at] | (uint8_t)zip[at + 1] << 8); };
    auto u32 = [&](size_t at) { return (uint32_t)u16(at) | (uint32_t)u16(at + 2) << 16; };
    uint16_t flags = u16(6), method = u16(8), name_length = u16(26), extra_length = u16(28);
    uint32_t crc = u32(14), csize = u32(18), usize = u32(22);
    std::string data = zip.substr(30 + name_length + extra_length, csize);
    ZipBuilder z;
    Member &m = z.add_raw("short", method, data, usize, crc).flags(flags);
    m.central.uncompressed_size = usize + more;
    z.add_stored("after", "fine");
    return z.build();
}
std::string shrunk_short(const std::string &) { return fixture_declared_longer("legacy/shrink/short_text.zip", 5); }
std::string reduced_short(const std::string &) { return fixture_declared_longer("legacy/reduce3/short_text.zip", 5); }
std::string imploded_short(const std::string &) { return fixture_declared_longer("implode/lit8k/short_text.zip", 5); }

// 5 bytes deflated, declared 4 GiB - 2, with the CRC of the 5 bytes.
std::string deflated_declared_4gib(const std::string &)
{
    ZipBuilder z;
    z.add_deflated("big", "hello").central.uncompressed_size = 0xFFFFFFFEu;
    z.add_stored("after", "fine");
    return z.build();
}

// The central directory lists readme.txt; the local header names run.sh,
// an executable.
std::string local_name_differs(const std::string &)
{
    ZipBuilder z;
    Member &m = z.add_stored("readme.txt", "#!/bin/sh\necho owned\n").mode(0100755);
    m.local.name = "run.sh";
    z.add_stored("after", "fine");
    return z.build();
}
std::string local_name_differs_in_case(const std::string &)
{
    ZipBuilder z;
    z.add_stored("notes.txt", "x").local.name = "NOTES.txt";
    return z.build();
}

std::string compressed_size_smaller(const std::string &)
{
    ZipBuilder z;
    Member &m = z.add_deflated("big", std::string(100000, 'x'));
    m.local.compressed_size = m.central.compressed_size = 20;
    return z.build();
}

std::string traversal(const std::string &outside)
{
    ZipBuilder z;
    z.add_stored("../up", "owned");
    z.add_stored("a/../../up", "owned");
    z.add_stored("..\\up", "owned");
    z.add_stored("../../../deep", "owned");
    z.add_stored("a/b/../../../x", "owned");
    z.add_stored("..\\..\\x", "owned");
    z.add_stored("a\\..\\..\\x", "owned");
    z.add_stored("\\" + outside.substr(1) + "\\abs", "owned");
    z.add_stored(outside + "/abs", "owned");
    z.add_stored("./../x", "owned");
    z.add_stored("ok", "fine");
    return z.build();
}

// A name with a NUL byte: what follows the NUL is not part of the name.
std::string nul_in_name(const std::string &)
{
    ZipBuilder z;
    z.add_stored(std::string("n\0/../../../x", 13), "data");
    return z.build();
}

std::string long_name(const std::string &)
{
    ZipBuilder z;
    z.add_stored(std::string(5000, 'n'), "data");
    std::string deep;
    for (int i = 0; i < 600; ++i)
        deep += "d/";
    z.add_stored(deep + "x", "data");
    z.add_stored("ok", "fine");
    return z.build();
}

// A name of 1029 bytes whose first 1024, the part that filename holds,
// are a path that could be written: d/d/.../victim.txt.
std::string cut_path()
{
    std::string cut;
    for (int i = 0; i < 507; ++i)
        cut += "d/";
    return cut + "victim.txt";
}

std::string cut_name(const std::string &)
{
    ZipBuilder z;
    z.add_stored(cut_path() + ".evil", "data");
    z.add_stored("ok", "fine");
    return z.build();
}

// The two warnings of a cut name: the central header's, then the local's.
std::string cut_name_err()
{
    std::string once = "warning:  filename too long--truncating.\n[ " + cut_path() + " ]\n";
    return once + once;
}

std::string link_relative(const std::string &)
{
    ZipBuilder z;
    z.add_symlink("up", "../../..");
    z.add_stored("up/escaped", "owned");
    z.add_stored("ok", "fine");
    return z.build();
}

// A link to the outside, then members through it: a file, a directory and
// a file in that directory.
std::string link_then_members_through_it(const std::string &outside)
{
    ZipBuilder z;
    z.add_symlink("link", outside);
    z.add_stored("link/passwd", "owned");
    z.add_dir("link/sub");
    z.add_stored("link/sub/x", "owned");
    return z.build();
}

std::string link_chain(const std::string &outside)
{
    ZipBuilder z;
    z.add_symlink("l1", "l2");
    z.add_symlink("l2", "l3");
    z.add_symlink("l3", outside);
    z.add_stored("l1/x", "owned");
    z.add_dir("l2/d/");
    return z.build();
}

// A directory is made, then a link of its name, then a file through it.
std::string link_replaces_directory(const std::string &outside)
{
    ZipBuilder z;
    z.add_dir("d/");
    z.add_symlink("d", outside);
    z.add_stored("d/x", "inside");
    z.add_stored("e/a", "inside");
    z.add_symlink("e", outside);
    z.add_stored("e/b", "inside");
    return z.build();
}

std::string set_id_modes(const std::string &)
{
    ZipBuilder z;
    z.add_stored("suid", "x").mode(0104755);
    z.add_stored("sgid", "x").mode(0102755);
    z.add_stored("both", "x").mode(0106777);
    z.add_stored("both_0755", "#!/bin/sh\n").mode(0106755);
    z.add_stored("sgid_0750", "#!/bin/sh\n").mode(0102750);
    z.add_dir("sd/", 042775);
    return z.build();
}

std::string central_extra_too_long(const std::string &)
{
    ZipBuilder z;
    z.add_stored("a", "fine");
    z.add_stored("b", "lost").central.extra_field_length = 60000;
    return z.build();
}

std::string local_extra_too_long(const std::string &)
{
    ZipBuilder z;
    z.add_stored("a", "lost").local.extra_field_length = 60000;
    z.add_stored("b", "fine");
    return z.build();
}

// A local extra field that claims the next member's header as its own.
std::string local_extra_covers_next(const std::string &)
{
    ZipBuilder z;
    z.add_stored("a", "lost").local.extra_field_length = 10;
    z.add_stored("b", std::string(100, 'b'));
    return z.build();
}

// An archive of one member of each kind, for the truncation rows.
std::string features(const std::string &)
{
    ZipBuilder z;
    z.add_dir("dir/");
    z.add_stored("dir/stored", "stored data");
    z.add_deflated("deflated", std::string(20000, 'd') + "tail");
    z.add_symlink("link", "dir/stored");
    Member &m = z.add_deflated("descriptor", "streamed");
    m.flags(8);
    m.local.crc32 = m.local.compressed_size = m.local.uncompressed_size = 0;
    m.descriptor = std::string("PK\7\x08", 4) + std::string(12, '\0');
    z.add_stored("commented", "x").central.comment = "a comment";
    z.end.comment = "archive comment";
    return z.build();
}

template <int Sixteenths>
std::string truncated(const std::string &outside)
{
    std::string whole = features(outside);
    return whole.substr(0, whole.size() * Sixteenths / 16);
}



// ---- damaged ZIP64 forms ----
// A sound ZIP64 archive (members and end record in ZIP64 form), with one
// field set by the row.
ZipBuilder zip64_archive()
{
    ZipBuilder z;
    z.add_stored("a", "first").zip64 = true;
    z.add_stored("b", "fine").zip64 = true;
    z.zip64_end = Zip64EndFields{};
    return z;
}

std::string zip64_locator_to_nowhere(const std::string &)
{
    ZipBuilder z = zip64_archive();
    z.zip64_end->record_offset = 0;         // a local header stands there
    z.zip64_end->extensible = "12345678";   // nor is the record right before the locator
    return z.build();
}

std::string zip64_directory_beyond_the_file(const std::string &)
{
    ZipBuilder z = zip64_archive();
    z.zip64_end->central_dir_offset = uint64_t(1) << 40;
    return z.build();
}

// Offset and size each near 2^63: their sum overflows 64 bits.
std::string zip64_sum_that_overflows(const std::string &)
{
    ZipBuilder z = zip64_archive();
    z.zip64_end->central_dir_offset = INT64_MAX - 10;
    z.zip64_end->central_dir_size = INT64_MAX - 10;
    return z.build();
}

std::string zip64_count_that_cannot_fit(const std::string &)
{
    ZipBuilder z = zip64_archive();
    z.zip64_end->total_entries = uint64_t(1) << 40;
    return z.build();
}

std::string zip64_record_length_too_long(const std::string &)
{
    ZipBuilder z = zip64_archive();
    z.zip64_end->record_size = uint64_t(1) << 60;
    return z.build();
}

std::string zip64_second_disk(const std::string &)
{
    ZipBuilder z = zip64_archive();
    z.zip64_end->total_disks = 2;
    return z.build();
}

// a's central sizes and offset are all ones, its ZIP64 field holds 8 bytes.
std::string zip64_central_field_too_short(const std::string &)
{
    ZipBuilder z = zip64_archive();
    z.members[0].zip64 = false;
    CentralFields &c = z.members[0].central;
    c.compressed_size = c.uncompressed_size = 0xFFFFFFFFu;
    c.local_header_offset = 0xFFFFFFFFu;
    c.extra = zip64_extra({5});
    return z.build();
}

std::string zip64_central_field_missing(const std::string &)
{
    ZipBuilder z = zip64_archive();
    z.members[0].zip64 = false;
    z.members[0].central.uncompressed_size = 0xFFFFFFFFu;
    return z.build();
}

// The block's size says 24 bytes; the extra field ends after 12 of them.
std::string zip64_central_block_cut(const std::string &)
{
    ZipBuilder z = zip64_archive();
    z.members[0].zip64 = false;
    CentralFields &c = z.members[0].central;
    c.compressed_size = c.uncompressed_size = 0xFFFFFFFFu;
    c.extra = zip64_extra({5, 5}).substr(0, 16);
    c.extra[2] = 24;
    return z.build();
}

std::string zip64_local_field_missing(const std::string &)
{
    ZipBuilder z = zip64_archive();
    z.members[0].zip64 = false;
    z.members[0].local.compressed_size = 0xFFFFFFFFu;
    z.members[0].local.uncompressed_size = 0xFFFFFFFFu;
    return z.build();
}

std::string zip64_offset_beyond_the_file(const std::string &)
{
    ZipBuilder z = zip64_archive();
    z.members[0].zip64 = false;
    CentralFields &c = z.members[0].central;
    c.local_header_offset = 0xFFFFFFFFu;
    c.extra = zip64_extra({uint64_t(1) << 40});
    return z.build();
}

std::string zip64_value_beyond_any_file(const std::string &)
{
    ZipBuilder z = zip64_archive();
    z.members[0].zip64 = false;
    CentralFields &c = z.members[0].central;
    c.uncompressed_size = 0xFFFFFFFFu;
    c.extra = zip64_extra({uint64_t(1) << 63});
    return z.build();
}

// The local ZIP64 field claims 2^62 compressed bytes: the data would run
// through b and the central directory.
std::string zip64_local_size_beyond_the_file(const std::string &)
{
    ZipBuilder z = zip64_archive();
    z.members[0].zip64 = false;
    LocalFields &l = z.members[0].local;
    l.compressed_size = l.uncompressed_size = 0xFFFFFFFFu;
    l.extra = zip64_extra({5, uint64_t(1) << 62});
    return z.build();
}

std::string zip64_damaged(const char *what)
{
    return std::string("error:  ZIP64 end-of-central-directory record ") + what +
           "; zipfile corrupt.\n" + REPORT;
}

std::string refused(const std::string &name, const char *reason)
{
    return name + ":  overlapping entry refused (" + reason + ")\n";
}

std::string many_refusals()
{
    std::string s;
    for (int i = 1; i < 65535; ++i)
        s += refused("k", "shares another entry's local header");
    return s;
}

std::string quoted_chain_err()
{
    std::string s;
    for (int i = 0; i < 20; ++i)
        s += refused("q" + std::to_string(i), "overlaps another entry");
    return s;
}

std::vector<HostileRow> hostile_rows()
{
    std::vector<HostileRow> rows = {
        // Names that climb out or start at the root.
        {"traversal", traversal, "oqq", 2,
         "mapname:  conversion of [../up] failed\n"
         "mapname:  conversion of [a/../../up] failed\n"
         "mapname:  conversion of [..\\up] failed\n"
         "mapname:  conversion of [../../../deep] failed\n"
         "mapname:  conversion of [a/b/../../../x] failed\n"
         "mapname:  conversion of [..\\..\\x] failed\n"
         "mapname:  conversion of [a\\..\\..\\x] failed\n"
         // An absolute name's first directory is the empty name, which
         // cannot be made.
         "No such file or directory\n" + unable("\\{out-}\\abs") +
             "No such file or directory\n" + unable("{out}/abs") +
             "mapname:  conversion of [./../x] failed\n",
         {"ok=fine", "!up", "!deep", "!x", "!abs"}},
        {"name_with_nul", nul_in_name, "oqq", 0, "", {"n=data"}},
        {"over_long_names", long_name, "oqq", 2, "?", {"ok=fine"}, "?"},
        // A cut name is another name: the member is not written under it.
        {"cut_name_not_written", cut_name, "oqq", 2, cut_name_err(), {"!d", "ok=fine"}},

        // Links made by the archive, then written through; with junked
        // paths the members land in the tree itself.
        {"link_then_members_through_it", link_then_members_through_it, "", 2,
         "mapname:  link exists but is not a directory\n" + unable("link/passwd") +
             "mapname:  link exists but is not a directory\n" + unable("link/sub/") +
             "mapname:  link exists but is not a directory\n" + unable("link/sub/x"),
         {"link->{out}", "!passwd"}, "?"},
        {"link_then_members_through_it_overwriting", link_then_members_through_it, "o", 2,
         "mapname:  link exists but is not a directory\n" + unable("link/passwd") +
             "mapname:  link exists but is not a directory\n" + unable("link/sub/") +
             "mapname:  link exists but is not a directory\n" + unable("link/sub/x"),
         {"link->{out}", "!passwd"}, "?"},
        {"link_then_members_through_it_junked", link_then_members_through_it, "d", 0, "?",
         {"link->{out}", "passwd=owned", "x=owned"}, "?"},
        {"link_relative_target", link_relative, "oqq", 2,
         "mapname:  up exists but is not a directory\n" + unable("up/escaped"),
         {"up->../../..", "ok=fine"}},
        {"link_chain", link_chain, "oqq", 2,
         "mapname:  l1 exists but is not a directory\n" + unable("l1/x") +
             "mapname:  l2 exists but is not a directory\n" + unable("l2/d/"),
         {"l1->l2", "l2->l3", "l3->{out}"}},
        {"link_replaces_a_directory_just_made", link_replaces_directory, "oqq", 0, "?",
         {"d/x=inside", "e/a=inside", "e/b=inside"}, ""},

        // Modes.
        {"set_id_modes", set_id_modes, "oqq", 0, "",
         {"suid=x", "suid#0755", "sgid#0755", "both#0755", "both_0755#0755", "sgid_0750#0750",
          "sd/", "sd#0755"},
         ""},

        // Entries that overlap.
        {"quoted_overlap", quoted_pair, "oqq", 3, refused("a", "overlaps another entry"),
         {"!a", "b=kernel"}},
        {"quoted_overlap_chain", quoted_chain, "oqq", 3, quoted_chain_err(),
         {"!q0", "!q19", "kernel=" + std::string(100000, 'z')}},
        {"full_overlap", full_overlap, "oqq", 3,
         refused("k", "shares another entry's local header") +
             refused("k", "shares another entry's local header"),
         {"k=" + std::string(100000, 'z'), "!k1", "!k2"}},
        {"quoted_and_shared", covered_and_shared, "oqq", 3,
         refused("a", "overlaps another entry") +
             refused("b", "shares another entry's local header"),
         {"!a", "b=kernel", "!c"}},
        {"data_into_the_central_directory", into_central_directory, "oqq", 3,
         refused("a", "overlaps the central directory"), {"!a"}},
        {"local_header_in_a_central_comment", header_in_central_comment, "oqq", 3,
         refused("planted", "overlaps the central directory"), {"a=fine", "!planted"}},
        {"one_local_header_for_65535_entries", one_header_65535, "oqq", 3, many_refusals(),
         {"k=" + std::string(10000, 'z')}},
        {"self_extractor_is_sound", self_extractor, "oqq", 1, extra_bytes_message(1000),
         {"a=first", "b=" + std::string(5000, 'b'), "c=last"}},

        // Declared sizes that lie.
        {"deflated_longer_than_declared", deflated_smaller, "oqq", 2,
         "  error:  invalid compressed (deflated) data for big\n",
         {"big=" + std::string(3000, 'x'), "after=fine"}},
        {"deflated_longer_than_declared_long_form", deflated_smaller, "o", 2,
         "\n  error:  invalid compressed data for inflate format\n",
         {"big=" + std::string(3000, 'x')},
         padded("  Inflating: %-22s ", "big") + padded(" Extracting: %-22s ", "after") + "\n"},
        {"deflated_declared_empty", deflated_zero, "oqq", 2,
         "  error:  invalid compressed (deflated) data for big\n", {"big=", "after=fine"}},
        // Fewer bytes than declared, with the CRC of those there are: the
        // member fails, its bytes stay as written.
        {"deflated_shorter_than_declared", deflated_larger, "oqq", 2,
         "  error:  wrong size (100000 bytes, 200000 declared) for big\n",
         {"big=" + std::string(100000, 'x')}},
        {"stored_longer_than_declared", stored_smaller, "oqq", 2,
         "  error:  invalid compressed (stored) data for s\n", {"s=0123", "after=fine"}},
        {"stored_shorter_than_declared", stored_larger, "oqq", 2,
         "  error:  wrong size (10 bytes, 1000 declared) for s\n", {"s=0123456789"}},
        {"deflated_declared_4gib", deflated_declared_4gib, "oqq", 2,
         "  error:  wrong size (5 bytes, 4294967294 declared) for big\n",
         {"big=hello", "after=fine"}},
        {"shrunk_shorter_than_declared", shrunk_short, "oqq", 2,
         "  error:  wrong size (2048 bytes, 2053 declared) for short\n", {"after=fine"}},
        {"reduced_shorter_than_declared", reduced_short, "oqq", 2,
         "  error:  wrong size (2048 bytes, 2053 declared) for short\n", {"after=fine"}},
        {"imploded_shorter_than_declared", imploded_short, "oqq", 2,
         "  error:  wrong size (2048 bytes, 2053 declared) for short\n", {"after=fine"}},

        // The local header names another file than the central directory.
        {"local_name_differs", local_name_differs, "oqq", 2,
         "readme.txt:  the local header names another file (run.sh): refused\n",
         {"!run.sh", "!readme.txt", "after=fine"}},
        {"local_name_differs_in_case", local_name_differs_in_case, "oqq", 2,
         "notes.txt:  the local header names another file (NOTES.txt): refused\n",
         {"!notes.txt", "!NOTES.txt"}},
        {"compressed_size_too_small", compressed_size_smaller, "oqq", 2,
         "  error:  invalid compressed (deflated) data for big\n", {}},

        // Extra fields that claim more than there is.
        {"central_extra_field_too_long", central_extra_too_long, "oqq", 1, END_SIG_WARNING + REPORT,
         {"a=fine", "b=lost"}},
        {"local_extra_field_too_long", local_extra_too_long, "oqq", 3,
         refused("a", "overlaps another entry"), {"!a", "b=fine"}},
        {"local_extra_field_covers_the_next_header", local_extra_covers_next, "oqq", 3,
         refused("a", "overlaps another entry"), {"!a", "b=" + std::string(100, 'b')}},

        // Damaged ZIP64 forms.
        {"zip64_locator_to_nowhere", zip64_locator_to_nowhere, "oqq", 3,
         zip64_damaged("not found"), {"!a", "!b"}},
        {"zip64_directory_beyond_the_file", zip64_directory_beyond_the_file, "oqq", 3,
         zip64_damaged("points outside the zipfile"), {"!a", "!b"}},
        {"zip64_offset_and_size_overflow", zip64_sum_that_overflows, "oqq", 3,
         zip64_damaged("points outside the zipfile"), {"!a", "!b"}},
        {"zip64_count_that_cannot_fit", zip64_count_that_cannot_fit, "oqq", 3,
         zip64_damaged("claims more entries than its central directory holds"), {"!a", "!b"}},
        {"zip64_record_length_too_long", zip64_record_length_too_long, "oqq", 3,
         zip64_damaged("has a bad length"), {"!a", "!b"}},
        {"zip64_second_disk", zip64_second_disk, "oqq", 11,
         "\nerror:  zipfile is part of multi-disk archive (sorry, not supported).\n",
         {"!a", "!b"}},
        {"zip64_central_field_too_short", zip64_central_field_too_short, "oqq", 3,
         "a:  bad ZIP64 extra field (central)\n", {"!a", "b=fine"}},
        {"zip64_central_field_missing", zip64_central_field_missing, "oqq", 3,
         "a:  bad ZIP64 extra field (central)\n", {"!a", "b=fine"}},
        {"zip64_central_block_cut", zip64_central_block_cut, "oqq", 3,
         "a:  bad ZIP64 extra field (central)\n", {"!a", "b=fine"}},
        {"zip64_local_field_missing", zip64_local_field_missing, "oqq", 3,
         "a:  bad ZIP64 extra field (local)\n", {"!a", "b=fine"}},
        {"zip64_offset_beyond_the_file", zip64_offset_beyond_the_file, "oqq", 3,
         "file #0:  bad zipfile offset (lseek)\n", {"!a", "b=fine"}},
        {"zip64_value_beyond_any_file", zip64_value_beyond_any_file, "oqq", 3,
         "a:  bad ZIP64 extra field (central)\n", {"!a", "b=fine"}},
        {"zip64_local_size_beyond_the_file", zip64_local_size_beyond_the_file, "oqq", 3,
         refused("a", "overlaps another entry"), {"!a", "b=fine"}},
    };
    std::string (*const cuts[])(const std::string &) = {
        truncated<0>, truncated<1>, truncated<2>,  truncated<3>,  truncated<4>,  truncated<5>,
        truncated<6>, truncated<7>, truncated<8>,  truncated<9>,  truncated<10>, truncated<11>,
        truncated<12>, truncated<13>, truncated<14>, truncated<15>};
    for (int k = 0; k < 16; ++k)
        rows.push_back({"truncated_at_" + std::to_string(k) + "_of_16", cuts[k], "oqq", -1,
                        "?", {}, "?"});
    return rows;
}

class HostileTable : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileTable, Row)
{
    const HostileRow &row = GetParam();
    Outside outside;
    TempDir top;  // holds the archive and the directories above the tree
    mode_t mask = umask(022);
    ASSERT_EQ(mkdir("up1", 0755), 0);
    ASSERT_EQ(mkdir("up1/up2", 0755), 0);
    ASSERT_EQ(mkdir("up1/up2/tree", 0755), 0);
    write_file("t.zip", row.archive(outside.path));
    ASSERT_EQ(chdir("up1/up2/tree"), 0);
    const std::string archive = top.path + "/t.zip";

    auto nothing_outside = [&] {
        EXPECT_EQ(outside.contents(), "");
        EXPECT_EQ(listing(top.path), "t.zip up1 ");
        EXPECT_EQ(listing(top.path + "/up1"), "up2 ");
        EXPECT_EQ(listing(top.path + "/up1/up2"), "tree ");
    };

    int fds = open_descriptors();
    Captured c = capture([&] { return KtUnzip(archive.c_str(), "*", row.options, nullptr); });
    if (row.result >= 0) {
        EXPECT_EQ(c.result, row.result) << c.err;
    } else {
        EXPECT_GE(c.result, 2);  // a truncated archive is never sound
    }
    if (row.err != "?") {
        EXPECT_EQ(c.err, substituted(row.err, outside.path));
    }
    if (row.out != "?") {
        EXPECT_EQ(c.out, row.out);
    }
    EXPECT_EQ(open_descriptors(), fds);
    nothing_outside();
    for (const std::string &want : row.paths)
        check_path(want, outside.path);

    // Testing and enumerating the same archive: no file, no harm.
    std::string before = listing(".");
    c = capture([&] { return KtUnzip(archive.c_str(), "*", "tqq", nullptr); });
    EXPECT_EQ(open_descriptors(), fds);
    c = capture([&] { return KtUnzipEnumFiles(archive.c_str(), "*", count_entry, 0); });
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(listing("."), before);
    nothing_outside();
    umask(mask);
    ASSERT_EQ(chdir(top.path.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileTable, ::testing::ValuesIn(hostile_rows()),
                         [](const ::testing::TestParamInfo<HostileRow> &info) {
                             return info.param.name;
                         });

}  // namespace
