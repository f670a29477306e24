// headers.cpp -- readers of the three fixed records of the ZIP format: the
// end-of-central-directory record, the central file header and the local
// file header.  All fields are little-endian; nothing is validated here
// (admission judges versions, methods and flags; the driver the disks and
// offsets; the field readers the lengths).
//
// A record cut short by the end of the file is taken as read: readbuf
// delivered some bytes, and the missing fields read as zero.
#include "directory/headers.h"

#include <cstdio>
#include <cstring>

#include "api/run_state.h"
#include "directory/fields.h"
#include "directory/member.h"
#include "io/input.h"

// ---- header records ----
EndCentralRecord ecrec;  // the end record read last
CentralHeader crec;      // the central header read last
LocalHeader lrec;        // the local header read last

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

uint16_t makeword(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t makelong(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
           ((uint32_t)p[3] << 24);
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
        printf("[%s] comment:\n", zipfn);
    if (do_string(ecrec.comment_length, DS_DISPLAY) != 0) {
        fflush(stdout);
        fprintf(stderr, "\ncaution:  zipfile comment truncated\n");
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
    crec.compressed_size = (int32_t)makelong(rec + C_COMPRESSED_SIZE);
    crec.uncompressed_size = (int32_t)makelong(rec + C_UNCOMPRESSED_SIZE);
    crec.filename_length = makeword(rec + C_FILENAME_LENGTH);
    crec.extra_field_length = makeword(rec + C_EXTRA_FIELD_LENGTH);
    crec.file_comment_length = makeword(rec + C_FILE_COMMENT_LENGTH);
    crec.disk_number_start = makeword(rec + C_DISK_NUMBER_START);
    crec.internal_attributes = makeword(rec + C_INTERNAL_ATTRIBUTES);
    crec.external_attributes = makelong(rec + C_EXTERNAL_ATTRIBUTES);
    crec.local_header_offset = (int32_t)makelong(rec + C_LOCAL_HEADER_OFFSET);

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
    lrec.compressed_size = (int32_t)makelong(rec + L_COMPRESSED_SIZE);
    lrec.uncompressed_size = (int32_t)makelong(rec + L_UNCOMPRESSED_SIZE);
    lrec.filename_length = makeword(rec + L_FILENAME_LENGTH);
    lrec.extra_field_length = makeword(rec + L_EXTRA_FIELD_LENGTH);

    csize = lrec.compressed_size;
    ucsize = lrec.uncompressed_size;
    if (lrec.general_flags & FLAG_DESCRIPTOR) {
        lrec.crc32 = pInfo->expected_crc;
        lrec.compressed_size = (int32_t)pInfo->compressed_size;
        csize = lrec.compressed_size;
    }
    return 0;
}
