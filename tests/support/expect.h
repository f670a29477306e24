// expect.h -- what the tests of whole calls share: the library's fixed
// texts as they appear on the streams, its status lines padded as it pads
// them, running a built archive through KtUnzip, and whether a path exists.
#ifndef KT_TEST_EXPECT_H
#define KT_TEST_EXPECT_H

#include <string>

#include "ktunzip.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

namespace kt_test {

// The advice printed after a damaged structure (ReportMsg).
extern const std::string REPORT;
// The end signature missing after the last central header (EndSigMsg), without
// the advice that follows it.
extern const std::string END_SIG_WARNING;

// The end record not found in the archive at path.
std::string not_found_message(const std::string &path);
// The warning about n bytes in front of the archive.
std::string extra_bytes_message(int64_t n);

// One printf format with one %s (a status line such as " Extracting: %-22s "),
// applied to name.
std::string padded(const char *format, const std::string &name);
std::string extracting(const std::string &name);    // " Extracting: %-22s "
std::string testing_line(const std::string &name);  // "  Testing: %-22s "
// The refusal of name mapping, in the system's own words ("mapame", sic).
std::string unable(const std::string &name);

// Whether something (also a dangling link) stands at path.
bool exists(const std::string &path);
// The target of the symbolic link at path; "" when no link stands there
// (a link's target is never empty).
std::string link_target(const std::string &path);

// Writes z to t.zip in the working directory and runs KtUnzip on it with
// the pattern and options, standard input reading `input`.
Captured run(const ZipBuilder &z, const char *pattern, const char *options,
             const std::string &input = "", KtUnzipProgressCallBack progress = nullptr);

}  // namespace kt_test

#endif
