// test_command_passwords.cpp -- the command on encrypted archives that
// 7-Zip makes at test time: the password from --password-file, from -P
// (with its warning) and asked on the terminal without echo; a wrong one
// makes nothing and is counted in the verdict; listings name the
// encryption and the method beneath it; the password is never shown.
// Skipped when 7z is missing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/decrypt.h"
#include "support/capture.h"
#include "support/encrypted.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// The shell gets this inside single quotes in make_archive, which protects the space and the
// ampersand; a replacement must not hold a single quote.
const char PASSWORD[] = "Tr0ub4dor&3 pw";

using Outcome = CommandRun;

// Runs the command in a session of its own (no terminal to ask on), with
// standard input empty.
Outcome ktunzip(const std::vector<std::string> &args)
{
    // Without a session of its own, a run from a real terminal could stop there to ask, and the
    // row without a password would wait for an answer.
    CommandKnobs knobs;
    knobs.own_session = true;
    return run_command(args, knobs);
}

std::string text()
{
    // Whole rows are added until 20000 bytes are reached: 958 rows, 20008 bytes. Each call builds
    // the same string, so the tests compare against a fresh call.
    std::string s;
    for (int i = 0; s.size() < 20000; ++i)
        s += "row " + std::to_string(i) + " of the notes\n";
    return s;
}

std::string noise()
{
    // The fixed seed gives the same bytes at each call. They do not shrink under deflate, so 7-Zip
    // stores this member, which the listing test relies on for its Stored line.
    return pseudo_random(30000, 88172645u);
}

// p.zip with d/notes.txt (deflated) and d/random.bin (stored) under the
// 7-Zip encryption `mem`, and the password in pw.txt.
bool make_archive(const char *mem)
{
    if (!have("7z i"))
        return false;
    mkdir("src", 0755);
    mkdir("src/d", 0755);
    write_file("src/d/notes.txt", text());
    write_file("src/d/random.bin", noise());
    // The line end is not part of the password: the rows that read this file succeed only if the
    // command drops it.
    write_file("pw.txt", std::string(PASSWORD) + "\n");
    // Running inside src keeps that folder out of the member names. The notes come first because
    // the expected messages and the first prompt name them first.
    std::string cmd = std::string("cd src && 7z a -tzip -p'") + PASSWORD + "' -mem=" + mem +
                      " ../p.zip d/notes.txt d/random.bin >/dev/null 2>&1";
    // The list holds the right password and both wrong ones the tests try. ZipCrypto's check is so
    // short that a wrong password passes it now and then, so a wrong password added to a test
    // belongs here too.
    return make_encrypted(cmd, "p.zip", {PASSWORD, "wrong", "bad guess"});
}

void expect_no_password(const Outcome &r)
{
    EXPECT_EQ(r.out.find(PASSWORD), std::string::npos);
    EXPECT_EQ(r.err.find(PASSWORD), std::string::npos);
}

const char WARNING[] =
    "ktunzip: warning: a password given with -P can be seen by other users of this system"
    " (--password-file or the prompt keep it private)\n";

struct Row {
    const char *name;
    const char *mem;
    std::vector<std::string> args;  // before the archive p.zip
    int status;
    std::string err;
    std::string verdict;  // the last line on standard output
    bool written;         // out/ holds both members byte for byte; else it is empty
};

// Built at start-up in the order written here; ROWS copies these strings, so they must stay above
// it.
const std::string BYTES = std::to_string(text().size() + noise().size()) + " bytes.\n";
const std::string EXTRACTED = "Extracted from p.zip: 2 files, " + BYTES;
const std::string TESTED = "No errors detected in p.zip: 2 files tested, " + BYTES;
const std::string WRONG_ERR = "d/notes.txt:  incorrect password\nd/random.bin:  incorrect password\n";

// Between them the rows give the password as a separate word, after an equals sign and joined to
// -P. Status 1 goes with members left out, 10 with an unreadable password file, where no verdict
// is expected.
const Row ROWS[] = {
    {"zipcrypto_password_file", "ZipCrypto", {"-o", "-d", "out", "--password-file", "pw.txt"}, 0, "",
     EXTRACTED, true},
    {"aes128_password_file", "AES128", {"-o", "-d", "out", "--password-file=pw.txt"}, 0, "",
     EXTRACTED, true},
    {"aes256_password_file", "AES256", {"-o", "-d", "out", "--password-file", "pw.txt"}, 0, "",
     EXTRACTED, true},
    {"aes256_dash_P", "AES256", {"-o", "-d", "out", "-P", PASSWORD}, 0, WARNING,
     EXTRACTED, true},
    {"zipcrypto_wrong", "ZipCrypto", {"-o", "-d", "out", "-P", "wrong"}, 1, WARNING + WRONG_ERR,
     "Extracted from p.zip: no files; 2 with an incorrect password.\n", false},
    {"aes256_wrong_test", "AES256", {"-t", "-Pwrong"}, 1, WARNING + WRONG_ERR,
     "Errors detected in p.zip: no files tested; 2 with an incorrect password.\n", false},
    {"aes256_test", "AES256", {"-tq", "--password-file", "pw.txt"}, 0, "",
     TESTED, false},
    {"no_password_no_terminal", "ZipCrypto", {"-o", "-d", "out"}, 1,
     " skipping: d/notes.txt             encrypted (not supported)\n"
     " skipping: d/random.bin            encrypted (not supported)\n",
     "Extracted from p.zip: no files; 2 skipped (encrypted).\n", false},
    {"missing_password_file", "ZipCrypto", {"-o", "-d", "out", "--password-file", "none.txt"}, 10,
     "ktunzip: cannot read the password file none.txt: No such file or directory\n", "", false},
};

class Runs : public ::testing::TestWithParam<Row> {
  protected:
    // Made anew for each row, so p.zip and out/ from one row cannot affect the next.
    TempDir dir;
};

TEST_P(Runs, Row)
{
    const Row &row = GetParam();
    if (strncmp(row.mem, "AES", 3) == 0 && !aes_available())
        GTEST_SKIP() << "built without libcrypto: AES members are refused";
    if (!make_archive(row.mem))
        GTEST_SKIP() << "7z not found";
    std::vector<std::string> args = row.args;
    args.push_back("p.zip");
    Outcome r = ktunzip(args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    // Starting two from the end steps over the final line end. For two five-byte lines the search
    // starts at 8, finds the line end at 4, and the verdict is taken from 5. With one line or no
    // output nothing is found and the whole text is compared.
    size_t last = r.out.rfind('\n', r.out.size() >= 2 ? r.out.size() - 2 : 0);
    EXPECT_EQ(r.out.substr(last == std::string::npos ? 0 : last + 1), row.verdict) << r.out;
    expect_no_password(r);
    if (row.written) {
        EXPECT_TRUE(read_file("out/d/notes.txt") == text());
        EXPECT_TRUE(read_file("out/d/random.bin") == noise());
    } else {
        struct stat st;
        EXPECT_NE(stat("out/d", &st), 0);  // nothing made, not even the folder
    }
}

INSTANTIATE_TEST_SUITE_P(Command, Runs, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row> &p) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // no duplicates, which binds the name field of each row.
                             return std::string(p.param.name);
                         });

TEST(CommandPasswords, ListingsNameTheEncryption)
{
    TempDir dir;
    if (!aes_available())
        GTEST_SKIP() << "built without libcrypto";
    if (!make_archive("AES256"))
        GTEST_SKIP() << "7z not found";
    Outcome j = ktunzip({"--json", "p.zip"});
    EXPECT_EQ(j.status, 0);
    EXPECT_NE(j.out.find("\"name\": \"d/notes.txt\", \"size\": " + std::to_string(text().size())),
              std::string::npos)
        << j.out;
    EXPECT_NE(j.out.find("\"method\": \"Deflated\""), std::string::npos) << j.out;
    EXPECT_NE(j.out.find("\"method\": \"Stored\""), std::string::npos) << j.out;
    // AES members carry method 99 in their zip header, with the real method in an extra field;
    // this would show up if the outer number were printed.
    EXPECT_EQ(j.out.find("Method99"), std::string::npos);
    // One line and one mark per member give two of each. The searches move on by one after a hit,
    // or they would find the same place forever.
    size_t lines = 0, marked = 0;
    for (size_t at = 0; (at = j.out.find('\n', at)) != std::string::npos; ++at)
        ++lines;
    for (size_t at = 0; (at = j.out.find("\"encryption\": \"AES-256\"", at)) != std::string::npos; ++at)
        ++marked;
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(marked, 2u);

    Outcome v = ktunzip({"-v", "p.zip"});
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.out.find("    Length  Method     Encryption  Compressed  Saved"), std::string::npos)
        << v.out;
    EXPECT_NE(v.out.find("  Deflated   AES-256     "), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("  Stored     AES-256     "), std::string::npos) << v.out;

    // Not encrypted: null, and -v without the column.
    ZipBuilder z;
    z.add_stored("plain.txt", "plain\n");
    z.write("plain.zip");
    j = ktunzip({"--json", "plain.zip"});
    EXPECT_NE(j.out.find("\"encryption\": null"), std::string::npos) << j.out;
    v = ktunzip({"-v", "plain.zip"});
    EXPECT_EQ(v.out.find("Encryption"), std::string::npos) << v.out;
}

// Asked on the terminal (the session's /dev/tty) without echo: a wrong
// answer is told and asked again; the right one is tried on the next
// member before asking.
TEST(CommandPasswords, AskedOnTheTerminal)
{
    TempDir dir;
    if (!make_archive("ZipCrypto"))
        GTEST_SKIP() << "7z not found";
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave_name = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal, so the open that follows gives it this one
        // and /dev/tty leads here. Opened before setsid, it would not.
        setsid();
        int slave = open(slave_name.c_str(), O_RDWR);  // the controlling terminal
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        unsetenv("KTUNZIP");
        exec_command({"-t", "p.zip"});
    }
    std::string seen;  // what the terminal shows
    auto wait_for = [&](const std::string &what, size_t from) {
        char buf[512];
        while (seen.find(what, from) == std::string::npos) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                return false;
            seen.append(buf, (size_t)n);
        }
        return true;
    };
    const std::string prompt = "ktunzip: password for d/notes.txt (empty to skip): ";
    ASSERT_TRUE(wait_for(prompt, 0)) << seen;
    // Sent only once the prompt is seen: earlier, echo might still be on and the answer would
    // appear in what the terminal shows.
    ASSERT_EQ(write(master, "bad guess\n", 10), 10);
    // The terminal turns each line end into a carriage return and a line feed. Joining the message
    // to the prompt makes this the second prompt, not the first.
    ASSERT_TRUE(wait_for("ktunzip: incorrect password\r\n" + prompt, 0)) << seen;
    std::string answer = std::string(PASSWORD) + "\n";
    ASSERT_EQ(write(master, answer.data(), answer.size()), (ssize_t)answer.size());
    wait_for("No errors detected", 0);
    char buf[512];
    // Drained until the child closes its side, before waitpid, so that the child cannot block on a
    // full terminal buffer.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        seen.append(buf, (size_t)n);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << seen;
    EXPECT_EQ(seen.find("bad guess"), std::string::npos) << seen;  // no echo
    EXPECT_EQ(seen.find(PASSWORD), std::string::npos) << seen;
    EXPECT_EQ(seen.find("password for d/random.bin"), std::string::npos) << seen;
    // The verdict's own line end is cut off because the terminal shows it with a carriage return
    // before it.
    EXPECT_NE(seen.find(TESTED.substr(0, TESTED.size() - 1)), std::string::npos) << seen;
}

}  // namespace
