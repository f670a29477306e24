// names.h -- the name an entry's maker meant: UTF-8 by the flag, the
// Unicode path field, code page 437 for the names of MS-DOS and Windows,
// and the lower-casing of names from systems that stored capitals.
#ifndef KT_DIRECTORY_NAMES_H
#define KT_DIRECTORY_NAMES_H

#include <cstddef>
#include <cstdint>

#include "directory/fields.h"

// Turns the name just read (filename, its bytes in raw_name) into the name
// its maker meant, in UTF-8 where it can be known:
//   - general flag bit 11 set: the bytes are UTF-8 already;
//   - else a Unicode path block (facts) made for these very bytes (its
//     CRC-32 is theirs) and holding valid UTF-8: that name;
//   - else, for an entry made on MS-DOS, OS/2 HPFS, NTFS or VFAT (`host` is
//     version_made_by[1] as stored), a name that is not valid UTF-8 is code
//     page 437 and is converted;
//   - else the bytes as they are.
// Then the name is lower-cased when the entry's fold_case says so and the
// archive's names allow it (note_name_case).  Works for a central header's
// name and for a local header's alone.  0; 1 the converted name is longer
// than filename holds: it is cut, as a name read too long is, after the
// same warning.
int settle_entry_name(unsigned general_flags, int host, const ExtraFacts &facts);

// The same for a member read from a stream, whose maker's host is not
// known: a name that is neither UTF-8 by the flag nor given by a Unicode
// path block, and is not valid UTF-8, is code page 437 whatever made it;
// a name is lower-cased only when pInfo's fold_case says so (a stream's
// never does).
int settle_stream_name(unsigned general_flags, const ExtraFacts &facts);

// Walks the central directory from the input position (left as it was)
// and notes whether any entry's name, of whatever host, holds a lower-case
// letter: the archive's maker then kept case, and no name of it is
// lower-cased.  The driver runs it before each walk; without it (and after
// forget_name_case) only a name's own letters decide.
void note_name_case(void);
void forget_name_case(void);

// Length of the well-formed UTF-8 sequence at s (n bytes there), or 0 for
// a malformed one (overlong forms, surrogates and code points beyond
// U+10FFFF are malformed).
size_t utf8_sequence_length(const uint8_t *s, size_t n);
// Whether the n bytes at s are well-formed UTF-8 without a zero byte.
bool valid_utf8(const uint8_t *s, size_t n);

#endif
