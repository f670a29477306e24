// tree_facts.cpp -- an extracted tree as a map of facts; messages without
// the command's process notes.
#include "support/tree_facts.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "support/zipbuilder.h"

namespace kt_test {

// Walks a tree with a stack of folders still to read and turns each entry into one string of
// facts, keyed by its path. The map sorts by path, so two trees compare equal whatever order
// readdir lists them in. Links are examined with lstat and not followed. The second function does
// the like for messages, dropping the lines that depend on how many processes ran.
std::map<std::string, std::string> tree_facts(const std::string &root)
{
    std::map<std::string, std::string> seen;
    struct stat top;
    if (lstat(root.c_str(), &top) == 0)
        seen["."] = std::to_string(top.st_mode) + " " +
                    (top.st_mtime > 1600000000 ? "recent" : std::to_string(top.st_mtime));
    // The empty string stands for root itself; names found there get no leading slash.
    std::vector<std::string> todo = {""};
    while (!todo.empty()) {
        std::string rel = todo.back();
        todo.pop_back();
        DIR *d = opendir((root + "/" + rel).c_str());
        // A folder that cannot be opened keeps its own facts, but nothing below it is listed.
        if (!d)
            continue;
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            std::string path = rel.empty() ? name : rel + "/" + name;
            std::string full = root + "/" + path;
            struct stat st;
            // The entry was listed but could not be examined, for instance because it was removed
            // in between.
            if (lstat(full.c_str(), &st) != 0) {
                seen[path] = "gone";
                continue;
            }
            bool recent = S_ISDIR(st.st_mode) && st.st_mtime > 1600000000;
            // The mode is decimal and includes the type bits: a regular file of mode 0644 is
            // 0100644, so 33188. Files and links show their exact time, however late.
            std::string facts = std::to_string(st.st_mode) + " " +
                                (recent ? "recent" : std::to_string(st.st_mtime));
            if (S_ISLNK(st.st_mode)) {
                char target[4096];
                ssize_t n = readlink(full.c_str(), target, sizeof target);
                // readlink adds no terminating zero, so the length comes from n; a failure leaves
                // the target empty.
                facts += " -> " + std::string(target, n > 0 ? (size_t)n : 0);
            } else if (S_ISDIR(st.st_mode)) {
                todo.push_back(path);
            } else {
                facts += " " + read_file(full);
            }
            seen[path] = facts;
        }
        closedir(d);
    }
    return seen;
}

std::string without_jobs_notes(const std::string &err)
{
    std::string kept;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        // The line keeps its newline, and a last line without one runs to the end of the text.
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        // rfind at position 0 tests for a prefix. The worker patterns include the newline, so such
        // a note matches only as the end of a complete line.
        bool note = line.rfind("ktunzip: one process: ", 0) == 0 ||
                    (line.rfind("ktunzip: ", 0) == 0 &&
                     (line.find(" worker processes\n") != std::string::npos ||
                      line.find(" worker process\n") != std::string::npos));
        if (!note)
            kept += line;
        at = end;
    }
    return kept;
}

}  // namespace kt_test
