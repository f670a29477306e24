// zipbuilder.cpp -- the in-memory archive builder of the tests.
#include "support/zipbuilder.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kt_test {

// Builds ZIP archives in memory, with every header field open to change, so that tests can make
// sound and damaged ones alike. The add functions collect members, each with separate local and
// central fields that the setters fill alike where both headers have the field. build() then
// writes the local headers with their data, the central directory, the optional ZIP64 records and
// the end record. Lengths, counts and offsets are computed there unless the test has set a value,
// which is then written as it stands. Nothing is checked for consistency.
uint16_t dos_date(int year, int month, int day) {
    // Seven bits of years since 1980, four of month, five of day: 15 March 2020 is 40 << 9 | 3 <<
    // 5 | 15 = 0x506F. The ranges are the caller's to keep.
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t dos_time(int hour, int minute, int second) {
    // Seconds are stored in steps of two, so an odd one is rounded down: 13:45:31 gives 0x6DAF,
    // which reads back as 13:45:30.
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

std::string deflate_raw(const std::string &data, int level, int strategy, int window_bits) {
    z_stream zs{};
    // zlib refuses raw window bits of 8; 9 is the smallest a raw stream takes.
    if (deflateInit2(&zs, level, Z_DEFLATED, -window_bits, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The bound depends on the stream's settings, so it is asked for after the init. With that
    // much room a single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    if (rc != Z_STREAM_END) {
        // z_stream has no destructor, so its memory is released before the throw.
        deflateEnd(&zs);
        throw std::runtime_error("deflate did not finish");
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

uint32_t crc32_of(const std::string &data) {
    return static_cast<uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
}

std::string pseudo_random(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // A linear congruential step modulo 2^32, so a seed gives the same bytes on every run. The
        // top byte is used because the low bits of such a generator repeat quickly. Seed 0 becomes
        // 0x3C6EF35F, so the first byte is 0x3C.
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

// Sets both headers and returns the member for chaining. For headers that disagree, change local
// or central directly afterwards.
Member &Member::method(uint16_t m) {
    local.compression_method = central.compression_method = m;
    return *this;
}
Member &Member::flags(uint16_t f) {
    local.general_flags = central.general_flags = f;
    return *this;
}
Member &Member::time(uint16_t date, uint16_t t) {
    local.last_mod_date = central.last_mod_date = date;
    local.last_mod_time = central.last_mod_time = t;
    return *this;
}
Member &Member::crc(uint32_t c) {
    local.crc32 = central.crc32 = c;
    return *this;
}
// Central only, since a local header has no attributes. The mode takes the upper 16 bits and the
// lower 16 are kept: 0100644 gives 0x81A4 in the upper half.
Member &Member::mode(uint32_t unix_mode) {
    central.external_attributes = (unix_mode << 16) | (central.external_attributes & 0xFFFF);
    return *this;
}
Member &Member::made_by(uint8_t version, uint8_t host) {
    central.version_made_by[0] = version;
    central.version_made_by[1] = host;
    return *this;
}
Member &Member::needed(uint8_t version, uint8_t host) {
    local.version_needed[0] = central.version_needed[0] = version;
    local.version_needed[1] = central.version_needed[1] = host;
    return *this;
}

// The size and CRC are taken as given, so they may contradict the data; only the compressed size
// is derived from it. The reference returned is to the stored member, so setters chained on it
// change what build() writes.
Member &ZipBuilder::add_raw(const std::string &name, uint16_t method,
                            const std::string &compressed, uint32_t uncompressed_size,
                            uint32_t crc) {
    Member m;
    m.local.name = m.central.name = name;
    m.method(method).crc(crc);
    m.local.compressed_size = m.central.compressed_size = static_cast<uint32_t>(compressed.size());
    m.local.uncompressed_size = m.central.uncompressed_size = uncompressed_size;
    m.data = compressed;
    members.push_back(m);
    return members.back();
}

Member &ZipBuilder::add_stored(const std::string &name, const std::string &content) {
    return add_raw(name, 0, content, static_cast<uint32_t>(content.size()), crc32_of(content));
}

// The CRC and the uncompressed size are those of content, not of the deflated bytes.
Member &ZipBuilder::add_deflated(const std::string &name, const std::string &content, int level) {
    return add_raw(name, 8, deflate_raw(content, level), static_cast<uint32_t>(content.size()),
                   crc32_of(content));
}

Member &ZipBuilder::add_dir(const std::string &name, uint32_t unix_mode) {
    std::string n = name;
    // A trailing slash is what marks a directory by name in an archive; an empty name becomes "/".
    if (n.empty() || n.back() != '/') n += '/';
    Member &m = add_stored(n, "");
    m.mode(unix_mode);
    // With mode 040755 the attributes end as 0x41ED0010.
    m.central.external_attributes |= 0x10;  // MS-DOS directory attribute
    return m;
}

Member &ZipBuilder::add_symlink(const std::string &name, const std::string &target) {
    // The link's target is the member's content; the type bits in 0120777 make it a link.
    return add_stored(name, target).mode(0120777);
}

// Least significant byte first, higher bytes dropped: le(0x12345, 2) gives 45 23. At most 8 bytes,
// as a shift by 64 is undefined.
std::string le(uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
}

namespace {

void put16(std::string &s, uint32_t v) { s += le(v, 2); }
void put32(std::string &s, uint32_t v) { s += le(v, 4); }
void put64(std::string &s, uint64_t v) { s += le(v, 8); }

}  // namespace

std::string extra_block(uint16_t id, const std::string &data) {
    std::string b;
    put16(b, id);
    // Counts the data alone, without the four bytes of id and length.
    put16(b, static_cast<uint32_t>(data.size()));
    return b + data;
}

// The order of the values is the caller's to keep, as the block holds no labels. Two values make 4
// + 16 = 20 bytes, three make 28.
std::string zip64_extra(std::initializer_list<uint64_t> values) {
    std::string data;
    for (uint64_t v : values) put64(data, v);
    return extra_block(1, data);
}

std::string ZipBuilder::build() const {
    std::string archive;  // offsets count from here; the prefix goes in front at the end
    std::vector<uint32_t> offsets;
    for (const Member &m : members) {
        // Recorded even for a member whose local part is left out, so that offsets[i] always
        // belongs to members[i].
        offsets.push_back(static_cast<uint32_t>(archive.size()));
        if (!m.write_local) continue;
        // A copy, so that the ZIP64 changes below leave the member as it was and build() can be
        // called again.
        LocalFields l = m.local;
        if (m.zip64) {
            // The real sizes must go into the extra block before the next line replaces them with
            // the marks that send a reader there. The block is added to l.extra, so the default
            // extra length counts it.
            l.extra = zip64_extra({l.uncompressed_size, l.compressed_size}) + l.extra;
            l.compressed_size = l.uncompressed_size = 0xFFFFFFFFu;
        }
        put32(archive, l.signature);
        archive += static_cast<char>(l.version_needed[0]);
        archive += static_cast<char>(l.version_needed[1]);
        put16(archive, l.general_flags);
        put16(archive, l.compression_method);
        put16(archive, l.last_mod_time);
        put16(archive, l.last_mod_date);
        put32(archive, l.crc32);
        put32(archive, l.compressed_size);
        put32(archive, l.uncompressed_size);
        // A length set by the test changes this field only; the whole name still follows.
        put16(archive, l.filename_length.value_or(static_cast<uint16_t>(l.name.size())));
        put16(archive, l.extra_field_length.value_or(static_cast<uint16_t>(l.extra.size())));
        archive += l.name;
        archive += l.extra;
        archive += m.data;
        archive += m.descriptor;
    }
    archive += before_central;

    // Taken after before_central, so those bytes lie outside the directory and its offset allows
    // for them.
    uint32_t cd_offset = static_cast<uint32_t>(archive.size());
    uint32_t written = 0;  // central headers written
    for (size_t i = 0; i < members.size(); i++) {
        const Member &m = members[i];
        if (!m.write_central) continue;
        CentralFields c = m.central;
        if (m.zip64) {
            // The offset joins the sizes here, and an offset set by the test goes into the block,
            // since the 32-bit field then holds the mark.
            c.extra = zip64_extra({c.uncompressed_size, c.compressed_size,
                                   c.local_header_offset.value_or(offsets[i])}) +
                      c.extra;
            c.compressed_size = c.uncompressed_size = 0xFFFFFFFFu;
            c.local_header_offset = 0xFFFFFFFFu;
        }
        put32(archive, c.signature);
        archive += static_cast<char>(c.version_made_by[0]);
        archive += static_cast<char>(c.version_made_by[1]);
        archive += static_cast<char>(c.version_needed[0]);
        archive += static_cast<char>(c.version_needed[1]);
        put16(archive, c.general_flags);
        put16(archive, c.compression_method);
        put16(archive, c.last_mod_time);
        put16(archive, c.last_mod_date);
        put32(archive, c.crc32);
        put32(archive, c.compressed_size);
        put32(archive, c.uncompressed_size);
        put16(archive, c.filename_length.value_or(static_cast<uint16_t>(c.name.size())));
        put16(archive, c.extra_field_length.value_or(static_cast<uint16_t>(c.extra.size())));
        put16(archive, c.file_comment_length.value_or(static_cast<uint16_t>(c.comment.size())));
        put16(archive, c.disk_number_start);
        put16(archive, c.internal_attributes);
        put32(archive, c.external_attributes);
        put32(archive, c.local_header_offset.value_or(offsets[i]));
        archive += c.name;
        archive += c.extra;
        archive += c.comment;
        written++;
    }
    // Measured before the ZIP64 records are appended, so it covers the central headers alone.
    uint32_t cd_size = static_cast<uint32_t>(archive.size()) - cd_offset;

    uint16_t count16 = static_cast<uint16_t>(written);  // the end record's defaults
    uint32_t size32 = cd_size, offset32 = cd_offset;
    if (zip64_end) {
        const Zip64EndFields &z = *zip64_end;
        // Taken before the record's first byte is written, for the locator to point back to.
        uint64_t record_offset = archive.size();
        put32(archive, z.signature);
        // 44 is the fixed part after this field: 2 + 2 + 4 + 4 + 4 * 8. The signature and the size
        // field itself are not counted, so 10 extensible bytes give 54.
        put64(archive, z.record_size.value_or(44 + z.extensible.size()));
        put16(archive, z.version_made_by);
        put16(archive, z.version_needed);
        put32(archive, z.disk_number);
        put32(archive, z.central_dir_disk);
        put64(archive, z.entries_on_disk.value_or(written));
        put64(archive, z.total_entries.value_or(written));
        put64(archive, z.central_dir_size.value_or(cd_size));
        put64(archive, z.central_dir_offset.value_or(cd_offset));
        archive += z.extensible;
        put32(archive, z.locator_signature);
        put32(archive, z.locator_disk);
        put64(archive, z.record_offset.value_or(record_offset));
        put32(archive, z.total_disks);
        // Marks that send a reader to the ZIP64 record. They replace only the defaults: a value
        // set in end is still written below.
        count16 = 0xFFFF;
        size32 = offset32 = 0xFFFFFFFFu;
    }

    put32(archive, end.signature);
    put16(archive, end.disk_number);
    put16(archive, end.central_dir_disk);
    put16(archive, end.entries_on_disk.value_or(count16));
    put16(archive, end.total_entries.value_or(count16));
    put32(archive, end.central_dir_size.value_or(size32));
    put32(archive, end.central_dir_offset.value_or(offset32));
    put16(archive, end.comment_length.value_or(static_cast<uint16_t>(end.comment.size())));
    archive += end.comment;
    // Lies after the comment and is not counted in its length.
    archive += suffix;
    // Offsets do not include the prefix: behind 100 bytes of it, a member recorded at 0 starts at
    // file byte 100.
    return prefix + archive;
}

void ZipBuilder::write(const std::string &path) const { write_file(path, build()); }

// Replaces an existing file. The stream closes on return, so the bytes can then be read back by
// name.
void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened reads the same as an empty one.
    if (!f) return "";
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace kt_test
