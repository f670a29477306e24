// admit.h -- admission of an entry for extraction: the decision, and the
// member record (directory/member.h) filled for the admitted entry.
#ifndef KT_EXTRACT_ADMIT_H
#define KT_EXTRACT_ADMIT_H

#include "directory/member.h"

// Decides whether the entry in crec (name in filename) can be extracted and
// fills *pInfo.  0 admitted; 1 refused (message printed or user declined).
int collect_member_info(void);

#endif
