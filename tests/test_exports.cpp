// test_exports.cpp -- the shared library exports exactly the names listed in
// tests/exports.txt, each with its version (name@@KTUNZIP_5 for the
// default, inflate@KTUNZIP_INFLATE_5 for the decoder that no reference
// without a version may reach, and the two version nodes themselves):
// nothing missing, nothing else.  And the loader treats the versions so.
#include <gtest/gtest.h>

#include <dlfcn.h>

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

// Defined dynamic symbols of the library with their versions, from nm's
// "value type name@@VERSION" lines (one '@': a version that is not the
// default).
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
        if (!linker_defined(name.substr(0, name.find('@'))))
            names.insert(name);
    }
    *ok = pclose(p) == 0;
    return names;
}

TEST(Exports, LibraryExportsExactlyTheListedNames)
{
    std::set<std::string> listed = listed_names();
    ASSERT_TRUE(listed.count("KtUnzip@@KTUNZIP_5")) << "tests/exports.txt not read";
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
    EXPECT_TRUE(previous.size() > 0) << "tests/exports.txt not read";
}

// A lookup without a version (how a program built against zlib, or a
// dlsym, asks for inflate) does not find the library's decoder; asking for
// its version does.  The other names answer both ways, with one address.
TEST(Exports, DecoderOnlyByItsVersion)
{
    void *lib = dlopen(KT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(dlsym(lib, "inflate"), nullptr);
    EXPECT_NE(dlvsym(lib, "inflate", "KTUNZIP_INFLATE_5"), nullptr);
    EXPECT_EQ(dlvsym(lib, "inflate", "KTUNZIP_5"), nullptr);
    for (const char *name : {"KtUnzip", "inflate_block", "flush", "match", "filename"}) {
        void *plain = dlsym(lib, name);
        EXPECT_NE(plain, nullptr) << name;
        EXPECT_EQ(plain, dlvsym(lib, name, "KTUNZIP_5")) << name;
    }
    dlclose(lib);
}

// The library's references to its own functions and variables are bound
// inside it: no relocation asks the loader for one of its names, so
// nothing a process defines or loads can stand in for them (a host's own
// flush, or its own global named filename or area).
TEST(Exports, OwnNamesBoundInside)
{
    std::string cmd = "readelf -rW '" KT_LIBRARY_PATH "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string own_function_slots, data_slots;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::string l = line;
        if (l.find("@@KTUNZIP_5") == std::string::npos)
            continue;
        std::string name = l.substr(l.rfind(' ', l.find("@@")) + 1);
        name = name.substr(0, name.find('@'));
        if (l.find("JUMP_SLOT") != std::string::npos)
            own_function_slots += " " + name;
        else if (l.find("GLOB_DAT") != std::string::npos)
            data_slots += " " + name;
    }
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(own_function_slots, "");
    EXPECT_EQ(data_slots, "");
}

// ktunzip_internals.h names every exported variable in its list, and
// declares each variable it declares with KT_EXPORT_DATA, which keeps a
// position-independent host from copying the variable (the library binds
// its own references inside itself, so a copy would never reach it).
TEST(Exports, InternalsHeaderListsEveryVariable)
{
    std::string cmd = "nm -D --defined-only '" KT_LIBRARY_PATH "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> variables;  // the data symbols exported
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name) || type.size() != 1 ||
            std::string("BDRGV").find(type) == std::string::npos)
            continue;
        name = name.substr(0, name.find('@'));
        if (!linker_defined(name))
            variables.insert(name);
    }
    ASSERT_EQ(pclose(p), 0);
    ASSERT_GT(variables.size(), 80u);

    std::ifstream f(KT_SOURCE_DIR "/include/ktunzip_internals.h");
    std::stringstream text;
    text << f.rdbuf();
    const std::string header = text.str();
    size_t start = header.find("---- the exported variables ----");
    size_t end = header.find("*/", start);
    ASSERT_NE(start, std::string::npos);
    std::istringstream list(header.substr(start, end - start));
    std::set<std::string> listed;
    for (std::string word; list >> word;)
        listed.insert(word);
    for (const std::string &name : variables)
        EXPECT_TRUE(listed.count(name)) << name << " is not in ktunzip_internals.h's list";
    EXPECT_EQ(header.find("KT_EXPORT extern"), std::string::npos)
        << "a variable declared without KT_EXPORT_DATA";

    std::ifstream r(KT_SOURCE_DIR "/README.md");
    std::stringstream readme;
    readme << r.rdbuf();
    for (const std::string &name : variables)
        EXPECT_NE(readme.str().find("`" + name + "`"), std::string::npos)
            << name << " is not in README's list";
}

}  // namespace
