// member.h -- the member record: what the second pass of the extraction and
// member unpacking need to know of an entry from the central directory,
// filled by the central-header reader and by admission.
//
// A leaf: it includes only the public header, so that the header readers,
// the field readers, enumeration, matching and the output sink can see the
// current entry's record without depending on admission.
#ifndef KT_DIRECTORY_MEMBER_H
#define KT_DIRECTORY_MEMBER_H

#include <cstdint>
#include "ktunzip.h"

constexpr int BATCH = 64;  // entries admitted per batch of the extraction driver

extern "C" {

typedef struct MemberInfo {
    int file_mode;             // permission and file-type bits for the entry's file
    uint32_t dos_attributes;   // MS-DOS attributes (not used further)
    int host_system;           // 0 to 10: host of the archiver that made the entry
    int header_offset;         // local header's offset from the archive's start,
                               // at most INT_MAX (header_offset64 holds it whole)
    uint32_t compressed_size;  // compressed size from the central directory, at
                               // most UINT32_MAX (compressed_size64 holds it whole)
    uint32_t expected_crc;     // CRC-32 from the central directory
    unsigned encrypted : 1;       // general flag bit 0
    unsigned has_descriptor : 1;  // general flag bit 3: sizes and CRC follow the data
    unsigned text_file : 1;       // internal attribute bit 0
    unsigned fold_case : 1;       // name lower-cased when read, matched without case
    uint64_t uncompressed_size;   // uncompressed size from the central directory:
                                  // the bound on what the member may produce
    int64_t header_offset64;      // header_offset at full width (ZIP64 too)
    uint64_t compressed_size64;   // compressed_size at full width (ZIP64 too)
} MemberInfo;

KT_EXPORT extern MemberInfo info[BATCH];  // where pInfo points after the reset
KT_EXPORT extern MemberInfo *pInfo;       // the current entry's record; the walks point
                                          // it at records of their own while they run

}  // extern "C"

#endif
