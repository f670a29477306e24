// test_jobs_progress.cpp -- the one line that --jobs draws on a terminal for
// the whole pass ("  5 of 13 members: 134.2 MB of 268.3 MB  50%"): drawn
// while the workers run and redrawn a few times a second, erased before
// anything else is written, never inside other output; the member lines,
// messages and verdict exactly those of one process; nothing drawn where
// standard error is not a terminal, or under -q; none from the parent's own
// passes, whose lines wait their turn.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/bitwriter.h"
#include "support/capture.h"
#include "support/terminal.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// The CRC-32 of n zero bytes (n below 2^31), from that of one, doubled.
uint32_t crc_of_zeros(uint32_t n)
{
    uLong crc = crc32(0, nullptr, 0);
    uLong piece = crc32(0, reinterpret_cast<const Bytef *>(""), 1);  // of 2^k zeros
    for (z_off_t len = 1; n > 0; n >>= 1, len *= 2) {
        if (n & 1)
            crc = crc32_combine(crc, piece, len);
        piece = crc32_combine(piece, piece, len);
    }
    return uint32_t(crc);
}

// A member of 1 + 258 * matches zero bytes, deflated by hand: one fixed
// block of a literal 0 and then matches of length 258 at distance 1, so
// that it is quick to make and small, and takes a while to inflate.
void add_zeros(ZipBuilder &z, const std::string &name, uint32_t matches)
{
    BitWriter w;
    w.put(1, 1);  // BFINAL
    w.put(1, 2);  // BTYPE fixed
    w.fixed_literal(0);
    // Length code 285 (length 258, no extra bits; the 8-bit code 11000101
    // reversed, as fields go least significant bit first), then distance
    // code 0 (distance 1, five zero bits): 13 bits a match.
    for (uint32_t i = 0; i < matches; i++)
        w.put(0xa3, 13);
    w.fixed_literal(256);  // end of block
    uint32_t size = 1 + 258 * matches;
    z.add_raw(name, 8, w.finish(), size, crc_of_zeros(size));
}

// p.zip: four members of 67 MB (one per worker, largest first), eight
// small ones, and a folder with a file in it (the folder is the parent's
// own): 13 members and 268.3 MB for the workers.
void write_archive()
{
    ZipBuilder z;
    for (int i = 0; i < 4; i++)
        add_zeros(z, "z" + std::to_string(i) + ".bin", 260000);
    for (int i = 0; i < 8; i++)
        z.add_deflated("t" + std::to_string(i) + ".txt", "text " + std::to_string(i) + "\n");
    z.add_dir("d/");
    z.add_deflated("d/t.txt", "text d\n");
    z.write("p.zip");
}

// long.zip: a member of 2.06 GB, which takes its worker most of a second
// and more, and three small ones: 4 members for 4 workers.
void write_long_archive()
{
    ZipBuilder z;
    add_zeros(z, "long.bin", 8000000);
    for (int i = 0; i < 3; i++)
        z.add_deflated("t" + std::to_string(i) + ".txt", "text " + std::to_string(i) + "\n");
    z.write("long.zip");
}

const char WORKERS_LINE[] = "ktunzip: 4 worker processes\n";

// One draw of the line, read back.
struct Draw {
    long done, members;  // members settled, of all
    std::string bytes;   // "134.2 MB of 268.3 MB"
    int percent;
    bool after_status;   // drawn after a status line, not on a line of its own
};

// What the terminal received, cut into the draws of the line and the rest.
// A draw on a line of its own is "\r  " and the figures; one after a
// status line is as many backspaces as the draw before it had characters,
// " " and the figures; either has as many blanks and backspaces after the
// figures as they are shorter than the draw before.  The erasure is "\r",
// as many blanks as the last draw had characters and "\r", or backspaces,
// blanks and backspaces as many.  Fails the test where other text comes
// while the line stands, or the line is left standing.
struct Terminal {
    std::vector<Draw> draws;
    std::string rest;  // everything else, in order
};

// Groups: 1 where the draw starts, 2 its backspaces, 3 to 6 the figures.
const std::regex DRAW(
    "(\r  |(\b*) )([0-9]+) of ([0-9]+) members?: ([0-9.]+ [MG]B of [0-9.]+ [MG]B) +([0-9]+)%");

Draw draw_of(const std::smatch &m)
{
    return {atol(m[3].str().c_str()), atol(m[4].str().c_str()), m[5].str(), atoi(m[6].str().c_str()),
            m[1].str()[0] != '\r'};
}

Terminal cut_draws(const std::string &terminal)
{
    static const std::regex erase_line("\r( +)\r"), erase_after("(\b+)( +)(\b+)");
    Terminal t;
    size_t standing = 0;  // characters of the line on the terminal now
    for (size_t at = 0; at < terminal.size();) {
        std::smatch m;
        auto from = terminal.begin() + long(at);
        auto here = std::regex_constants::match_continuous;
        if (std::regex_search(from, terminal.end(), m, DRAW, here)) {
            Draw d = draw_of(m);
            if (d.after_status) {
                EXPECT_EQ(size_t(m[2].length()), standing) << "backspaces over the draw before";
            }
            t.draws.push_back(d);
            size_t shown = size_t(m.length()) - (d.after_status ? size_t(m[2].length()) : 1);
            at += size_t(m.length());
            // Blanks over the rest of a longer draw before, and back.
            size_t blanks = terminal.find_first_not_of(' ', at) - at;
            if (blanks > 0 && terminal.compare(at + blanks, blanks, std::string(blanks, '\b')) == 0) {
                EXPECT_EQ(shown + blanks, standing) << "the blanks after a shorter draw";
                at += 2 * blanks;
            }
            standing = shown;
        } else if (standing > 0 && (std::regex_search(from, terminal.end(), m, erase_line, here) ||
                                    std::regex_search(from, terminal.end(), m, erase_after, here))) {
            for (size_t g = 1; g < m.size(); g++)
                EXPECT_EQ(size_t(m[g].length()), standing) << "the erasure's width";
            standing = 0;
            at += size_t(m.length());
        } else {
            EXPECT_EQ(standing, 0u) << "text written over the line at " << at << ": "
                                    << terminal.substr(at, 40);
            t.rest += terminal[at++];
        }
    }
    EXPECT_EQ(standing, 0u) << "the line is left standing";
    return t;
}

// The draws found in a part of what the terminal received.
std::vector<Draw> draws_in(const std::string &part)
{
    std::vector<Draw> draws;
    for (std::sregex_iterator m(part.begin(), part.end(), DRAW), end; m != end; ++m)
        draws.push_back(draw_of(*m));
    return draws;
}

// The draws are of the whole, the workers' members and bytes (whole: " of
// 268.3 MB"); what is done never falls.
void check_draws(const std::vector<Draw> &draws, long members, const std::string &whole)
{
    long done = 0;
    int percent = 0;
    for (const Draw &d : draws) {
        SCOPED_TRACE(d.bytes);
        EXPECT_EQ(d.members, members);
        EXPECT_LE(d.done, d.members);
        EXPECT_GE(d.done, done);
        EXPECT_GE(d.percent, percent);
        EXPECT_LE(d.percent, 100);
        EXPECT_EQ(d.bytes.substr(d.bytes.find(" of ")), whole);
        done = d.done;
        percent = d.percent;
    }
}

// Runs the command in a fresh folder `where` (the archive one above).
template <typename F>
auto in_folder(const std::string &where, F run)
{
    mkdir(where.c_str(), 0755);
    EXPECT_EQ(chdir(where.c_str()), 0);
    auto r = run();
    EXPECT_EQ(chdir(".."), 0);
    return r;
}

// The command's worker processes there now (those that have ended are
// waited for as they end).
std::vector<pid_t> workers_of(pid_t pid)
{
    std::istringstream words(
        read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> found;
    for (pid_t p; words >> p;)
        found.push_back(p);
    return found;
}

// A process's state letter ('T' stopped), or 0 when it is gone.
char state_of(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

}  // namespace

// Testing and extracting, with standard output elsewhere and on the same
// terminal: the line is drawn at once as the workers start, erased before
// the lines come, and what remains is the run of one process.
TEST(JobsProgress, DrawnErasedAndTheLinesOfOneProcess)
{
    TempDir dir;
    write_archive();
    struct {
        const char *what;
        std::vector<std::string> args;
        long members;  // the workers' (the folder is the parent's when extracting)
    } rows[] = {
        {"test", {"-t", "../p.zip"}, 14},
        {"extract", {"../p.zip"}, 13},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> one = {"--jobs", "1"}, four = {"--jobs", "4"};
        one.insert(one.end(), row.args.begin(), row.args.end());
        four.insert(four.end(), row.args.begin(), row.args.end());
        CommandRun serial = in_folder(std::string("one-") + row.what, [&] { return run_command(one); });
        ASSERT_EQ(serial.status, 0) << serial.err;
        ASSERT_EQ(serial.err, "");
        for (bool stdout_too : {false, true}) {
            SCOPED_TRACE(stdout_too ? "standard output on the terminal" : "standard output apart");
            std::string where = std::string(stdout_too ? "both-" : "apart-") + row.what;
            TerminalRun r = in_folder(where, [&] { return run_on_terminal(four, stdout_too); });
            EXPECT_EQ(r.status, 0);
            Terminal t = cut_draws(r.terminal);
            ASSERT_FALSE(t.draws.empty()) << r.terminal;
            check_draws(t.draws, row.members, " of 268.3 MB");
            if (stdout_too) {
                EXPECT_EQ(t.rest, as_on_terminal(WORKERS_LINE + serial.out));
            } else {
                EXPECT_EQ(t.rest, as_on_terminal(WORKERS_LINE));
                EXPECT_EQ(r.out, serial.out);
                for (const Draw &d : t.draws)
                    EXPECT_FALSE(d.after_status) << d.bytes;
            }
        }
    }
}

// Standard output on the terminal.  The long member's worker is stopped:
// the line is drawn again a few times a second, with the same figures.
// Once it goes on, the figures show the bytes of the member tested so far
// (from the worker's timer, as the library reports nothing while testing),
// drawn after the member's status line, which stands open until it ends;
// and the run ends as one process's.
TEST(JobsProgress, RedrawnWhileTheWorkersRun)
{
    if (access(("/proc/self/task/" + std::to_string(getpid()) + "/children").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the kernel lists no children in /proc";
    TempDir dir;
    write_long_archive();
    CommandRun serial = in_folder("one", [] { return run_command({"--jobs", "1", "-t", "../long.zip"}); });
    ASSERT_EQ(serial.status, 0);
    size_t stopped = 0;  // workers stopped in the middle of their share (the long one)
    std::vector<Draw> while_stopped, after;
    // A draw with bytes of the long member in it (the small ones come to
    // less than 0.1 MB), before it is done.
    auto under_way = [](const Draw &d) { return d.done < d.members && d.bytes.rfind("0.0 MB", 0) != 0; };
    auto stop_workers = [&](pid_t pid, int master, std::string &seen) {
        // Reads the terminal until `until` holds of the draws since `from`.
        auto read_until = [&](size_t from, const std::function<bool(const std::vector<Draw> &)> &until) {
            for (char buf[512];;) {
                std::vector<Draw> draws = draws_in(seen.substr(from));
                if (until(draws))
                    return draws;
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0)
                    return draws;
                seen.append(buf, size_t(n));
            }
        };
        // The line is first drawn once every worker has started; the long
        // member's worker runs most of a second more.
        read_until(0, [](const std::vector<Draw> &d) { return !d.empty(); });
        std::vector<pid_t> workers = workers_of(pid);
        for (pid_t w : workers)
            kill(w, SIGSTOP);
        for (pid_t w : workers) {
            char s;
            for (int i = 0; i < 1000 && (s = state_of(w)) != 'T' && s != 'Z' && s != 0; i++)
                usleep(1000);
            stopped += state_of(w) == 'T';
        }
        // What was drawn before is read first.  The first draw after that
        // may still be of figures read before the stop; those after it are
        // all of the stopped workers.
        char buf[512];
        for (struct pollfd p = {master, POLLIN, 0}; poll(&p, 1, 0) == 1 && (p.revents & POLLIN);) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, size_t(n));
        }
        if (stopped > 0)
            while_stopped = read_until(seen.size(), [](const std::vector<Draw> &d) { return d.size() >= 4; });
        if (!while_stopped.empty())
            while_stopped.erase(while_stopped.begin());
        size_t from = seen.size();
        for (pid_t w : workers)
            kill(w, SIGCONT);
        after = read_until(from, [&](const std::vector<Draw> &draws) {
            return std::any_of(draws.begin(), draws.end(), under_way);
        });
    };
    TerminalRun r = in_folder("four", [&] {
        return run_on_terminal({"--jobs", "4", "-t", "../long.zip"}, true, stop_workers);
    });
    ASSERT_GT(stopped, 0u) << "every worker had ended before it could be stopped";
    ASSERT_GE(while_stopped.size(), 3u);
    for (const Draw &d : while_stopped) {
        EXPECT_EQ(d.done, while_stopped[0].done);
        EXPECT_EQ(d.bytes, while_stopped[0].bytes);
    }
    auto found = std::find_if(after.begin(), after.end(), under_way);
    ASSERT_NE(found, after.end()) << r.terminal;
    EXPECT_TRUE(found->after_status) << "the long member's status line stands open";
    EXPECT_EQ(r.status, 0);
    Terminal t = cut_draws(r.terminal);
    check_draws(t.draws, 4, " of 2.06 GB");
    EXPECT_EQ(t.rest, as_on_terminal(WORKERS_LINE + serial.out));
}

// The parent's own last pass (links, what lies under their names) prints
// its lines in their turn, after the workers: it draws no figures of its
// own for a large member there.  (l/big.bin makes the folder l, which the
// link l then cannot replace, in one process as in four.)
TEST(JobsProgress, NoFiguresFromTheParentsOwnPass)
{
    TempDir dir;
    ZipBuilder z;
    for (int i = 0; i < 4; i++)
        add_zeros(z, "z" + std::to_string(i) + ".bin", 20000);
    add_zeros(z, "l/big.bin", 20000);
    z.add_symlink("l", "z0.bin");
    z.write("l.zip");
    CommandRun serial = in_folder("one", [] { return run_command({"--jobs", "1", "-o", "../l.zip"}); });
    TerminalRun r = in_folder("four", [] { return run_on_terminal({"--jobs", "4", "-o", "../l.zip"}, false); });
    EXPECT_EQ(r.status, serial.status);
    EXPECT_EQ(r.out, serial.out);
    Terminal t = cut_draws(r.terminal);
    check_draws(t.draws, 4, " of 20.6 MB");
    EXPECT_EQ(t.rest, as_on_terminal(WORKERS_LINE + serial.err));
}

// No line where standard error is not a terminal, nor under -q or -qq:
// the streams are exactly those of one process, less the line that counts
// the workers.
TEST(JobsProgress, NoneWithoutATerminalOrWhenQuiet)
{
    TempDir dir;
    write_archive();
    const std::string verdict =
        "No errors detected in ../p.zip: 13 files and 1 folder tested, 268320067 bytes.\n";
    CommandRun plain = in_folder("plain", [] { return run_command({"--jobs", "4", "-t", "../p.zip"}); });
    CommandRun serial = in_folder("one", [] { return run_command({"--jobs", "1", "-t", "../p.zip"}); });
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, WORKERS_LINE);
    EXPECT_EQ(plain.out, serial.out);
    EXPECT_NE(serial.out.find(verdict), std::string::npos) << serial.out;
    struct {
        const char *option;
        bool stdout_too;
        std::string terminal, out;
    } rows[] = {
        {"-tq", true, as_on_terminal(verdict), ""},
        {"-tq", false, "", verdict},
        {"-tqq", true, "", ""},
        {"-qo", true, as_on_terminal("Extracted from ../p.zip: 13 files and 1 folder, 268320067 bytes.\n"), ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.option) + (row.stdout_too ? " on the terminal" : " apart"));
        TerminalRun r = in_folder(std::string("q") + row.option + (row.stdout_too ? "1" : "2"), [&] {
            return run_on_terminal({"--jobs", "4", row.option, "../p.zip"}, row.stdout_too);
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.terminal, row.terminal);
        EXPECT_EQ(r.out, row.out);
    }
}
