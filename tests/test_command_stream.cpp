// test_command_stream.cpp -- the ktunzip command on archives read front to
// back: "-" for standard input (extraction, test, -p, listings, excludes
// and -C), and the salvage of an archive whose end record or central
// directory is lost.  Runs of the
// built command as a table: the shell line, the status, standard error,
// and the tree it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/capture.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

const std::string TEXT = [] {
    std::string s;
    for (int i = 0; i < 300; ++i)
        s += "line " + std::to_string(i) + " of the text\n";
    return s;
}();

// a.zip: a deflated member with its sizes, a stored one and a deflated one
// whose sizes follow the data; cut.zip ends inside the third; lost.zip has
// no end record; nodir.zip's central directory is zeroed.
void write_archives()
{
    ZipBuilder z;
    z.add_deflated("one.txt", TEXT);
    z.add_stored("two.txt", "two\n");
    Member &m = z.add_deflated("three.txt", TEXT + TEXT);
    m.flags(0x0008);
    m.descriptor = std::string("PK\x07\x08", 4);
    for (uint32_t v : {m.local.crc32, m.local.compressed_size, m.local.uncompressed_size})
        for (int i = 0; i < 4; ++i)
            m.descriptor += static_cast<char>(v >> (8 * i));
    m.local.crc32 = m.local.compressed_size = m.local.uncompressed_size = 0;
    std::string a = z.build();
    write_file("a.zip", a);
    size_t third = a.find(std::string("PK\x03\x04", 4), 40);
    third = a.find(std::string("PK\x03\x04", 4), third + 4);
    write_file("cut.zip", a.substr(0, third + 60));
    write_file("lost.zip", a.substr(0, a.size() - 22));
    std::string nodir = a;
    size_t central = a.find(std::string("PK\x01\x02", 4));
    std::fill(nodir.begin() + static_cast<long>(central), nodir.end() - 22, '\0');
    write_file("nodir.zip", nodir);
}

struct CommandRun {
    const char *name;
    const char *line;    // run by sh in the test's folder; K is the command
    int status;
    const char *err;     // standard error, exactly
    const char *files;   // the files left in out/, by name, ","-separated
};

const CommandRun RUNS[] = {
    {"extract_from_a_pipe", "cat a.zip | $K -q -d out -", 0, "", "one.txt,three.txt,two.txt"},
    {"test_from_a_pipe", "cat a.zip | $K -tq - >/dev/null", 0, "", ""},
    {"pipe_to_standard_output", "cat a.zip | $K -p - two.txt > out/two.txt", 0, "", "two.txt"},
    {"pattern_from_a_pipe", "cat a.zip | $K -q -d out - 't*'", 0, "", "three.txt,two.txt"},
    // Under -q the member's status line is shown when it fails: the line
    // end before the message ends it.
    {"cut_from_a_pipe", "cat cut.zip | $K -q -d out - >/dev/null", 51,
     "\nthree.txt: the archive ends inside this member\n", "one.txt,two.txt"},
    {"salvage_a_cut_download", "$K -q -d out cut.zip >/dev/null", 51,
     "ktunzip: cut.zip has no readable central directory: reading its members from the start\n"
     "\nthree.txt: the archive ends inside this member\n",
     "one.txt,two.txt"},
    {"salvage_without_end_record", "$K -q -d out lost.zip", 51,
     "ktunzip: lost.zip has no readable central directory: reading its members from the start\n"
     "lost.zip: the archive ends inside its central directory\n",
     "one.txt,three.txt,two.txt"},
    {"salvage_zeroed_central_directory", "$K -tq nodir.zip >/dev/null", 3,
     "ktunzip: nodir.zip has no readable central directory: reading its members from the start\n"
     "file #3:  bad zipfile offset (can't find local header sig)\n",
     ""},
    {"exclude_from_a_pipe", "cat a.zip | $K -q -d out - --exclude 'o*' >/dev/null", 0, "", "three.txt,two.txt"},
    {"exclude_folder_pattern", "cat a.zip | $K -q -d out - '*' --exclude 't*' >/dev/null", 0, "", "one.txt"},
    {"ignore_case_from_a_pipe", "cat a.zip | $K -q -C -d out - 'TWO.TXT' 'T*E.*' >/dev/null", 0, "",
     "three.txt,two.txt"},
    {"pattern_matching_nothing", "cat a.zip | $K -q -d out - two.txt none.txt >/dev/null", 211,
     "ktunzip: no entry of standard input matches \"none.txt\"\n", "two.txt"},
    {"comment_is_refused", "cat a.zip | $K -z -", 2,
     "ktunzip: the comment of standard input cannot be shown: it comes after the members, and "
     "standard input is read front to back\n",
     ""},
    {"listing_a_cut_pipe", "cat cut.zip | $K -l - >/dev/null", 51,
     "three.txt: the archive ends inside this member\n", ""},
    {"salvage_a_listing", "$K -qql cut.zip >/dev/null", 51,
     "ktunzip: cut.zip has no readable central directory: reading its members from the start\n"
     "three.txt: the archive ends inside this member\n",
     ""},
};

std::string files_in(const std::string &dir)
{
    std::string list;
    std::string cmd = "ls " + dir + " 2>/dev/null | sort | paste -sd, -";
    FILE *p = popen(cmd.c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p))
        list += buf;
    if (p)
        pclose(p);
    if (!list.empty() && list.back() == '\n')
        list.pop_back();
    return list;
}

class CommandStream : public ::testing::TestWithParam<CommandRun> {};

TEST_P(CommandStream, Runs)
{
    const CommandRun &r = GetParam();
    TempDir dir;
    write_archives();
    mkdir("out", 0755);
    std::string line = std::string("K=") + KT_COMMAND_PATH + "; unset KTUNZIP; (" + r.line +
                       ") 2> err.txt < /dev/null";
    // The command reads its archive from the pipe in the line, not /dev/null.
    int status = system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), r.status) << read_file("err.txt");
    EXPECT_EQ(read_file("err.txt"), r.err);
    EXPECT_EQ(files_in("out"), r.files);
    if (std::string(r.files).find("three.txt") != std::string::npos) {
        EXPECT_EQ(read_file("out/three.txt"), TEXT + TEXT);
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, CommandStream, ::testing::ValuesIn(RUNS),
                         [](const ::testing::TestParamInfo<CommandRun> &i) { return i.param.name; });

// Listings from a pipe show what the local headers and descriptors tell:
// -l as the file's; -v and --json without the modes that only the central
// directory records, and the sizes and CRC of a member whose sizes follow
// its data from its descriptor.
std::string run_out(const std::string &line)
{
    std::string cmd = std::string("K=") + KT_COMMAND_PATH + "; unset KTUNZIP; " + line;
    std::string text;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    if (p) {
        EXPECT_EQ(pclose(p), 0) << line;
    }
    return text;
}

TEST(CommandStream, ListingsByWalking)
{
    TempDir dir;
    write_archives();
    EXPECT_EQ(run_out("cat a.zip | $K -l -"), run_out("$K -l a.zip"));
    EXPECT_EQ(run_out("cat a.zip | $K -l - 't*'"), run_out("$K -l a.zip 't*'"));
    std::string v = run_out("$K -v a.zip");
    std::string from_pipe = run_out("cat a.zip | $K -v -");
    for (size_t at; (at = v.find("-rw-r--r--")) != std::string::npos;)
        v.replace(at, 10, "          ");
    EXPECT_EQ(from_pipe, v);
    EXPECT_NE(from_pipe.find("  Deflated  "), std::string::npos) << from_pipe;
    std::string json = run_out("cat a.zip | $K --json - --exclude 'o*'");
    EXPECT_EQ(json.find("one.txt"), std::string::npos) << json;
    std::string file_json = run_out("$K --json a.zip --exclude 'o*'");
    for (size_t at; (at = file_json.find("\"mode\": \"0644\"")) != std::string::npos;)
        file_json.replace(at, 14, "\"mode\": null");
    EXPECT_EQ(json, file_json);
}

}  // namespace
