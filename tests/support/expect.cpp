// expect.cpp -- see expect.h.
#include "support/expect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace kt_test {

// Holds the expected texts of the library's messages and the helpers that fill a name, path or
// number into them, so tests can compare captured streams exactly. Other helpers look at the file
// system without following links, and one writes a built archive and passes it to the library
// under capture.
const std::string REPORT =
    "  (please check that you have transferred or created the zipfile in the\n"
    "  appropriate BINARY mode and that you have compiled unzip properly)\n";
const std::string END_SIG_WARNING =
    "\nwarning:  didn't find end-of-central-dir signature at end of central dir.\n";

std::string not_found_message(const std::string &path)
{
    return "\nFile:  " + path +
           "\n\n"
           "     End-of-central-directory signature not found.  Either this file is not\n"
           "     a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
           "     latter case the central directory and zipfile comment will be found on\n"
           "     the last disk(s) of this archive.\n";
}

std::string extra_bytes_message(int64_t n)
{
    return "\nwarning:  extra " + std::to_string(n) +
           " bytes at beginning or within zipfile\n"
           "          (attempting to process anyway)\n\n";
}

std::string padded(const char *format, const std::string &name)
{
    // The result is cut at 1099 characters; a name shorter than the field width is filled with
    // blanks, so "a.txt" under %-22s gains 17.
    char line[1100];
    snprintf(line, sizeof line, format, name.c_str());
    return line;
}

std::string extracting(const std::string &name)
{
    return padded(" Extracting: %-22s ", name);
}

std::string testing_line(const std::string &name)
{
    return padded("  Testing: %-22s ", name);
}

std::string unable(const std::string &name)
{
    return padded("mapame:  unable to process [%s]\n", name);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string link_target(const std::string &path)
{
    char buf[8192];
    // readlink adds no terminating null, so the string is built from the returned length.
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

Captured run(const ZipBuilder &z, const char *pattern, const char *options,
             const std::string &input, KtUnzipProgressCallBack progress)
{
    // The archive is written before the capture starts, so only the library call runs with
    // redirected streams.
    z.write("t.zip");
    return capture([&] { return KtUnzip("t.zip", pattern, options, progress); }, input);
}

}  // namespace kt_test
