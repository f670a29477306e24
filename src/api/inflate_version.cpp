// inflate_version.cpp -- exports the decoder under inflate@KTUNZIP_INFLATE_5,
// a version that is not the default (exports.map tells why).  Built into the
// shared library only: the static archive's callers link inflate itself.
//
// The exported symbol is an alias of this forwarder, whose own name the
// version script keeps local; within the library every call reaches
// inflate directly.
#include "codec/inflate.h"

extern "C" KT_EXPORT int kt_inflate_versioned(void);

__asm__(".symver kt_inflate_versioned, inflate@KTUNZIP_INFLATE_5");

int kt_inflate_versioned(void)
{
    return inflate();
}
