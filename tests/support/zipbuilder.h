// zipbuilder.h -- builds ZIP archives in memory for the tests.
//
// Every field of every record can be set, so a damaged archive is one line:
//
//   ZipBuilder z;
//   z.add_stored("a.txt", "hello");
//   z.add_deflated("b.txt", text).central.crc32 ^= 1;   // wrong CRC
//   z.end.total_entries = 5;                             // lie about the count
//   std::string bytes = z.build();
//
// add_*() fill in the fields a sound archive has (sizes, CRC, lengths);
// fields left as std::nullopt are computed by build() (lengths, offsets,
// counts).  Deflated data comes from zlib.
#ifndef KT_TEST_ZIPBUILDER_H
#define KT_TEST_ZIPBUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kt_test {

constexpr uint32_t LOCAL_SIG = 0x04034b50;    // "PK\3\4"
constexpr uint32_t CENTRAL_SIG = 0x02014b50;  // "PK\1\2"
constexpr uint32_t END_SIG = 0x06054b50;      // "PK\5\6"
constexpr uint32_t ZIP64_END_SIG = 0x06064b50;      // "PK\6\6"
constexpr uint32_t ZIP64_LOCATOR_SIG = 0x07064b50;  // "PK\6\7"

// MS-DOS date and time words.
uint16_t dos_date(int year, int month, int day);
uint16_t dos_time(int hour, int minute, int second);

// Raw deflate (no zlib header) of data with zlib: level 0-9, strategy
// Z_DEFAULT_STRATEGY etc., window bits 9 to 15.
std::string deflate_raw(const std::string &data, int level = 6, int strategy = 0,
                        int window_bits = 15);
uint32_t crc32_of(const std::string &data);
// v as `bytes` bytes, the least significant first (the format's order).
std::string le(uint64_t v, int bytes);
// n bytes from a generator seeded with seed (the top byte of a linear
// congruential one): as incompressible as packed data, the same bytes for
// the same seed.
std::string pseudo_random(size_t n, uint32_t seed);

// An extra-field block: header id, data size, data.
std::string extra_block(uint16_t id, const std::string &data);
// A ZIP64 extra field (id 1) holding the given 8-byte values in order.
std::string zip64_extra(std::initializer_list<uint64_t> values);

struct LocalFields {
    uint32_t signature = LOCAL_SIG;
    uint8_t version_needed[2] = {20, 0};
    uint16_t general_flags = 0;
    uint16_t compression_method = 0;
    uint16_t last_mod_time = 0;
    uint16_t last_mod_date = 0x21;   // 1980-01-01
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    std::optional<uint16_t> filename_length;     // default: name.size()
    std::optional<uint16_t> extra_field_length;  // default: extra.size()
    std::string name;
    std::string extra;
};

struct CentralFields {
    uint32_t signature = CENTRAL_SIG;
    uint8_t version_made_by[2] = {20, 3};  // 2.0, Unix
    uint8_t version_needed[2] = {20, 0};
    uint16_t general_flags = 0;
    uint16_t compression_method = 0;
    uint16_t last_mod_time = 0;
    uint16_t last_mod_date = 0x21;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    std::optional<uint16_t> filename_length;
    std::optional<uint16_t> extra_field_length;
    std::optional<uint16_t> file_comment_length;
    uint16_t disk_number_start = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0100644u << 16;  // regular file, rw-r--r--
    std::optional<uint32_t> local_header_offset;   // default: where the local header lands
    std::string name;
    std::string extra;
    std::string comment;
};

struct Member {
    LocalFields local;
    CentralFields central;
    std::string data;        // the bytes stored after the local header (compressed)
    std::string descriptor;  // bytes written after the data (a data descriptor)
    bool write_local = true;    // false: no local header and data for this member
    bool write_central = true;  // false: no central header for this member
    // ZIP64 form, as writers that force it make it: both headers' sizes and
    // the central offset are all ones and their values (the fields' values,
    // the real offset) go into a ZIP64 extra field put before `extra`.
    bool zip64 = false;

    // Sets the same value in both headers.
    Member &method(uint16_t m);
    Member &flags(uint16_t f);
    Member &time(uint16_t date, uint16_t time);
    Member &crc(uint32_t c);
    Member &mode(uint32_t unix_mode);            // external attributes' high 16 bits
    Member &made_by(uint8_t version, uint8_t host);
    Member &needed(uint8_t version, uint8_t host = 0);
};

struct EndFields {
    uint32_t signature = END_SIG;
    uint16_t disk_number = 0;
    uint16_t central_dir_disk = 0;
    std::optional<uint16_t> entries_on_disk;     // default: central entries written
    std::optional<uint16_t> total_entries;       // default: central entries written
    std::optional<uint32_t> central_dir_size;    // default: bytes of central directory
    std::optional<uint32_t> central_dir_offset;  // default: its offset (prefix excluded)
    std::optional<uint16_t> comment_length;      // default: comment.size()
    std::string comment;
};

// The ZIP64 end record and its locator, written between the central
// directory and the end record.
struct Zip64EndFields {
    uint32_t signature = ZIP64_END_SIG;
    std::optional<uint64_t> record_size;  // default: 44 + extensible.size()
    uint16_t version_made_by = 45;
    uint16_t version_needed = 45;
    uint32_t disk_number = 0;
    uint32_t central_dir_disk = 0;
    std::optional<uint64_t> entries_on_disk;     // default: central entries written
    std::optional<uint64_t> total_entries;       // default: central entries written
    std::optional<uint64_t> central_dir_size;    // default: bytes of central directory
    std::optional<uint64_t> central_dir_offset;  // default: its offset (prefix excluded)
    std::string extensible;                      // extensible data after the fields
    uint32_t locator_signature = ZIP64_LOCATOR_SIG;
    uint32_t locator_disk = 0;                   // disk of the ZIP64 end record
    std::optional<uint64_t> record_offset;       // default: the record's offset
    uint32_t total_disks = 1;
};

struct ZipBuilder {
    std::string prefix;   // bytes in front of the archive (offsets do not count them)
    std::vector<Member> members;
    std::string before_central;  // bytes between the last member and the central directory
    EndFields end;
    // With a ZIP64 end record: the end record's counts, size and offset
    // then default to all ones.
    std::optional<Zip64EndFields> zip64_end;
    std::string suffix;   // bytes after the end record and its comment

    // A member with content stored as is (method 0).
    Member &add_stored(const std::string &name, const std::string &content);
    // A member deflated with zlib (method 8).
    Member &add_deflated(const std::string &name, const std::string &content, int level = 6);
    // A member with given compressed bytes, method, uncompressed size and CRC.
    Member &add_raw(const std::string &name, uint16_t method, const std::string &compressed,
                    uint32_t uncompressed_size, uint32_t crc);
    // A directory entry ("name/" with a directory mode).
    Member &add_dir(const std::string &name, uint32_t unix_mode = 040755);
    // A Unix symbolic link stored with its target as data.
    Member &add_symlink(const std::string &name, const std::string &target);

    std::string build() const;
    // Builds and writes the archive to path.
    void write(const std::string &path) const;
};

// Writes bytes to path (binary), replacing it.
void write_file(const std::string &path, const std::string &bytes);
// Reads the whole file at path; empty when it cannot be read.
std::string read_file(const std::string &path);

}  // namespace kt_test

#endif
