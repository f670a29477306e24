// outcome.h -- the record of what became of each member of an extraction
// or test pass (member_outcome, declared in ktunzip_internals.h), filled as
// the walk settles the entry and handed to pOutcomeCallBack at its end.
#ifndef KT_EXTRACT_OUTCOME_H
#define KT_EXTRACT_OUTCOME_H

#include "ktunzip_internals.h"

extern "C" {
KT_EXPORT extern MemberOutcome member_outcome;
KT_EXPORT extern KtUnzipOutcomeCallBack pOutcomeCallBack;
}

// Clears the record for the entry at central_index, whose name is in
// filename.
void outcome_start(uint64_t central_index, unsigned method);
// The entry is refused before its data (KT_SKIP_*), or kept (state
// KT_MEMBER_KEPT, reason 0).
void outcome_refuse(int state, int reason);
// The entry is settled with the result: the state, when none was set, is
// KT_MEMBER_DONE for results 0 and 1 (KT_MEMBER_FOLDER for a folder entry)
// and KT_MEMBER_FAILED above; then the callback runs.
void outcome_settle(int result);
// Back to no record (the reset); the callback stays.
void outcome_reset(void);

#endif
