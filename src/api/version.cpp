// version.cpp -- the build-stamp record.
#include "api/version.h"
#include <new>

extern "C" KT_EXPORT VersionRecord *GetVersionInfo(void)
{
    return new VersionRecord();
}
