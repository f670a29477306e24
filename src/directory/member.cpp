// member.cpp -- the member record's definitions (see member.h).
#include "directory/member.h"

MemberInfo info[BATCH];    // where pInfo points after the run-state reset
MemberInfo *pInfo = info;  // the current entry's record
