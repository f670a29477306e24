// test_zip64_large.cpp -- archives over 2 and 4 GiB and archives of 70000
// entries, made at test time by real producers: Python's zipfile (also
// with force_zip64, and a classic archive over 2 GiB written field by
// field), bsdtar with its zip64 option, 7-Zip, and Java's jar.  tests/support/
// zip64_producers.py makes them, sparse: their large members are zeros
// with markers, so the disk holds a few MB of each however large it is.
// The files are deleted with the test's directory.
//
// Each archive is tested by the library (exact summary), enumerated (the
// callback's size is cut to INT_MAX, crec64 holds it whole), and extracted
// by the command to a pipe, which must give exactly the bytes Python's
// zipfile extracts; the totals of the command's listings must be
// zipfile's.  A row whose producer is not installed is skipped.  The rows
// with large members (the "Large" set) read several GB each: they are
// skipped under the sanitizers, and valgrind does not run them.
#include <gtest/gtest.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ktunzip.h"
#include "ktunzip_internals.h"
#include "support/capture.h"

using namespace kt_test;

namespace {

const std::string SCRIPT = std::string(KT_SOURCE_DIR) + "/tests/support/zip64_producers.py";
constexpr uint64_t GIB = uint64_t(1) << 30;
constexpr uint64_t MIB = uint64_t(1) << 20;

struct LargeRow {
    const char *name;
    const char *producer;                   // "python3", "bsdtar", "7z" or "jar"
    const char *kind;                       // of zip64_producers.py
    uint64_t entries;                       // in the archive (directory entries included)
    std::map<std::string, uint64_t> sizes;  // some members' uncompressed sizes
};

// Runs a shell command; its standard output, and its status in *status.
std::string run(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

// Makes a.zip in the working directory.
void produce(const LargeRow &row)
{
    std::string py = "python3 '" + SCRIPT + "' ";
    std::string command;
    std::string producer = row.producer;
    if (producer == "python3") {
        command = py + "make " + row.kind + " a.zip";
    } else {
        std::string names = std::string(row.kind) == "many" ? "m" : "big.bin tail.txt";
        std::string archiver;
        if (producer == "bsdtar")
            archiver =
                "bsdtar --format zip --options zip:zip64,zip:compression-level=1 -cf ../a.zip ";
        else if (producer == "jar")
            archiver = "jar cfM ../a.zip ";
        else
            archiver = "7z a -tzip -mx=1 ../a.zip ";
        command = "mkdir in && " + py + "input " + row.kind + " in && cd in && " + archiver +
                  names + " >/dev/null && cd .. && rm -rf in";
    }
    int status = 0;
    run(command, &status);
    ASSERT_EQ(status, 0) << command;
}

std::map<std::string, std::pair<int, uint64_t>> reported;  // name: callback size, crec64's

int collect(const char *name, int size, int32_t)
{
    reported[name] = {size, crec64.uncompressed_size};
    return 0;
}

class Zip64Producers : public ::testing::TestWithParam<LargeRow> {};

void check_archive(const LargeRow &row, bool large)
{
    if (!have("command -v " + std::string(row.producer)) || !have("command -v python3"))
        GTEST_SKIP() << row.producer << " (or python3) is not installed";
#ifdef KT_SANITIZED
    if (large)
        GTEST_SKIP()
            << "reads several GB: too slow under the sanitizers; the regular build runs it";
#else
    (void)large;
#endif
    TempDir dir;
    produce(row);
    if (::testing::Test::HasFatalFailure())
        return;

    Captured c = capture([] { return KtUnzip("a.zip", "*", "tq", nullptr); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.out, "No errors detected in a.zip for the " + std::to_string(row.entries) +
                         " files tested.\n");

    reported.clear();
    c = capture([] { return KtUnzipEnumFiles("a.zip", "", collect, 0); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(reported.size(), row.entries);
    for (const auto &[name, size] : row.sizes) {
        SCOPED_TRACE(name);
        ASSERT_EQ(reported.count(name), 1u);
        EXPECT_EQ(reported[name].first, size > INT_MAX ? INT_MAX : (int)size);
        EXPECT_EQ(reported[name].second, size);
    }

    int status = 0;
    std::string out = run("python3 '" + SCRIPT + "' check '" KT_COMMAND_PATH "' a.zip", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "extracted same 0\nlisting same 0\nlong listing same 0\n");
}

TEST_P(Zip64Producers, TestsEnumeratesAndExtractsExactly)
{
    check_archive(GetParam(), std::string(GetParam().kind) != "many" &&
                                  std::string(GetParam().kind) != "forced");
}

const LargeRow LARGE[] = {
    {"classic_3gib_stored",
     "python3",
     "classic_3gib",
     2,
     {{"big", 3 * GIB + 999}, {"after.txt", 5000}}},
    {"python_stored_3gib",
     "python3",
     "stored_3gib",
     2,
     {{"big", 3 * GIB + 1234}, {"after.txt", 5000}}},
    {"python_member_and_directory_past_4gib",
     "python3",
     "past_4gib",
     2,
     {{"zeros", 4 * GIB + GIB / 2 + 77}, {"after.txt", 70000}}},
    {"python_deflated_5gib",
     "python3",
     "deflated_5gib",
     2,
     {{"five", 5 * GIB + 4321}, {"small.txt", 3000}}},
    {"bsdtar_zip64_over_4gib",
     "bsdtar",
     "over_4gib",
     2,
     {{"big.bin", 4 * GIB + 100 * MIB + 9}, {"tail.txt", 2000}}},
    {"sevenzip_over_4gib",
     "7z",
     "over_4gib",
     2,
     {{"big.bin", 4 * GIB + 100 * MIB + 9}, {"tail.txt", 2000}}},
};

// Many entries, and small members in ZIP64 form: quick, run everywhere.
const LargeRow MANY[] = {
    {"python_force_zip64",
     "python3",
     "forced",
     3,
     {{"a.txt", 100}, {"b.bin", 5000}, {"c/d.txt", 0}}},
    {"python_70000_entries",
     "python3",
     "many",
     70000,
     {{"m/00000.txt", 1}, {"m/69999.txt", 1 + 69999 % 13}}},
    // bsdtar, 7-Zip and jar add the folder's own entry.
    {"bsdtar_zip64_70000_entries",
     "bsdtar",
     "many",
     70001,
     {{"m/65535.txt", 1 + 65535 % 13}, {"m/69999.txt", 1 + 69999 % 13}}},
    {"sevenzip_70000_entries",
     "7z",
     "many",
     70001,
     {{"m/65535.txt", 1 + 65535 % 13}, {"m/69999.txt", 1 + 69999 % 13}}},
    {"jar_70000_entries",
     "jar",
     "many",
     70001,
     {{"m/65535.txt", 1 + 65535 % 13}, {"m/69999.txt", 1 + 69999 % 13}}},
};

std::string row_name(const ::testing::TestParamInfo<LargeRow> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Large, Zip64Producers, ::testing::ValuesIn(LARGE), row_name);
INSTANTIATE_TEST_SUITE_P(Many, Zip64Producers, ::testing::ValuesIn(MANY), row_name);

}  // namespace
