// test_passwords.cpp -- encrypted members: traditional encryption and AES
// (AE-1, AE-2; 128, 192 and 256-bit keys) in archives that 7-Zip and
// bsdtar make at test time, with a text member and an incompressible one
// of several input blocks each.  Tested and extracted with the password,
// each comes back byte for byte and as 7-Zip extracts it; with a wrong
// password, or none, nothing is created; the password callback is asked
// once per member and no more than its tries; no password ever shows on a
// stream.  A row is skipped when its producer is missing.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "io/decrypt.h"
#include "ktunzip.h"
#include "ktunzip_internals.h"
#include "support/capture.h"
#include "support/encrypted.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

const char PASSWORD[] = "Gr8-s3cret pass";  // never printed by the library
const char WRONG[] = "not the password";

std::string text(size_t n)
{
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i) + " of a text that deflates well\n";
    return s;
}

// The members of every archive, under a folder that a refused member must
// not create.
const std::vector<std::pair<std::string, std::string>> &members()
{
    static const std::vector<std::pair<std::string, std::string>> m = {
        {"d/notes.txt", text(40000)}, {"d/random.bin", pseudo_random(70001, 2463534242u)}};
    return m;
}

void make_sources()
{
    ASSERT_EQ(mkdir("src", 0755), 0);
    ASSERT_EQ(mkdir("src/d", 0755), 0);
    for (const auto &m : members())
        write_file("src/" + m.first, m.second);
}

// Entries of a directory other than "." and "..".
int entries(const char *path)
{
    DIR *d = opendir(path);
    if (!d)
        return -1;
    int n = 0;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            ++n;
    closedir(d);
    return n;
}

// Runs KtUnzip in the folder `into` (made when missing).
Captured unzip_in(const std::string &into, const std::string &archive, const char *options)
{
    mkdir(into.c_str(), 0755);
    char cwd[4096];
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(chdir(into.c_str()), 0);
    Captured c = capture([&] { return KtUnzip(archive.c_str(), "*", options, nullptr); });
    EXPECT_EQ(chdir(cwd), 0);
    return c;
}

void expect_no_password_shown(const Captured &c)
{
    for (const char *p : {PASSWORD, WRONG, "alpha-pw", "beta-pw"}) {
        EXPECT_EQ(c.out.find(p), std::string::npos) << p;
        EXPECT_EQ(c.err.find(p), std::string::npos) << p;
    }
}

// The AES field's vendor version (1 or 2) of the first member, 0 without one.
int aes_version(const std::string &zip)
{
    std::string bytes = read_file(zip);
    size_t at = bytes.find(std::string("\x01\x99\x07\x00", 4));
    return at == std::string::npos ? 0 : (unsigned char)bytes[at + 4];
}

// ---- the producers' archives ----

struct Producer {
    const char *name;     // the row
    const char *probe;    // the producer is there
    const char *command;  // makes ../p.zip from src/, %s the password
    int aes;              // the AES field's version that the row must show (0 none)
};

const Producer PRODUCERS[] = {
    {"7z_ZipCrypto", "7z i >/dev/null 2>&1", "7z a -tzip -p'%s' -mem=ZipCrypto ../p.zip d/notes.txt d/random.bin", 0},
    {"7z_AES128", "7z i >/dev/null 2>&1", "7z a -tzip -p'%s' -mem=AES128 ../p.zip d/notes.txt d/random.bin", 2},
    {"7z_AES192", "7z i >/dev/null 2>&1", "7z a -tzip -p'%s' -mem=AES192 ../p.zip d/notes.txt d/random.bin", 2},
    {"7z_AES256", "7z i >/dev/null 2>&1", "7z a -tzip -p'%s' -mem=AES256 ../p.zip d/notes.txt d/random.bin", 2},
    {"7z_AES256_stored", "7z i >/dev/null 2>&1", "7z a -tzip -mx=0 -p'%s' -mem=AES256 ../p.zip d/notes.txt d/random.bin", 2},
    {"7z_ZipCrypto_stored", "7z i >/dev/null 2>&1", "7z a -tzip -mx=0 -p'%s' -mem=ZipCrypto ../p.zip d/notes.txt d/random.bin", 0},
    // The methods of today's archives beneath the encryption.
    {"7z_BZip2_AES256", "7z i >/dev/null 2>&1", "7z a -tzip -mm=BZip2 -p'%s' -mem=AES256 ../p.zip d/notes.txt d/random.bin", 2},
    {"7z_LZMA_ZipCrypto", "7z i >/dev/null 2>&1", "7z a -tzip -mm=LZMA -p'%s' -mem=ZipCrypto ../p.zip d/notes.txt d/random.bin", 0},
    {"7z_Deflate64_AES128", "7z i >/dev/null 2>&1", "7z a -tzip -mm=Deflate64 -p'%s' -mem=AES128 ../p.zip d/notes.txt d/random.bin", 2},
    // bsdtar writes data descriptors, and AES as AE-1 (CRC and code).
    {"bsdtar_traditional_descriptor", "bsdtar --version >/dev/null 2>&1", "bsdtar --format zip --options zip:encryption=traditional --passphrase '%s' -cf ../p.zip d/notes.txt d/random.bin", 0},
    {"bsdtar_AES128", "bsdtar --version >/dev/null 2>&1", "bsdtar --format zip --options zip:encryption=aes128 --passphrase '%s' -cf ../p.zip d/notes.txt d/random.bin", 1},
    {"bsdtar_AES256", "bsdtar --version >/dev/null 2>&1", "bsdtar --format zip --options zip:encryption=aes256 --passphrase '%s' -cf ../p.zip d/notes.txt d/random.bin", 1},
};

class Producers : public ::testing::TestWithParam<Producer> {
  protected:
    void SetUp() override
    {
        if (!have(GetParam().probe))
            GTEST_SKIP() << "producer missing: " << GetParam().name;
        make_sources();
        std::string cmd = GetParam().command;
        cmd.replace(cmd.find("%s"), 2, PASSWORD);
        cmd = "cd src && " + cmd + " >/dev/null 2>&1";
        ASSERT_TRUE(make_encrypted(cmd, "p.zip", {PASSWORD, WRONG})) << cmd;
        ASSERT_EQ(aes_version("p.zip"), GetParam().aes);
        // A method whose library this build lacks is refused as such.
        KtUnzipSetPassword(nullptr);
        Captured probe = capture([] { return KtUnzip("p.zip", "*", "t", nullptr); });
        if (probe.err.find("compression method") != std::string::npos)
            GTEST_SKIP() << "this build does not read the method: " << probe.err;
    }
    void TearDown() override { KtUnzipSetPassword(nullptr); }
    TempDir dir;
};

TEST_P(Producers, TestsAndExtractsByteForByte)
{
    KtUnzipSetPassword(PASSWORD);
    if (GetParam().aes && !aes_available()) {
        // A build without libcrypto refuses AES members, password or not.
        Captured t = capture([] { return KtUnzip("p.zip", "*", "t", nullptr); });
        EXPECT_EQ(t.result, 1);
        EXPECT_EQ(t.err, padded(" skipping: %-22s  encrypted (not supported)\n", "d/notes.txt") +
                             padded(" skipping: %-22s  encrypted (not supported)\n", "d/random.bin"));
        return;
    }
    Captured t = capture([] { return KtUnzip("p.zip", "*", "t", nullptr); });
    EXPECT_EQ(t.result, 0) << t.out << t.err;
    EXPECT_EQ(t.out, testing_line("d/notes.txt") + " OK\n" + testing_line("d/random.bin") + " OK\n");
    EXPECT_EQ(t.err, "");
    expect_no_password_shown(t);

    Captured x = unzip_in("out", "../p.zip", "o");
    EXPECT_EQ(x.result, 0) << x.out << x.err;
    EXPECT_EQ(x.err, "");
    expect_no_password_shown(x);
    for (const auto &m : members())
        EXPECT_TRUE(read_file("out/" + m.first) == m.second) << m.first;

    if (have("7z i >/dev/null 2>&1")) {
        char cmd[256];
        snprintf(cmd, sizeof cmd, "7z x -p'%s' -oseven p.zip >/dev/null 2>&1", PASSWORD);
        ASSERT_EQ(system(cmd), 0);
        for (const auto &m : members())
            EXPECT_TRUE(read_file("out/" + m.first) == read_file("seven/" + m.first)) << m.first;
    }
}

// Read front to back from a pipe: the same bytes (bsdtar's members have
// data descriptors, which an encrypted member in a stream cannot end by).
TEST_P(Producers, FromAStream)
{
    if (GetParam().aes && !aes_available())
        GTEST_SKIP() << "built without libcrypto: AES members are refused";
    if (strncmp(GetParam().name, "bsdtar", 6) == 0)
        GTEST_SKIP() << "members with data descriptors: their end is unknown in a stream";
    KtUnzipSetPassword(PASSWORD);
    mkdir("out", 0755);
    ASSERT_EQ(chdir("out"), 0);
    Captured x = capture([] {
        FILE *p = popen("cat ../p.zip", "r");
        int r = KtUnzipStream(fileno(p), "p.zip", "*", "o", nullptr);
        pclose(p);
        return r;
    });
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(x.result, 0) << x.err;
    EXPECT_EQ(x.err, "");
    for (const auto &m : members())
        EXPECT_TRUE(read_file("out/" + m.first) == m.second) << m.first;

    KtUnzipSetPassword(WRONG);
    Captured w = capture([] {
        FILE *p = popen("cat p.zip", "r");
        int r = KtUnzipStream(fileno(p), "p.zip", "*", "t", nullptr);
        pclose(p);
        return r;
    });
    EXPECT_EQ(w.result, 1);
    EXPECT_EQ(w.err, "d/notes.txt:  incorrect password\nd/random.bin:  incorrect password\n");
}

TEST_P(Producers, WrongPasswordCreatesNothing)
{
    if (GetParam().aes && !aes_available())
        GTEST_SKIP() << "built without libcrypto: AES members are refused";
    KtUnzipSetPassword(WRONG);
    Captured x = unzip_in("out", "../p.zip", "o");
    EXPECT_EQ(x.result, 1);
    EXPECT_EQ(x.out, "");
    EXPECT_EQ(x.err, "d/notes.txt:  incorrect password\nd/random.bin:  incorrect password\n");
    EXPECT_EQ(entries("out"), 0);  // not even the folder d
    expect_no_password_shown(x);

    // An existing file is left as it was, even when overwriting.
    ASSERT_EQ(mkdir("out/d", 0755), 0);
    write_file("out/d/notes.txt", "kept");
    x = unzip_in("out", "../p.zip", "o");
    EXPECT_EQ(x.result, 1);
    EXPECT_EQ(read_file("out/d/notes.txt"), "kept");
    EXPECT_EQ(entries("out/d"), 1);

    Captured t = capture([] { return KtUnzip("p.zip", "*", "t", nullptr); });
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "d/notes.txt:  incorrect password\nd/random.bin:  incorrect password\n");
}

TEST_P(Producers, WithoutPasswordRefusedAsEncrypted)
{
    KtUnzipSetPassword(nullptr);
    Captured x = unzip_in("out", "../p.zip", "o");
    EXPECT_EQ(x.result, 1);
    EXPECT_EQ(x.err, padded(" skipping: %-22s  encrypted (not supported)\n", "d/notes.txt") +
                         padded(" skipping: %-22s  encrypted (not supported)\n", "d/random.bin"));
    EXPECT_EQ(entries("out"), 0);
}

// The outcome record of each member names its encryption and the method
// of its data; a wrong password is its own reason.
struct Seen {
    std::string name;
    int state, reason, encryption, method;
    bool operator==(const Seen &o) const
    {
        return name == o.name && state == o.state && reason == o.reason &&
               encryption == o.encryption && method == o.method;
    }
};
std::vector<Seen> seen;
void note(const MemberOutcome *o)
{
    seen.push_back({o->name, o->state, o->skip_reason, o->encryption, o->method});
}
std::ostream &operator<<(std::ostream &os, const Seen &s)
{
    return os << s.name << " " << s.state << " " << s.reason << " " << s.encryption << " " << s.method;
}

TEST_P(Producers, OutcomesNameTheEncryption)
{
    if (GetParam().aes && !aes_available())
        GTEST_SKIP() << "built without libcrypto: AES members are refused";
    int kind = GetParam().aes == 0 ? KT_ENCRYPTION_ZIPCRYPTO
               : strstr(GetParam().name, "AES128") ? KT_ENCRYPTION_AES128
               : strstr(GetParam().name, "AES192") ? KT_ENCRYPTION_AES192
                                                   : KT_ENCRYPTION_AES256;
    int text_method = strstr(GetParam().name, "stored")      ? 0
                      : strstr(GetParam().name, "BZip2")     ? 12
                      : strstr(GetParam().name, "LZMA")      ? 14
                      : strstr(GetParam().name, "Deflate64") ? 9
                                                             : 8;
    // 7-Zip stores what does not shrink; bsdtar deflates it all.
    int noise_method = strncmp(GetParam().name, "bsdtar", 6) == 0 ? 8 : 0;
    pOutcomeCallBack = note;
    struct Case {
        const char *password;
        int state, reason;
    } cases[] = {{PASSWORD, KT_MEMBER_DONE, KT_SKIP_NONE},
                 {WRONG, KT_MEMBER_SKIPPED, KT_SKIP_PASSWORD},
                 {nullptr, KT_MEMBER_SKIPPED, KT_SKIP_ENCRYPTED}};
    for (const Case &c : cases) {
        seen.clear();
        KtUnzipSetPassword(c.password);
        capture([] { return KtUnzip("p.zip", "*", "t", nullptr); });
        std::vector<Seen> want = {{"d/notes.txt", c.state, c.reason, kind, text_method},
                                  {"d/random.bin", c.state, c.reason, kind, noise_method}};
        EXPECT_EQ(seen, want) << (c.password ? c.password : "(none)");
    }
    pOutcomeCallBack = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Archives, Producers, ::testing::ValuesIn(PRODUCERS),
                         [](const ::testing::TestParamInfo<Producer> &p) {
                             return std::string(p.param.name);
                         });

// ---- the password callback ----

struct Asked {
    std::vector<std::pair<std::string, int>> calls;  // (name, attempt) of each call
    std::vector<std::string> answers;                // given in turn; then the last again
    bool decline = false;                            // return 1 instead
};

int answer(const char *name, int attempt, char *password, int size, void *context)
{
    Asked *a = static_cast<Asked *>(context);
    a->calls.emplace_back(name, attempt);
    if (a->decline)
        return 1;
    size_t i = a->calls.size() - 1;
    const std::string &s = a->answers[i < a->answers.size() ? i : a->answers.size() - 1];
    snprintf(password, (size_t)size, "%s", s.c_str());
    return 0;
}

// d/a.txt under alpha-pw, d/b.txt under beta-pw (ZipCrypto, or AES-256).
bool make_two_passwords(const char *method)
{
    if (!have("7z i >/dev/null 2>&1"))
        return false;
    make_sources();
    write_file("src/d/a.txt", text(3000));
    write_file("src/d/b.txt", text(5000));
    char cmd[512];
    snprintf(cmd, sizeof cmd,
             "cd src && 7z a -tzip -palpha-pw -mem=%s ../two.zip d/a.txt >/dev/null 2>&1 && "
             "7z a -tzip -pbeta-pw -mem=%s ../two.zip d/b.txt >/dev/null 2>&1",
             method, method);
    return make_encrypted(cmd, "two.zip", {"alpha-pw", "beta-pw", "nope"});
}

struct CallbackCase {
    const char *name;
    const char *method;                 // 7-Zip's -mem
    const char *set;                    // KtUnzipSetPassword's, or NULL
    std::vector<std::string> answers;   // the callback's in turn
    bool decline;
    int tries;
    std::vector<std::pair<std::string, int>> calls;  // expected
    int result;
    const char *err;
};

const CallbackCase CALLBACKS[] = {
    {"answers_each_member_once", "ZipCrypto", nullptr, {"alpha-pw", "beta-pw"}, false, 3,
     {{"d/a.txt", 1}, {"d/b.txt", 1}}, 0, ""},
    {"second_try_right", "AES256", nullptr, {"nope", "alpha-pw", "beta-pw"}, false, 3,
     {{"d/a.txt", 1}, {"d/a.txt", 2}, {"d/b.txt", 1}}, 0, ""},
    {"set_password_first", "AES256", "alpha-pw", {"beta-pw"}, false, 3, {{"d/b.txt", 1}}, 0, ""},
    {"bounded_by_tries", "ZipCrypto", nullptr, {"nope"}, false, 2,
     {{"d/a.txt", 1}, {"d/a.txt", 2}, {"d/b.txt", 1}, {"d/b.txt", 2}}, 1,
     "d/a.txt:  incorrect password\nd/b.txt:  incorrect password\n"},
    {"tries_below_one_ask_once", "AES256", nullptr, {"nope"}, false, 0,
     {{"d/a.txt", 1}, {"d/b.txt", 1}}, 1,
     "d/a.txt:  incorrect password\nd/b.txt:  incorrect password\n"},
    {"declined", "ZipCrypto", nullptr, {}, true, 3, {{"d/a.txt", 1}, {"d/b.txt", 1}}, 1,
     "d/a.txt:  incorrect password\nd/b.txt:  incorrect password\n"},
};

class Callbacks : public ::testing::TestWithParam<CallbackCase> {
  protected:
    void TearDown() override
    {
        KtUnzipSetPassword(nullptr);
        KtUnzipSetPasswordCallBack(nullptr, 0, nullptr);
    }
    TempDir dir;
};

TEST_P(Callbacks, AskedOncePerMemberAndBounded)
{
    const CallbackCase &c = GetParam();
    if (strncmp(c.method, "AES", 3) == 0 && !aes_available())
        GTEST_SKIP() << "built without libcrypto: AES members are refused";
    if (!make_two_passwords(c.method))
        GTEST_SKIP() << "7z not found";
    Asked a;
    a.answers = c.answers;
    a.decline = c.decline;
    KtUnzipSetPassword(c.set);
    KtUnzipSetPasswordCallBack(answer, c.tries, &a);
    Captured x = unzip_in("out", "../two.zip", "o");
    EXPECT_EQ(x.result, c.result);
    EXPECT_EQ(x.err, c.err);
    EXPECT_EQ(a.calls, c.calls);
    expect_no_password_shown(x);
    if (c.result == 0) {
        EXPECT_EQ(read_file("out/d/a.txt"), text(3000));
        EXPECT_EQ(read_file("out/d/b.txt"), text(5000));
    } else {
        EXPECT_EQ(entries("out"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Callbacks, ::testing::ValuesIn(CALLBACKS),
                         [](const ::testing::TestParamInfo<CallbackCase> &p) {
                             return std::string(p.param.name);
                         });

// The callback's right answer is tried on the next members of the call, and
// forgotten when the call ends.
TEST(Passwords, CallbackAnswerKeptForTheCallOnly)
{
    TempDir dir;
    if (!have("7z i >/dev/null 2>&1"))
        GTEST_SKIP() << "7z not found";
    if (!aes_available())
        GTEST_SKIP() << "built without libcrypto: AES members are refused";
    make_sources();
    char cmd[256];
    snprintf(cmd, sizeof cmd, "cd src && 7z a -tzip -p'%s' -mem=AES128 ../p.zip d >/dev/null 2>&1",
             PASSWORD);
    ASSERT_EQ(system(cmd), 0);
    Asked a;
    a.answers = {PASSWORD};
    KtUnzipSetPasswordCallBack(answer, 3, &a);
    EXPECT_EQ(capture([] { return KtUnzip("p.zip", "*", "tq", nullptr); }).result, 0);
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(capture([] { return KtUnzip("p.zip", "*", "tq", nullptr); }).result, 0);
    EXPECT_EQ(a.calls.size(), 2u);  // asked again in the next call
    KtUnzipSetPasswordCallBack(nullptr, 0, nullptr);
}

// ---- damaged members ----

// The local header's data offset of the archive's first member.
size_t first_data(const std::string &zip)
{
    return 30 + (unsigned char)zip[26] + 256 * (unsigned char)zip[27] + (unsigned char)zip[28] +
           256 * (unsigned char)zip[29];
}

struct Damage {
    const char *name;
    const char *mem;      // 7-Zip's -mem
    long offset;          // from the first member's data; negative: from its end
    const char *out;      // what testing prints on standard output after the status line
    int result;
};

// A byte of the data flipped: AES tells it by the code, before the CRC;
// traditional encryption by the CRC (or as invalid data).
const Damage DAMAGES[] = {
    {"aes_data_byte", "AES256", 200, " Bad authentication code\n", 103},
    {"aes_code_byte", "AES128", -3, " Bad authentication code\n", 103},
};

class Damaged : public ::testing::TestWithParam<Damage> {
  protected:
    void TearDown() override { KtUnzipSetPassword(nullptr); }
    TempDir dir;
};

TEST_P(Damaged, ReportedAsBroken)
{
    if (!aes_available())
        GTEST_SKIP() << "built without libcrypto: AES members are refused";
    if (!have("7z i >/dev/null 2>&1"))
        GTEST_SKIP() << "7z not found";
    make_sources();
    char cmd[256];
    snprintf(cmd, sizeof cmd,
             "cd src && 7z a -tzip -mx=0 -p'%s' -mem=%s ../p.zip d/random.bin >/dev/null 2>&1",
             PASSWORD, GetParam().mem);
    ASSERT_EQ(system(cmd), 0);
    std::string zip = read_file("p.zip");
    size_t data = first_data(zip);
    size_t csize = (unsigned char)zip[18] | (unsigned char)zip[19] << 8 |
                   (unsigned char)zip[20] << 16 | (size_t)(unsigned char)zip[21] << 24;
    size_t at = GetParam().offset >= 0 ? data + GetParam().offset : data + csize + GetParam().offset;
    zip[at] ^= 0x20;
    write_file("p.zip", zip);
    KtUnzipSetPassword(PASSWORD);
    Captured t = capture([] { return KtUnzip("p.zip", "*", "t", nullptr); });
    EXPECT_EQ(t.result, GetParam().result);
    EXPECT_EQ(t.out, testing_line("d/random.bin") + GetParam().out);
    expect_no_password_shown(t);
}

INSTANTIATE_TEST_SUITE_P(Cases, Damaged, ::testing::ValuesIn(DAMAGES),
                         [](const ::testing::TestParamInfo<Damage> &p) {
                             return std::string(p.param.name);
                         });

// Made with the builder: members whose data is too short for the
// encryption header, and an AES member whose local header lacks the AES
// field.  (Without the field in the central header too, the method is
// unknown: " compression method 99".)
struct ShortCase {
    const char *name;
    uint16_t method;
    std::string data;     // the member's whole data
    std::string extra;    // its central extra field
    bool local_extra;     // the local header has it too
};

const ShortCase SHORTS[] = {
    {"traditional_11_bytes", 8, std::string(11, 'x'), "", false},
    {"aes128_header_without_code", 99, std::string(8 + 2 + 9, 'x'),
     std::string("\x01\x99\x07\x00\x02\x00" "AE" "\x01\x08\x00", 11), true},
    {"aes_field_not_in_local_header", 99, std::string(40, 'x'),
     std::string("\x01\x99\x07\x00\x02\x00" "AE" "\x01\x08\x00", 11), false},
};

class ShortHeaders : public ::testing::TestWithParam<ShortCase> {
  protected:
    void TearDown() override { KtUnzipSetPassword(nullptr); }
    TempDir dir;
};

TEST_P(ShortHeaders, BadEncryptionHeader)
{
    const ShortCase &c = GetParam();
    if (c.method == 99 && !aes_available())
        GTEST_SKIP() << "built without libcrypto: AES members are refused";
    ZipBuilder z;
    Member &m = z.add_raw("m.txt", c.method, c.data, 5, 0x12345678);
    m.local.general_flags |= 1;
    m.central.general_flags |= 1;
    if (c.local_extra)
        m.local.extra = c.extra;
    m.central.extra = c.extra;
    KtUnzipSetPassword(PASSWORD);
    Captured x = run(z, "*", "o");
    EXPECT_EQ(x.err, "m.txt:  bad encryption header\n");
    EXPECT_EQ(x.result, 2);
    EXPECT_FALSE(exists("m.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortHeaders, ::testing::ValuesIn(SHORTS),
                         [](const ::testing::TestParamInfo<ShortCase> &p) {
                             return std::string(p.param.name);
                         });

// A wrong password whose check byte passes by chance (1 in 256) decrypts to
// garbage: the member fails as a damaged one does, never silently.
TEST(Passwords, CheckBytePassingByChanceFailsTheMember)
{
    TempDir dir;
    if (!have("7z i >/dev/null 2>&1"))
        GTEST_SKIP() << "7z not found";
    make_sources();
    char cmd[256];
    snprintf(cmd, sizeof cmd,
             "cd src && 7z a -tzip -p'%s' -mem=ZipCrypto ../p.zip d/notes.txt >/dev/null 2>&1",
             PASSWORD);
    ASSERT_EQ(system(cmd), 0);
    int passed = 0;  // wrong passwords that passed the check byte
    for (int i = 0; i < 3000 && passed < 3; ++i) {
        std::string guess = "guess" + std::to_string(i);
        KtUnzipSetPassword(guess.c_str());
        Captured t = capture([] { return KtUnzip("p.zip", "*", "tq", nullptr); });
        if (t.err == "d/notes.txt:  incorrect password\n") {
            EXPECT_EQ(t.result, 1);
            continue;
        }
        ++passed;
        EXPECT_TRUE(t.result == 2 || t.result == 103) << t.result << t.out << t.err;
        EXPECT_EQ(t.out.find(guess), std::string::npos);
        EXPECT_EQ(t.err.find(guess), std::string::npos);
    }
    EXPECT_EQ(passed, 3);
    KtUnzipSetPassword(nullptr);
}

// Clearing the password refuses encrypted members again.
TEST(Passwords, ClearedWithNull)
{
    TempDir dir;
    if (!have("7z i >/dev/null 2>&1"))
        GTEST_SKIP() << "7z not found";
    make_sources();
    char cmd[256];
    snprintf(cmd, sizeof cmd,
             "cd src && 7z a -tzip -p'%s' -mem=ZipCrypto ../p.zip d/notes.txt >/dev/null 2>&1",
             PASSWORD);
    ASSERT_EQ(system(cmd), 0);
    KtUnzipSetPassword(PASSWORD);
    EXPECT_EQ(capture([] { return KtUnzip("p.zip", "*", "tq", nullptr); }).result, 0);
    KtUnzipSetPassword(nullptr);
    Captured t = capture([] { return KtUnzip("p.zip", "*", "tq", nullptr); });
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.err, padded(" skipping: %-22s  encrypted (not supported)\n", "d/notes.txt"));
}

}  // namespace
