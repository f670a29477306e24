// test_exports.cpp -- the shared library exports exactly the names listed in
// tests/exports.txt: nothing missing, nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// Symbols that the linker or the sanitizers' instrumentation define in
// every shared object; they are not part of the library's surface.
bool linker_defined(const std::string &name)
{
    static const std::set<std::string> fixed = {"_init", "_fini", "_edata", "_end",
                                                "__bss_start"};
    if (fixed.count(name))
        return true;
    for (const char *prefix : {"__asan", "__odr_asan", "__ubsan", "__sanitizer", "__lsan"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

std::set<std::string> listed_names()
{
    std::ifstream f(KT_SOURCE_DIR "/tests/exports.txt");
    std::set<std::string> names;
    std::string line;
    while (std::getline(f, line))
        if (!line.empty())
            names.insert(line);
    return names;
}

// Defined dynamic symbols of the library, from nm's "value type name" lines.
std::set<std::string> exported_names(bool *ok)
{
    std::set<std::string> names;
    std::string cmd = "nm -D --defined-only '" KT_LIBRARY_PATH "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    *ok = p != nullptr;
    if (!p)
        return names;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::istringstream fields(line);
        std::string value, type, name;
        if (!(fields >> value >> type >> name))
            continue;
        // Versioned names read "name@VERSION" or "name@@VERSION".
        name = name.substr(0, name.find('@'));
        if (!linker_defined(name))
            names.insert(name);
    }
    *ok = pclose(p) == 0;
    return names;
}

TEST(Exports, LibraryExportsExactlyTheListedNames)
{
    std::set<std::string> listed = listed_names();
    ASSERT_GT(listed.size(), 100u) << "tests/exports.txt not read";
    bool ok = false;
    std::set<std::string> exported = exported_names(&ok);
    ASSERT_TRUE(ok) << "nm -D failed on " << KT_LIBRARY_PATH;

    std::string missing, unexpected;
    for (const std::string &n : listed)
        if (!exported.count(n))
            missing += " " + n;
    for (const std::string &n : exported)
        if (!listed.count(n))
            unexpected += " " + n;
    EXPECT_EQ(missing, "") << "listed but not exported";
    EXPECT_EQ(unexpected, "") << "exported but not listed";
}

TEST(Exports, ListIsSortedWithoutDuplicates)
{
    std::ifstream f(KT_SOURCE_DIR "/tests/exports.txt");
    std::string line, previous;
    int lines = 0;
    while (std::getline(f, line)) {
        ++lines;
        EXPECT_LT(previous, line) << "line " << lines;
        previous = line;
    }
    EXPECT_GT(lines, 100);
}

}  // namespace
