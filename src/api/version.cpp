// version.cpp -- the build-stamp record returned by GetVersionInfo.
//
// The time, date and build number come from build_stamp.h, which the build
// writes (cmake/BuildStamp.cmake); the release "569a" is fixed, since
// callers compare it.
#include "api/version.h"

#include <cstring>
#include <new>
#include "build_stamp.h"

static constexpr char VERSION_CODE[] = "569";  // release digits
static constexpr char VERSION_LETTER = 'a';    // release letter

// Each text must leave room for its terminator in its slot.
static_assert(sizeof(KTUNZIP_BUILD_TIME) <= sizeof(VersionRecord::build_time), "time fits");
static_assert(sizeof(KTUNZIP_BUILD_DATE) <= sizeof(VersionRecord::build_date), "date fits");
static_assert(sizeof(VERSION_CODE) <= sizeof(VersionRecord::version_code), "code fits");
static_assert(sizeof(KTUNZIP_BUILD_NUMBER) <= sizeof(VersionRecord::build_number),
              "build number fits");

// A new record, allocated with the single-object operator new as 51 bytes.
// The bytes behind each terminator are zero: a caller that copies a whole
// slot copies nothing of the heap.
VersionRecord *GetVersionInfo(void)
{
    VersionRecord *record = static_cast<VersionRecord *>(::operator new(sizeof(VersionRecord)));
    memset(record, 0, sizeof *record);
    memcpy(record->version_code, VERSION_CODE, sizeof VERSION_CODE);
    memcpy(record->build_date, KTUNZIP_BUILD_DATE, sizeof KTUNZIP_BUILD_DATE);
    memcpy(record->build_time, KTUNZIP_BUILD_TIME, sizeof KTUNZIP_BUILD_TIME);
    record->version_letter = VERSION_LETTER;
    memcpy(record->build_number, KTUNZIP_BUILD_NUMBER, sizeof KTUNZIP_BUILD_NUMBER);
    return record;
}

// The single-object operator delete, the match of GetVersionInfo's
// operator new, which a C caller cannot name.
void FreeVersionInfo(VersionRecord *record)
{
    ::operator delete(record);
}
