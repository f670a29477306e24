// headers.cpp -- readers of the three fixed records of the ZIP format: the
// end-of-central-directory record, the central file header and the local
// file header.  All fields are little-endian; nothing is validated here
// (admission judges versions, methods and flags; the driver the disks and
// offsets; the field readers the lengths).
//
// A record cut short by the end of the file is taken as read: readbuf
// delivered some bytes, and the missing fields read as zero.
#include "directory/headers.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "api/run_state.h"
#include "directory/fields.h"
#include "directory/member.h"
#include "io/input.h"
#include "io/messages.h"

// ---- header records ----
EndCentralRecord ecrec;  // the end record read last
CentralHeader crec;      // the central header read last
LocalHeader lrec;        // the local header read last

const char Zip64FieldMsg[] = "%s:  bad ZIP64 extra field (%s)\n";

// ---- the same at full width ----
EndCentralRecord64 ecrec64;        // the end records' values
CentralHeader64 crec64;            // crec's sizes and offset
uint64_t local_compressed_size;    // lrec's sizes
uint64_t local_uncompressed_size;

// ---- signatures: "P" after the reset, four bytes once the driver starts ----
char local_hdr_sig[5];    // 'P','K',3,4
char central_hdr_sig[5];  // 'P','K',1,2
char end_central_sig[5];  // 'P','K',5,6

// End record, as read (signature included).
constexpr unsigned E_DISK_NUMBER = 4;
constexpr unsigned E_CENTRAL_DIR_DISK = 6;
constexpr unsigned E_ENTRIES_ON_DISK = 8;
constexpr unsigned E_TOTAL_ENTRIES = 10;
constexpr unsigned E_CENTRAL_DIR_SIZE = 12;
constexpr unsigned E_CENTRAL_DIR_OFFSET = 16;
constexpr unsigned E_COMMENT_LENGTH = 20;
static_assert(E_COMMENT_LENGTH + 2 == ECREC_SIZE, "end record is 22 bytes");

// Central header, offsets after the signature.
constexpr unsigned C_VERSION_MADE_BY = 0;  // 2 bytes: version x10, host system
constexpr unsigned C_VERSION_NEEDED = 2;   // 2 bytes: version x10, host format
constexpr unsigned C_GENERAL_FLAGS = 4;
constexpr unsigned C_COMPRESSION_METHOD = 6;
constexpr unsigned C_LAST_MOD_TIME = 8;
constexpr unsigned C_LAST_MOD_DATE = 10;
constexpr unsigned C_CRC32 = 12;
constexpr unsigned C_COMPRESSED_SIZE = 16;
constexpr unsigned C_UNCOMPRESSED_SIZE = 20;
constexpr unsigned C_FILENAME_LENGTH = 24;
constexpr unsigned C_EXTRA_FIELD_LENGTH = 26;
constexpr unsigned C_FILE_COMMENT_LENGTH = 28;
constexpr unsigned C_DISK_NUMBER_START = 30;
constexpr unsigned C_INTERNAL_ATTRIBUTES = 32;
constexpr unsigned C_EXTERNAL_ATTRIBUTES = 34;
constexpr unsigned C_LOCAL_HEADER_OFFSET = 38;
static_assert(C_LOCAL_HEADER_OFFSET + 4 == CREC_SIZE, "central header is 42 bytes");

// Local header, offsets after the signature.
constexpr unsigned L_VERSION_NEEDED = 0;
constexpr unsigned L_GENERAL_FLAGS = 2;
constexpr unsigned L_COMPRESSION_METHOD = 4;
constexpr unsigned L_LAST_MOD_TIME = 6;
constexpr unsigned L_LAST_MOD_DATE = 8;
constexpr unsigned L_CRC32 = 10;
constexpr unsigned L_COMPRESSED_SIZE = 14;
constexpr unsigned L_UNCOMPRESSED_SIZE = 18;
constexpr unsigned L_FILENAME_LENGTH = 22;
constexpr unsigned L_EXTRA_FIELD_LENGTH = 24;
static_assert(L_EXTRA_FIELD_LENGTH + 2 == LREC_SIZE, "local header is 26 bytes");

void reset_signatures(void)
{
    strcpy(local_hdr_sig, "P");
    strcpy(central_hdr_sig, "P");
    strcpy(end_central_sig, "P");
}

// The signatures are kept incomplete ("P") until an archive is open, so that
// no copy of all four bytes sits in the library's data where a search of a
// file holding the library itself would find it.
void complete_signatures(void)
{
    static const char local_rest[] = {'K', 3, 4, 0};
    static const char central_rest[] = {'K', 1, 2, 0};
    static const char end_rest[] = {'K', 5, 6, 0};
    strcat(local_hdr_sig, local_rest);
    strcat(central_hdr_sig, central_rest);
    strcat(end_central_sig, end_rest);
}

// What a signed 32-bit field of the exported records holds of a value.
static int32_t cut32(uint64_t v)
{
    return v > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)v;
}

static uint16_t cut16(uint64_t v)
{
    return v > 0xFFFF ? 0xFFFF : (uint16_t)v;
}

uint64_t total_entries(void)
{
    return ecrec.total_entries == cut16(ecrec64.total_entries) ? ecrec64.total_entries
                                                               : ecrec.total_entries;
}

// A signed field that a caller set holds the format's unsigned 32-bit value.
static uint64_t full_or_field(uint64_t full, int32_t field)
{
    return field == cut32(full) ? full : (uint32_t)field;
}

uint64_t central_compressed_size(void)
{
    return full_or_field(crec64.compressed_size, crec.compressed_size);
}

uint64_t central_uncompressed_size(void)
{
    return full_or_field(crec64.uncompressed_size, crec.uncompressed_size);
}

uint64_t central_local_header_offset(void)
{
    return full_or_field(crec64.local_header_offset, crec.local_header_offset);
}

// Reads n bytes of a record into buf, zero-filled first.  False when
// nothing at all came.
static bool read_record(uint8_t *buf, unsigned n)
{
    memset(buf, 0, n);
    return readbuf(reinterpret_cast<char *>(buf), n) > 0;
}

// The archive comment is shown only at quietness 0, and without its heading
// line when only the comment is wanted (zflag).
int process_end_central_dir(void)
{
    uint8_t rec[ECREC_SIZE];  // the record as read, signature included
    if (!read_record(rec, ECREC_SIZE))
        return 51;
    ecrec.disk_number = makeword(rec + E_DISK_NUMBER);
    ecrec.central_dir_disk = makeword(rec + E_CENTRAL_DIR_DISK);
    ecrec.entries_on_disk = makeword(rec + E_ENTRIES_ON_DISK);
    ecrec.total_entries = makeword(rec + E_TOTAL_ENTRIES);
    ecrec.central_dir_size = (int32_t)makelong(rec + E_CENTRAL_DIR_SIZE);
    ecrec.central_dir_offset = (int32_t)makelong(rec + E_CENTRAL_DIR_OFFSET);
    ecrec.comment_length = makeword(rec + E_COMMENT_LENGTH);

    if (ecrec.comment_length == 0 || quietflg != 0)
        return 0;
    if (!zflag)
        say(MSG_OUT, KT_MSG_COMMENT, "[%s] comment:\n", zipfn);
    if (do_string(ecrec.comment_length, DS_DISPLAY) != 0) {
        say_flush(MSG_OUT);
        say(MSG_ERR, KT_MSG_WARNING, "\ncaution:  zipfile comment truncated\n");
        return 1;
    }
    return 0;
}

// Names of entries made on MS-DOS, VM/CMS and CP/M are stored in upper case
// by their archivers: they are lower-cased when read and matched without
// regard to case, unless the name read shows that its maker kept the case
// (the name reader clears fold_case then).
int process_cdir_file_hdr(void)
{
    uint8_t rec[CREC_SIZE];  // the header after its signature
    if (!read_record(rec, CREC_SIZE))
        return 51;
    crec.version_made_by[0] = rec[C_VERSION_MADE_BY];
    crec.version_made_by[1] = rec[C_VERSION_MADE_BY + 1];
    crec.version_needed[0] = rec[C_VERSION_NEEDED];
    crec.version_needed[1] = rec[C_VERSION_NEEDED + 1];
    crec.general_flags = makeword(rec + C_GENERAL_FLAGS);
    crec.compression_method = makeword(rec + C_COMPRESSION_METHOD);
    crec.last_mod_time = makeword(rec + C_LAST_MOD_TIME);
    crec.last_mod_date = makeword(rec + C_LAST_MOD_DATE);
    crec.crc32 = makelong(rec + C_CRC32);
    crec64.compressed_size = makelong(rec + C_COMPRESSED_SIZE);
    crec64.uncompressed_size = makelong(rec + C_UNCOMPRESSED_SIZE);
    crec.compressed_size = cut32(crec64.compressed_size);
    crec.uncompressed_size = cut32(crec64.uncompressed_size);
    crec.filename_length = makeword(rec + C_FILENAME_LENGTH);
    crec.extra_field_length = makeword(rec + C_EXTRA_FIELD_LENGTH);
    crec.file_comment_length = makeword(rec + C_FILE_COMMENT_LENGTH);
    crec.disk_number_start = makeword(rec + C_DISK_NUMBER_START);
    crec.internal_attributes = makeword(rec + C_INTERNAL_ATTRIBUTES);
    crec.external_attributes = makelong(rec + C_EXTERNAL_ATTRIBUTES);
    crec64.local_header_offset = makelong(rec + C_LOCAL_HEADER_OFFSET);
    crec.local_header_offset = cut32(crec64.local_header_offset);

    int host = crec.version_made_by[1];
    pInfo->host_system = host > 9 ? HOST_OTHER : host;
    pInfo->fold_case = pInfo->host_system == HOST_FAT || pInfo->host_system == HOST_VM_CMS ||
                       pInfo->host_system == HOST_CPM;
    return 0;
}

// With general flag bit 3 the archiver may leave the local CRC and sizes
// zero and write them after the data: the central directory's values stand
// in for them.  ucsize keeps the local header's value.
int process_local_file_hdr(void)
{
    uint8_t rec[LREC_SIZE];  // the header after its signature
    if (!read_record(rec, LREC_SIZE))
        return 51;
    lrec.version_needed[0] = rec[L_VERSION_NEEDED];
    lrec.version_needed[1] = rec[L_VERSION_NEEDED + 1];
    lrec.general_flags = makeword(rec + L_GENERAL_FLAGS);
    lrec.compression_method = makeword(rec + L_COMPRESSION_METHOD);
    lrec.last_mod_time = makeword(rec + L_LAST_MOD_TIME);
    lrec.last_mod_date = makeword(rec + L_LAST_MOD_DATE);
    lrec.crc32 = makelong(rec + L_CRC32);
    local_compressed_size = makelong(rec + L_COMPRESSED_SIZE);
    local_uncompressed_size = makelong(rec + L_UNCOMPRESSED_SIZE);
    lrec.filename_length = makeword(rec + L_FILENAME_LENGTH);
    lrec.extra_field_length = makeword(rec + L_EXTRA_FIELD_LENGTH);

    if (lrec.general_flags & FLAG_DESCRIPTOR) {
        lrec.crc32 = pInfo->expected_crc;
        local_compressed_size = pInfo->compressed_size ==
                                        (pInfo->compressed_size64 > UINT32_MAX
                                             ? UINT32_MAX
                                             : (uint32_t)pInfo->compressed_size64)
                                    ? pInfo->compressed_size64
                                    : pInfo->compressed_size;
    }
    lrec.compressed_size = cut32(local_compressed_size);
    lrec.uncompressed_size = cut32(local_uncompressed_size);
    set_member_sizes(local_compressed_size, local_uncompressed_size);
    return 0;
}

bool end_of_directory_sig(void)
{
    if (memcmp(sig, end_central_sig, 4) == 0)
        return true;
    return ecrec64.zip64 && memcmp(sig, end_central_sig, 2) == 0 && sig[2] == 6 && sig[3] == 6;
}

void take_classic_end_record(void)
{
    ecrec64.disk_number = ecrec.disk_number;
    ecrec64.central_dir_disk = ecrec.central_dir_disk;
    ecrec64.entries_on_disk = ecrec.entries_on_disk;
    ecrec64.total_entries = ecrec.total_entries;
    ecrec64.central_dir_size = (uint32_t)ecrec.central_dir_size;
    ecrec64.central_dir_offset = (uint32_t)ecrec.central_dir_offset;
    ecrec64.zip64 = 0;
    // The directory's size and offset are unsigned in the format: what the
    // record's signed fields hold of them is the cut value.
    ecrec.central_dir_size = cut32(ecrec64.central_dir_size);
    ecrec.central_dir_offset = cut32(ecrec64.central_dir_offset);
}

void take_zip64_end_record(const EndCentralRecord64 &values)
{
    ecrec64 = values;
    ecrec64.zip64 = 1;
    ecrec.disk_number = cut16(values.disk_number);
    ecrec.central_dir_disk = cut16(values.central_dir_disk);
    ecrec.entries_on_disk = cut16(values.entries_on_disk);
    ecrec.total_entries = cut16(values.total_entries);
    ecrec.central_dir_size = cut32(values.central_dir_size);
    ecrec.central_dir_offset = cut32(values.central_dir_offset);
}

int resolve_central_zip64(void)
{
    return resolve_central_zip64_from(extra_field, extra_field ? crec.extra_field_length : 0);
}

// The ZIP64_WANT_* bits of the central header's values that are all ones:
// those its ZIP64 extra field holds.
static unsigned central_zip64_wanted(void)
{
    unsigned wanted = 0;
    if (crec64.uncompressed_size == ZIP64_MARK32)
        wanted |= ZIP64_WANT_UNCOMPRESSED;
    if (crec64.compressed_size == ZIP64_MARK32)
        wanted |= ZIP64_WANT_COMPRESSED;
    if (crec64.local_header_offset == ZIP64_MARK32)
        wanted |= ZIP64_WANT_OFFSET;
    return wanted;
}

int resolve_central_zip64_from(const uint8_t *extra, unsigned length)
{
    unsigned wanted = central_zip64_wanted();  // the values in the extra field
    if (wanted == 0)
        return 0;
    Zip64Values v = {crec64.uncompressed_size, crec64.compressed_size,
                     crec64.local_header_offset};
    if (zip64_extra_values(extra, length, wanted, &v) != 0)
        return 1;
    crec64.uncompressed_size = v.uncompressed_size;
    crec64.compressed_size = v.compressed_size;
    crec64.local_header_offset = v.local_header_offset;
    crec.uncompressed_size = cut32(v.uncompressed_size);
    crec.compressed_size = cut32(v.compressed_size);
    crec.local_header_offset = cut32(v.local_header_offset);
    return 0;
}

bool central_needs_zip64(void)
{
    return central_zip64_wanted() != 0;
}

// A member whose sizes follow its data (general flag bit 3) takes them from
// the central directory: its local fields may be zero or all ones with a
// ZIP64 field of zeros, as streaming writers leave them.
int resolve_local_zip64(void)
{
    bool descriptor = lrec.general_flags & FLAG_DESCRIPTOR;
    unsigned wanted = 0;  // ZIP64_WANT_* bits of the values in the extra field
    if (local_uncompressed_size == ZIP64_MARK32)
        wanted |= ZIP64_WANT_UNCOMPRESSED;
    if (!descriptor && local_compressed_size == ZIP64_MARK32)
        wanted |= ZIP64_WANT_COMPRESSED;
    if (wanted == 0)
        return 0;
    Zip64Values v = {local_uncompressed_size, local_compressed_size, 0};
    if (descriptor) {
        // The field, when there is one, holds both sizes (zeros or not).
        v.uncompressed_size = pInfo->uncompressed_size;
    } else if (zip64_extra_values(extra_field, extra_field ? lrec.extra_field_length : 0,
                                  wanted, &v) != 0) {
        return 1;
    }
    local_uncompressed_size = v.uncompressed_size;
    local_compressed_size = v.compressed_size;
    lrec.compressed_size = cut32(local_compressed_size);
    lrec.uncompressed_size = cut32(local_uncompressed_size);
    set_member_sizes(local_compressed_size, local_uncompressed_size);
    return 0;
}
