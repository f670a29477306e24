// descriptor.h -- where a member read from a stream ends: the data
// descriptor after data whose sizes follow it (general flag bit 3), the
// stored member read up to a descriptor that agrees with it, and a member
// cut off by the end of the stream.
//
// The walk over a stream (stream.cpp) fills stream_member before it unpacks
// a member; member unpacking (unpack.cpp) reads stored data through
// unstore_to_descriptor and calls stream_member_end after the decoder.
// Outside that walk stream_member.active is 0 and both do nothing.
#ifndef KT_EXTRACT_DESCRIPTOR_H
#define KT_EXTRACT_DESCRIPTOR_H

#include <cstdint>

constexpr uint32_t DESCRIPTOR_SIG = 0x08074b50;  // 'P','K',7,8 as a little-endian word

// The member being read from a stream.
struct StreamMember {
    int active;           // 1 while the stream walk unpacks this member
    int sizes_after;      // general flag bit 3: its sizes and CRC follow the data
    int zip64;            // its local header has a ZIP64 field: 8-byte sizes come first
    int64_t data_start;   // stream position of the first byte of its data
    int cut;              // 1: the stream ended inside the member (reported)
    uint64_t compressed;   // sizes its agreeing descriptor gave (sizes_after)
    uint64_t uncompressed;
};
extern StreamMember stream_member;

// "%s: the archive ends inside this member\n" with the member's name.
extern const char EndsInsideMsg[];

// Stored data whose sizes follow it: passes the bytes on to the output up to
// the first descriptor signature whose CRC and sizes (4- or 8-byte) agree
// with the bytes before it (a signature that does not agree is data), takes
// the descriptor and sets lrec.crc32 from it.  0; 51 the stream ended first
// (stream_member.cut is set, nothing is printed).
int unstore_to_descriptor(void);

// After the member's decoder ran (result: unpacking's result so far) and its
// output was closed: 0 when the walk may go on as unpacking would; 51 after
// EndsInsideMsg when the stream ended inside the member; 3 after a message
// when the data descriptor after compressed data agrees in no layout.  For
// compressed data whose sizes follow it the input is put back to the byte
// after the decoder's last one, the descriptor is read there and checked
// against the bytes consumed and produced, and lrec.crc32 is set from it.
int stream_member_end(int result);

#endif
