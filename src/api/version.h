// version.h -- the build-stamp record (GetVersionInfo and FreeVersionInfo,
// declared in ktunzip.h).
#ifndef KT_API_VERSION_H
#define KT_API_VERSION_H

#include <cstddef>
#include "ktunzip.h"

// Fixes the record's byte layout at compile time, so a changed field or added padding stops the
// build instead of shifting what callers read.
static_assert(sizeof(VersionRecord) == 51, "VersionRecord is 51 bytes");
static_assert(offsetof(VersionRecord, build_time) == 0, "build_time at 0");
static_assert(offsetof(VersionRecord, build_date) == 20, "build_date at 20");
static_assert(offsetof(VersionRecord, version_code) == 40, "version_code at 40");
static_assert(offsetof(VersionRecord, version_letter) == 45, "version_letter at 45");
// The last slot has 51 - 46 = 5 bytes: four characters and the terminator at most.
static_assert(offsetof(VersionRecord, build_number) == 46, "build_number at 46");

#endif
