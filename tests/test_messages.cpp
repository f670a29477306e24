// test_messages.cpp -- the library's texts through a message sink, with the
// kind of each, and the record of what became of each member.
//
// Without a sink the texts are those the other suites compare; with one,
// the sink receives exactly the same bytes on the same streams, in the same
// order, and the standard streams receive nothing.  The kinds and the
// outcome records are what the ktunzip command reads instead of the texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ktunzip_internals.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// One text as the sink received it. Pieces keep the order across both streams, which the joined
// strings in Heard lose.
struct Piece {
    int stream;
    int kind;
    std::string text;
};

struct Heard {
    std::string out, err;       // the texts joined, by stream
    std::vector<Piece> pieces;  // each text as handed over
};

// The sink itself. Its context is the Heard that was handed to KtUnzipSetMessageSink; stream 1 is
// collected in out and any other number in err.
void listen(int stream, const char *text, size_t length, void *context)
{
    Heard *h = static_cast<Heard *>(context);
    // The text is taken by its length, so nothing here depends on a terminating zero.
    std::string t(text, length);
    (stream == 1 ? h->out : h->err) += t;
    // The kind is not an argument of the sink. It is read from the global message_kind, which has
    // to happen during the call: after a run it is back at KT_MSG_NONE.
    h->pieces.push_back({stream, message_kind, t});
}

// Runs KtUnzip on z in a fresh folder, with the sink set or not.
Captured run_in_fresh(const ZipBuilder &z, const char *options, Heard *heard,
                      const std::string &input = "")
{
    // A new folder for each run means no file of an earlier run is in the way, so extracting the
    // same archive again raises no question about replacing.
    TempDir dir;
    KtUnzipSetMessageSink(heard ? listen : nullptr, heard);
    Captured c = run(z, "*", options, input);
    // The sink is library-wide state and heard belongs to the caller. Left set, it would receive
    // the texts of later runs and could point at a Heard that no longer exists.
    KtUnzipSetMessageSink(nullptr, nullptr);
    return c;
}

// Members chosen so that one run writes to both streams: a folder, a stored and a deflated file,
// one with a wrong CRC, one whose flag bit 0 marks it encrypted, and an archive comment.
ZipBuilder mixed_archive()
{
    ZipBuilder z;
    z.add_dir("docs/");
    z.add_stored("docs/a.txt", "alpha\n");
    z.add_deflated("docs/b.txt", std::string(3000, 'b'));
    z.add_stored("bad.txt", "broken").crc(0x12345678);
    z.add_stored("secret.txt", "x").flags(1);
    z.end.comment = "the comment";
    return z;
}

TEST(MessageSink, GetsTheSameTextsAsTheStandardStreams)
{
    // Each option string runs twice on equal archives, first without a sink and then with one. The
    // plain run is the reference, so no text needs to be spelled out here.
    for (const char *options : {"", "t", "tq", "c", "q", "qq"}) {
        ZipBuilder z = mixed_archive();
        Captured plain = run_in_fresh(z, options, nullptr);
        Heard heard;
        Captured sunk = run_in_fresh(z, options, &heard);
        EXPECT_EQ(sunk.result, plain.result) << options;
        EXPECT_EQ(heard.err, plain.err) << options;
        // Under c the member data stays on descriptor 1; only texts move.
        if (std::string(options) == "c") {
            // The data comes in archive order. The bytes of bad.txt are there although its CRC
            // fails, because they are written before the check can decide; secret.txt is skipped
            // and adds nothing. heard.out is not compared with plain.out here, since the plain
            // output has texts and data mixed.
            EXPECT_EQ(sunk.out, "alpha\n" + std::string(3000, 'b') + "broken") << options;
        } else {
            EXPECT_EQ(heard.out, plain.out) << options;
            EXPECT_EQ(sunk.out, "") << options;
        }
        EXPECT_EQ(sunk.err, "") << options;
    }
}

TEST(MessageSink, UnsetPrintsAgain)
{
    ZipBuilder z;
    z.add_stored("a.txt", "a");
    Heard heard;
    run_in_fresh(z, "t", &heard);
    Captured again = run_in_fresh(z, "t", nullptr);
    EXPECT_EQ(again.out, testing_line("a.txt") + " OK\n");
    // Both runs give the same text, so this also shows that the second run did not reach the sink:
    // otherwise heard.out would hold the line twice.
    EXPECT_EQ(heard.out, again.out);
}

// Pieces one to a line: stream, kind, text (visible).
std::string shown(const std::vector<Piece> &pieces)
{
    // Comparing one string instead of the vectors needs no equality operator for Piece, and a
    // failure prints both sequences in readable form. The kind appears as its number.
    std::string s;
    for (const Piece &p : pieces)
        s += std::to_string(p.stream) + " " + std::to_string(p.kind) + " [" +
             visible_text(p.text.c_str()) + "]\n";
    return s;
}

// The kinds of the texts of one run, in order, with their streams.
struct KindRow {
    const char *what;
    const char *options;
    // In the order the sink receives them, both streams together.
    std::vector<Piece> want;
};

TEST(MessageSink, KindsTellWhatEachTextIs)
{
    ZipBuilder z;
    z.add_dir("d/");
    z.add_stored("d/a.txt", "alpha");
    z.add_stored("bad.txt", "broken").crc(1);
    z.add_stored("enc.txt", "x").flags(1);
    const std::string bad_crc = " Bad CRC e2abac74  (should be 00000001)\n";
    // In all four rows the skip of enc.txt comes first although it is the last entry: unsupported
    // members are reported before any member is processed. The quiet test has no status line to
    // name the broken member, so a text of kind KT_MSG_CRC_NAME comes before the CRC message.
    // Plain extraction gives the folder a single text, while t and c treat it like a member with a
    // status line and an OK.
    const KindRow rows[] = {
        {"test",
         "t",
         {{2, KT_MSG_SKIP, " skipping: enc.txt                 encrypted (not supported)\n"},
          {1, KT_MSG_STATUS, testing_line("d/")},
          {1, KT_MSG_MEMBER_OK, " OK\n"},
          {1, KT_MSG_STATUS, testing_line("d/a.txt")},
          {1, KT_MSG_MEMBER_OK, " OK\n"},
          {1, KT_MSG_STATUS, testing_line("bad.txt")},
          {1, KT_MSG_BAD_CRC, bad_crc}}},
        {"quiet test",
         "tq",
         {{2, KT_MSG_SKIP, " skipping: enc.txt                 encrypted (not supported)\n"},
          {1, KT_MSG_CRC_NAME, padded("%-22s: ", "bad.txt")},
          {1, KT_MSG_BAD_CRC, bad_crc},
          {1, KT_MSG_SUMMARY, "At least one error was detected in t.zip.\n"},
          {1, KT_MSG_SUMMARY,
           "1 file skipped because of unsupported compression or encoding.\n"}}},
        {"extraction",
         "",
         {{2, KT_MSG_SKIP, " skipping: enc.txt                 encrypted (not supported)\n"},
          {1, KT_MSG_FOLDER, "\n"},
          {1, KT_MSG_STATUS, extracting("d/a.txt")},
          {1, KT_MSG_MEMBER_OK, "\n"},
          {1, KT_MSG_STATUS, extracting("bad.txt")},
          {1, KT_MSG_BAD_CRC, bad_crc}}},
        {"to standard output",
         "c",
         {{2, KT_MSG_SKIP, " skipping: enc.txt                 encrypted (not supported)\n"},
          {1, KT_MSG_STATUS, extracting("d/")},
          {1, KT_MSG_STATUS_BREAK, "\n"},
          {1, KT_MSG_MEMBER_OK, "\n"},
          {1, KT_MSG_STATUS, extracting("d/a.txt")},
          {1, KT_MSG_STATUS_BREAK, "\n"},
          {1, KT_MSG_MEMBER_OK, "\n"},
          {1, KT_MSG_STATUS, extracting("bad.txt")},
          {1, KT_MSG_STATUS_BREAK, "\n"},
          {1, KT_MSG_BAD_CRC, bad_crc}}},
    };
    for (const KindRow &row : rows) {
        Heard heard;
        run_in_fresh(z, row.options, &heard);
        EXPECT_EQ(shown(heard.pieces), shown(row.want)) << row.what;
    }
    // The kind must not stay behind from the last text of a run, or a later reader would take it
    // for the kind of something else.
    EXPECT_EQ(message_kind, KT_MSG_NONE);
}

TEST(MessageSink, QuestionsAndForeignFilesHaveTheirKinds)
{
    ZipBuilder z;
    z.add_stored("a.txt", "new");
    TempDir dir;
    write_file("a.txt", "old");
    Heard heard;
    // The sink is set by hand because run_in_fresh would make its own folder, and here a.txt has
    // to exist before the run so that the question is asked.
    KtUnzipSetMessageSink(listen, &heard);
    run(z, "*", "", "r\n\n");  // rename, then an empty name and the end of input
    write_file("not.zip", "just text, no archive at all");
    capture([] { return KtUnzip("not.zip", "*", "t", nullptr); });
    KtUnzipSetMessageSink(nullptr, nullptr);
    std::vector<int> kinds;
    for (const Piece &p : heard.pieces)
        kinds.push_back(p.kind);
    // The answer r leads from the replace question to the name question. The empty line makes it
    // ask for a name again, and the end of input then ends the asking, hence two KT_MSG_ASK_NAME.
    // The last kind is from the separate call on not.zip.
    EXPECT_EQ(kinds, (std::vector<int>{KT_MSG_ASK_REPLACE, KT_MSG_ASK_NAME, KT_MSG_ASK_NAME,
                                       KT_MSG_NOT_ZIP}));
}

// ---- the outcome record ----

std::vector<MemberOutcome> outcomes;
// The names are copied into strings during the callback, so the tests do not rely on the name in a
// stored record after the callback has returned.
std::vector<std::string> outcome_names;

void note_outcome(const MemberOutcome *o)
{
    outcomes.push_back(*o);
    outcome_names.push_back(o->name);
    // The member's file is closed by now: its size is what was written.
    struct stat st;
    // The size on disk equals the record's bytes only for a file this call created. Appending
    // "hello" to "old" gives a file of 8 bytes but a record of 5, with created at 0. A link or
    // output to stdout has no such file to measure, and when lstat fails the comparison is left
    // out.
    if (o->state == KT_MEMBER_DONE && o->created && !o->link && !o->to_stdout &&
        lstat(o->name, &st) == 0) {
        EXPECT_EQ((uint64_t)st.st_size, o->bytes) << o->name;
    }
}

struct OutcomeRow {
    const char *what;
    const char *options;
    const char *existing;  // a file made before the call, or nullptr
    int state, reason, result;
    // Bytes decoded for the member, not the size of a file: a test run counts 5 although it
    // creates nothing, and a kept file counts 0.
    uint64_t bytes;
    int created, link;
};

TEST(Outcome, RecordsWhatBecameOfEachMember)
{
    const OutcomeRow rows[] = {
        {"stored, extracted", "", nullptr, KT_MEMBER_DONE, KT_SKIP_NONE, 0, 5, 1, 0},
        {"stored, tested", "t", nullptr, KT_MEMBER_DONE, KT_SKIP_NONE, 0, 5, 0, 0},
        {"appended to an existing file", "yo", "m", KT_MEMBER_DONE, KT_SKIP_NONE, 0, 5, 0, 0},
        {"existing file kept (n)", "n", "m", KT_MEMBER_KEPT, KT_SKIP_NONE, 0, 0, 0, 0},
        {"existing file kept (end of input)", "", "m", KT_MEMBER_KEPT, KT_SKIP_NONE, 0, 0, 0, 0},
        {"existing file replaced (o)", "o", "m", KT_MEMBER_DONE, KT_SKIP_NONE, 0, 5, 1, 0},
    };
    for (const OutcomeRow &row : rows) {
        ZipBuilder z;
        z.add_stored("m", "hello");
        TempDir dir;
        if (row.existing)
            write_file(row.existing, "old");
        // The callback only appends to these globals, so without clearing them the records of the
        // previous row would be counted again.
        outcomes.clear();
        outcome_names.clear();
        pOutcomeCallBack = note_outcome;
        run(z, "*", row.options);
        // Unhooked before the first ASSERT, which returns from the test on failure and would
        // otherwise leave the callback active for the tests that follow.
        pOutcomeCallBack = nullptr;
        ASSERT_EQ(outcomes.size(), 1u) << row.what;
        const MemberOutcome &o = outcomes[0];
        EXPECT_EQ(o.state, row.state) << row.what;
        EXPECT_EQ(o.skip_reason, row.reason) << row.what;
        EXPECT_EQ(o.result, row.result) << row.what;
        EXPECT_EQ(o.bytes, row.bytes) << row.what;
        EXPECT_EQ(o.created, row.created) << row.what;
        EXPECT_EQ(o.link, row.link) << row.what;
        EXPECT_EQ(o.central_index, 0u) << row.what;
        EXPECT_EQ(outcome_names[0], "m") << row.what;
    }
}

TEST(Outcome, OneRecordPerSelectedEntryInAnArchiveOfEveryKind)
{
    ZipBuilder z;
    z.add_dir("d/");                                   // 0
    z.add_stored("d/a.txt", "alpha");                  // 1
    z.add_deflated("b.txt", std::string(5000, 'b'));   // 2
    z.add_stored("bad.txt", "broken").crc(1);          // 3
    z.add_stored("enc.txt", "x").flags(1);             // 4
    // Method 99, packed data "zz", declared size 2 and CRC 0. The member is refused for its
    // method, so that CRC is never compared.
    z.add_raw("odd.bin", 99, "zz", 2, 0);              // 5
    z.add_stored("new.txt", "x").needed(90);           // 6
    z.add_symlink("link", "d/a.txt");                  // 7
    z.add_stored("skip.me", "not selected");           // 8
    struct Want {
        uint64_t index;
        int state, reason, result;
        uint64_t bytes;
    };
    // In the order of the records, not of the archive: the refused entries 4, 5 and 6 come first,
    // then the rest by index. Entry 3 fails with 103 but still counts its 6 bytes, since the CRC
    // is judged after decoding. Entry 7 counts the 7 bytes of its target "d/a.txt". Entry 8 has no
    // row.
    const Want want[] = {
        {4, KT_MEMBER_SKIPPED, KT_SKIP_ENCRYPTED, 1, 0},
        {5, KT_MEMBER_SKIPPED, KT_SKIP_METHOD, 1, 0},
        {6, KT_MEMBER_SKIPPED, KT_SKIP_VERSION, 1, 0},
        {0, KT_MEMBER_FOLDER, KT_SKIP_NONE, 0, 0},
        {1, KT_MEMBER_DONE, KT_SKIP_NONE, 0, 5},
        {2, KT_MEMBER_DONE, KT_SKIP_NONE, 0, 5000},
        {3, KT_MEMBER_FAILED, KT_SKIP_NONE, 103, 6},
        {7, KT_MEMBER_DONE, KT_SKIP_NONE, 0, 7},
    };
    // Both modes share one table, because state, reason, result and bytes agree between extracting
    // and testing; created and link differ and are checked after the loop.
    for (const char *options : {"", "t"}) {
        TempDir dir;
        z.write("t.zip");
        outcomes.clear();
        outcome_names.clear();
        pOutcomeCallBack = note_outcome;
        // Everything but skip.me: the selection decides which entries get a record.
        capture([&] { return KtUnzip("t.zip", "[!s]*", options, nullptr); });
        pOutcomeCallBack = nullptr;
        // The loop below indexes outcomes by the rows of want, so a different count has to end the
        // test here.
        ASSERT_EQ(outcomes.size(), std::size(want)) << options;
        for (size_t i = 0; i < std::size(want); ++i) {
            EXPECT_EQ(outcomes[i].central_index, want[i].index) << options << " #" << i;
            EXPECT_EQ(outcomes[i].state, want[i].state) << options << " #" << i;
            EXPECT_EQ(outcomes[i].skip_reason, want[i].reason) << options << " #" << i;
            EXPECT_EQ(outcomes[i].result, want[i].result) << options << " #" << i;
            EXPECT_EQ(outcomes[i].bytes, want[i].bytes) << options << " #" << i;
        }
        bool extracting = options == std::string("");
        // These subscripts are positions in want, not central indexes: record 3 is the folder,
        // entry 0, and record 7 is the link.
        EXPECT_EQ(outcomes[3].created, extracting ? 1 : 0) << "the folder made";
        EXPECT_EQ(outcomes[7].link, extracting ? 1 : 0) << "the link made";
        EXPECT_EQ(outcome_names[7], "link");
    }
}

// ---- the entry's comment during enumeration ----

std::vector<std::string> comments_seen;

// Reads the comment from the globals entry_comment and entry_comment_length, as the arguments do
// not carry it. Returning 0 lets the enumeration go on to the next entry.
int see_comment(const char *, int, int32_t)
{
    comments_seen.push_back(std::string(entry_comment, entry_comment_length));
    return 0;
}

TEST(EntryComment, IsThereDuringTheEnumerationCallback)
{
    ZipBuilder z;
    z.add_stored("a", "1").central.comment = "first";
    // No comment, between two entries that have one: the text "first" must not carry over to it.
    z.add_stored("b", "2");
    // 65535 is the longest comment the 16-bit length field of a central directory entry can
    // declare.
    z.add_stored("c", "3").central.comment = std::string(65535, 'c');
    TempDir dir;
    z.write("t.zip");
    comments_seen.clear();
    EXPECT_EQ(capture([] { return KtUnzipEnumFiles("t.zip", "", see_comment, 0); }).result, 0);
    EXPECT_EQ(comments_seen, (std::vector<std::string>{"first", "", std::string(65535, 'c')}));
    // The length of the last entry's comment is still readable after the enumeration has returned.
    EXPECT_EQ(entry_comment_length, 65535u);
}

}  // namespace
