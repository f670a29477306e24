// test_include_layers.cpp -- the modules of src/ form layers: no module
// includes, through others, one that includes it back.  The one pair
// allowed is inflate and its private fast loop (inflate_fast), which share
// the decoder's state both ways.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/capture.h"

namespace {

using Graph = std::map<std::string, std::set<std::string>>;

// Module "folder/name" -> the modules its .h and .cpp include.
Graph include_graph(const std::string &src)
{
    Graph g;
    const std::regex include("#include \"([a-z_]+/[a-z_0-9]+)\\.h\"");
    DIR *top = opendir(src.c_str());
    EXPECT_NE(top, nullptr) << src;
    if (!top)
        return g;
    while (dirent *folder = readdir(top)) {
        std::string f = folder->d_name;
        if (f[0] == '.')
            continue;
        DIR *d = opendir((src + "/" + f).c_str());
        if (!d)
            continue;
        while (dirent *file = readdir(d)) {
            std::string n = file->d_name;
            size_t dot = n.rfind('.');
            if (dot == std::string::npos || (n.substr(dot) != ".h" && n.substr(dot) != ".cpp"))
                continue;
            std::string module = f + "/" + n.substr(0, dot);
            std::ifstream in(src + "/" + f + "/" + n);
            std::string line;
            g[module];
            while (std::getline(in, line)) {
                std::smatch m;
                if (std::regex_search(line, m, include) && m[1] != module)
                    g[module].insert(m[1]);
            }
        }
        closedir(d);
    }
    closedir(top);
    return g;
}

// The modules from which `from` can be reached again, `from` included.
std::set<std::string> cycle_through(const Graph &g, const std::string &from)
{
    std::set<std::string> on_cycle;
    std::map<std::string, bool> reaches;  // memo: the module leads back to `from`
    std::set<std::string> visiting;
    std::function<bool(const std::string &)> back = [&](const std::string &m) -> bool {
        auto it = reaches.find(m);
        if (it != reaches.end())
            return it->second;
        if (visiting.count(m))
            return false;
        visiting.insert(m);
        bool r = false;
        auto e = g.find(m);
        if (e != g.end())
            for (const std::string &n : e->second)
                if (n == from || back(n))
                    r = true;
        visiting.erase(m);
        reaches[m] = r;
        if (r)
            on_cycle.insert(m);
        return r;
    };
    back(from);
    return on_cycle;
}

TEST(IncludeLayers, NoCycleButTheDecoderAndItsFastLoop)
{
    Graph g = include_graph(std::string(KT_SOURCE_DIR) + "/src");
    ASSERT_GT(g.size(), 20u);
    const std::set<std::string> allowed = {"codec/inflate", "codec/inflate_fast"};
    for (const auto &m : g) {
        std::set<std::string> cycle = cycle_through(g, m.first);
        if (cycle.empty() || (allowed.count(m.first) && cycle == allowed))
            continue;
        std::string names;
        for (const std::string &c : cycle)
            names += " " + c;
        ADD_FAILURE() << m.first << " is on a cycle of includes:" << names;
    }
    // The byte readers are a leaf that both record and field readers use.
    EXPECT_TRUE(g["directory/format"].empty());
    EXPECT_FALSE(g["directory/fields"].count("directory/headers"));
}

}  // namespace
