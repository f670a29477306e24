// make_legacy_seeds.cpp -- writes the seed corpora of fuzz_unshrink and
// fuzz_unreduce (the header bytes of their input layout, then a member made
// by the tests' encoders) into fuzz/corpus/fuzz_unshrink/ and
// fuzz/corpus/fuzz_unreduce/.  The corpora are committed; after a change
// here make them anew from the project's root:
//
//   g++ -std=c++17 -Itests -Isrc -Iinclude fuzz/make_legacy_seeds.cpp
//       tests/support/legacy_encoder.cpp -o /tmp/make_legacy_seeds &&
//       /tmp/make_legacy_seeds fuzz/corpus
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "support/legacy_encoder.h"

using namespace kt_test;

namespace {

const std::string TEXT =
    "A member of the format's first years: shrunk or reduced, read byte by byte.\r\n";

// The target's header: ucsize in 18 bits, the factor in the top 2 bits of
// byte 2 (unreduce only), csize as the data's length.
std::string header(size_t ucsize, unsigned factor)
{
    std::string h;
    h.push_back(char(ucsize & 0xff));
    h.push_back(char(ucsize >> 8 & 0xff));
    h.push_back(char((ucsize >> 16 & 0x03) | (factor - 1) << 6));
    h.push_back('\0');
    return h;
}

bool write(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    std::string text;
    for (int i = 0; i < 40; i++)
        text += TEXT.substr(size_t(i) % 20);
    std::string bytes;
    for (unsigned i = 0; i < 3000; i++)
        bytes.push_back(char(i * 7 + (i >> 5) * 13));

    std::string dir = root + "/fuzz_unshrink";
    mkdir(dir.c_str(), 0755);
    struct {
        const char *name;
        std::string input;
        ShrinkOptions options;
    } shrunk[] = {
        {"text", text, {}},
        {"text_clear_every_3", text, {true, 3, false}},
        {"bytes_grown_early", bytes, {true, 0, true}},
        {"run", std::string(5000, 'z'), {}},
    };
    for (const auto &s : shrunk)
        if (!write(dir + "/" + s.name, header(s.input.size(), 1) + shrink(s.input, s.options).data))
            return 1;

    dir = root + "/fuzz_unreduce";
    mkdir(dir.c_str(), 0755);
    for (unsigned factor = 1; factor <= 4; factor++) {
        std::string input = text + std::string(300, char(144)) + bytes.substr(0, 600);
        Reduced r = reduce(factor, reduce_matches(factor, input));
        if (!write(dir + "/factor" + std::to_string(factor), header(input.size(), factor) + r.data))
            return 1;
    }
    Reduced plain = reduce(1, {rlit('a'), rlit(144), rmatch(1, 20)}, nullptr);
    if (!write(dir + "/escaped_dle", header(plain.output.size(), 1) + plain.data))
        return 1;
    return 0;
}
