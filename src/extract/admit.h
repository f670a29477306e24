// admit.h -- admission of an entry for extraction: the decision, and the
// member record (directory/member.h) filled for the admitted entry.
#ifndef KT_EXTRACT_ADMIT_H
#define KT_EXTRACT_ADMIT_H

#include <sys/types.h>

#include "directory/member.h"

// What admission makes of an entry, in the order it tests.
enum Admission { ADMIT, REFUSE_VERSION, ASK_VMS, REFUSE_METHOD, REFUSE_ENCRYPTED };

// The decision for the entry in crec from its central header alone, with
// no message and no question; vms_settled takes the VAX/VMS question as
// answered yes.
Admission admission_of_entry(bool vms_settled);

// Decides whether the entry in crec (name in filename) can be extracted and
// fills *pInfo.  0 admitted; 1 refused (message printed or user declined).
int collect_member_info(void);

// The process's file-creation mask, read without changing it (once per
// call of an entry point; 0 where the system does not show it).
mode_t creation_mask(void);
// Forgets the creation mask read in the last call (Kt_Init_extract).
void admit_reset(void);

#endif
