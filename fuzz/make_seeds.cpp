// make_seeds.cpp -- writes the seed corpus of the walk's fuzz targets, one
// small archive per feature, made by the test archive builder, into
// fuzz/corpus/fuzz_walk_list/, fuzz_walk_test/ and fuzz_walk_extract/ (the
// same files in each).  The corpus is committed; after a change here make
// it anew from the project's root:
//
//   g++ -std=c++17 -Itests -Isrc -Iinclude fuzz/make_seeds.cpp
//       tests/support/zipbuilder.cpp tests/support/implode_encoder.cpp \
//       tests/support/legacy_encoder.cpp -lz -o /tmp/make_seeds && /tmp/make_seeds fuzz/corpus
//
// The harness reads the last byte of an input as its choice of options;
// each archive is written as it is (choice 0) and, for a few, once more
// with a one-byte archive comment that picks another choice.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/implode_encoder.h"
#include "support/legacy_encoder.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

struct Seed {
    const char *name;
    std::string bytes;
};

const std::string TEXT =
    "An archive is untrusted input: every offset, size and name in it can lie.\r\n";

Member &descriptor_member(ZipBuilder &z, const std::string &name, const std::string &content)
{
    Member &m = z.add_deflated(name, content);
    m.flags(8);
    m.local.crc32 = m.local.compressed_size = m.local.uncompressed_size = 0;
    std::string d = std::string("PK\7\x08", 4);
    for (uint32_t v : {m.central.crc32, m.central.compressed_size, m.central.uncompressed_size})
        for (int i = 0; i < 4; ++i)
            d += (char)(v >> (8 * i));
    m.descriptor = d;
    return m;
}

Member &imploded_member(ZipBuilder &z, const std::string &name, uint16_t flags)
{
    std::string data;
    for (int i = 0; i < 6; ++i)
        data += TEXT;
    Imploded imp = implode(flags, find_matches(flags, data));
    Member &m = z.add_raw(name, 6, imp.data, (uint32_t)imp.output.size(), crc32_of(imp.output));
    m.flags(flags);
    return m;
}

std::vector<Seed> seeds()
{
    std::vector<Seed> s;
    auto add = [&](const char *name, const ZipBuilder &z) { s.push_back({name, z.build()}); };
    ZipBuilder z;

    z = {};
    z.add_stored("stored.txt", TEXT);
    add("stored", z);

    z = {};
    z.add_deflated("deflated.txt", TEXT + TEXT + TEXT, 9);
    z.add_deflated("fast.bin", std::string(3000, '\x01') + TEXT, 1);
    add("deflated", z);

    z = {};
    imploded_member(z, "lit8", 6);
    imploded_member(z, "lit4", 4);
    imploded_member(z, "nolit8", 2);
    imploded_member(z, "nolit4", 0);
    add("imploded", z);


    z = {};
    z.add_dir("dir/");
    z.add_dir("dir/sub/", 040700);
    z.add_stored("dir/sub/x.txt", "x");
    z.add_stored("dir/y.txt", "y").mode(0100600);
    add("directories", z);

    z = {};
    z.add_stored("target.txt", "t");
    z.add_symlink("link", "target.txt");
    z.add_symlink("dirlink", "dir");
    z.add_dir("dir/");
    add("links", z);

    z = {};
    z.add_symlink("out", "../..");
    z.add_stored("out/escaped", "no");
    z.add_stored("../up", "no");
    z.add_stored("/abs", "no");
    z.add_stored("a\\..\\..\\b", "no");
    add("hostile_names", z);

    z = {};
    descriptor_member(z, "streamed.txt", TEXT);
    descriptor_member(z, "second.txt", TEXT + "2");
    add("descriptor", z);

    z = {};
    z.prefix = std::string(300, '\x7f');
    z.add_stored("behind_a_program", TEXT);
    add("prefix", z);

    z = {};
    z.add_stored("commented", TEXT).central.comment = "an entry comment";
    z.end.comment = "an archive comment";
    add("comments", z);

    z = {};
    for (int i = 0; i < 70; ++i)
        z.add_stored("dir/f" + std::to_string(i) + ".txt", std::to_string(i));
    add("batches", z);

    z = {};
    z.add_stored("dos.txt", TEXT).made_by(20, 0).central.external_attributes = 1;
    z.add_stored("vms.txt", TEXT).made_by(20, 2).needed(20, 2);
    z.add_stored("mac", TEXT).made_by(20, 7);
    z.add_stored("text.txt", TEXT).central.internal_attributes = 1;
    add("hosts", z);

    z = {};
    z.add_stored("secret", TEXT).flags(1);
    z.add_stored("nine", TEXT).method(9);
    z.add_stored("newer", TEXT).needed(45);
    z.add_stored("ok", "ok");
    add("refused", z);

    z = {};
    z.add_stored("a", "");
    z.add_stored("b", "kernel");
    {
        std::string sound = z.build();
        uint32_t n = 30 + 1 + 6;  // b's local header, name and data
        z.members[0].local.compressed_size = z.members[0].central.compressed_size = n;
        z.members[0].local.uncompressed_size = z.members[0].central.uncompressed_size = n;
        z.members[0].crc(crc32_of(sound.substr(31, n)));
    }
    add("quoted_overlap", z);

    z = {};
    z.add_deflated("k", std::string(5000, 'k'));
    for (int i = 0; i < 3; ++i) {
        Member &m = z.add_deflated("k" + std::to_string(i), std::string(5000, 'k'));
        m.write_local = false;
        m.central.local_header_offset = 0;
    }
    add("full_overlap", z);

    z = {};
    z.add_deflated("short", std::string(4000, 's')).central.uncompressed_size = 100;
    z.add_stored("long", "0123456789").central.uncompressed_size = 3;
    add("lying_sizes", z);

    z = {};
    add("empty", z);

    z = {};
    z.add_stored("a", "a");
    z.end.total_entries = 3;
    z.end.disk_number = 1;
    z.end.central_dir_disk = 1;
    add("odd_end_record", z);

    // ZIP64 forms: members with their sizes and offsets in ZIP64 extra
    // fields, a ZIP64 end record and locator (also behind a program, and
    // with extensible data), a streamed member whose sizes only the central
    // directory's ZIP64 field holds.
    z = {};
    z.add_stored("stored64", TEXT).zip64 = true;
    z.add_deflated("deflated64", TEXT + TEXT).zip64 = true;
    z.zip64_end = Zip64EndFields{};
    add("zip64", z);

    z = {};
    z.prefix = std::string(200, '\x7f');
    z.add_deflated("behind", TEXT).zip64 = true;
    z.zip64_end = Zip64EndFields{};
    add("zip64_prefix", z);
    z.prefix.clear();
    z.zip64_end->extensible = "extensible";
    add("zip64_extensible", z);

    z = {};
    {
        Member &m = descriptor_member(z, "streamed64", TEXT);
        m.central.extra = zip64_extra({m.central.uncompressed_size, m.central.compressed_size});
        m.central.compressed_size = m.central.uncompressed_size = 0xFFFFFFFFu;
        m.needed(45);
    }
    z.add_stored("plain", "plain");
    add("zip64_streamed", z);

    // A few with a one-byte comment that picks another option string.
    std::vector<Seed> more;
    for (const Seed &seed : s) {
        std::string b = seed.bytes;
        if (b.size() < 22 || b.compare(b.size() - 22, 4, "PK\5\6") != 0)
            continue;
        b[b.size() - 2] = 1;  // comment length 1
        for (char pick : {'\1', '\2', '\3', '\4'})
            more.push_back({nullptr, b + pick});
    }
    for (size_t i = 0; i < more.size(); i += 7)  // a handful, not all
        s.push_back({nullptr, more[i].bytes});

    // Members of methods 1 to 5, after the choices so that those stay as
    // they were made before.
    z = {};
    {
        std::string data;
        for (int i = 0; i < 6; ++i)
            data += TEXT;
        z.add_raw("shrunk", 1, shrink(data).data, (uint32_t)data.size(), crc32_of(data));
        for (unsigned factor = 1; factor <= 4; factor++) {
            std::string name = "reduced" + std::to_string(factor);
            z.add_raw(name, uint16_t(factor + 1), reduce(factor, reduce_matches(factor, data)).data,
                      (uint32_t)data.size(), crc32_of(data));
        }
    }
    add("legacy", z);

    // Names and times as their makers wrote them (after the choices too): a name in code page 437,
    // a Unicode path field, the NTFS, extended and old Unix time fields, a
    // folder entry in backslashes and a deflated link.
    z = {};
    {
        std::string ntfs = std::string("\0\0\0\0\1\0\x18\0", 8) + std::string(24, '\x01');
        z.add_stored("r\x82sum\x82.txt", TEXT).made_by(20, 0).central.extra =
            extra_block(0x000a, ntfs) + extra_block(0x5455, std::string("\7\1\2\3\4", 5));
        Member &up = z.add_stored("AB.TXT", "ab").made_by(20, 11);
        std::string crc;
        for (int i = 0; i < 4; ++i)
            crc += (char)(crc32_of("AB.TXT") >> (8 * i));
        up.central.extra = up.local.extra = extra_block(0x7075, "\1" + crc + "\xce\xb1.txt");
        z.add_dir("d\\e\\").made_by(20, 0).local.extra =
            extra_block(0x5855, std::string("\1\2\3\4\5\6\7\x08", 8));
        z.add_raw("ln", 8, deflate_raw("r\x82sum\x82.txt"), 11, crc32_of("r\x82sum\x82.txt"))
            .mode(0120777);
    }
    add("names_and_times", z);
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string corpus = argc > 1 ? argv[1] : "fuzz/corpus";
    int n = 0;
    for (const char *target : {"fuzz_walk_list", "fuzz_walk_test", "fuzz_walk_extract"}) {
        std::string dir = corpus + "/" + target;
        mkdir(dir.c_str(), 0755);
        int variant = 0;
        for (const Seed &seed : seeds()) {
            std::string name = seed.name ? seed.name : "choice_" + std::to_string(variant++);
            write_file(dir + "/" + name + ".zip", seed.bytes);
            ++n;
        }
    }
    printf("%d seeds written\n", n);
    return 0;
}
