// tree_facts.h -- what an extraction left on disk, as one comparable map,
// and the command's messages without its note on how many processes ran:
// for comparing a run of one process with a run of workers.
#ifndef KT_TEST_TREE_FACTS_H
#define KT_TEST_TREE_FACTS_H

#include <map>
#include <string>

namespace kt_test {

// Every path under root (relative to it; root itself as "."): its mode,
// its time and its content or link target.  A folder whose time is after
// 2020 has the time of the last write in it, which differs from run to
// run: its time reads "recent" (the archives compared hold times before
// 2020).
std::map<std::string, std::string> tree_facts(const std::string &root);

// Standard error without the lines "ktunzip: N worker processes" and
// "ktunzip: one process: REASON".
std::string without_jobs_notes(const std::string &err);

}  // namespace kt_test

#endif
