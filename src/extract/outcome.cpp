// outcome.cpp -- what became of each member, recorded for a front end that
// reports it (the ktunzip command counts and names members from it, and
// removes the file of one that failed), so that nobody learns a result by
// reading the texts the library prints.
#include "extract/outcome.h"

#include <cstddef>
#include <cstring>

#include "api/run_state.h"

MemberOutcome member_outcome;             // the entry settled last, or being settled
KtUnzipOutcomeCallBack pOutcomeCallBack;  // told of each settled entry, or NULL

// The layout is part of the interface: fields are only ever added in the
// room reserved.
static_assert(offsetof(MemberOutcome, reserved) == 28 && sizeof member_outcome.reserved == 24,
              "MemberOutcome's layout");


void outcome_start(uint64_t central_index, unsigned method)
{
    member_outcome = MemberOutcome();
    member_outcome.name = filename;
    member_outcome.central_index = central_index;
    member_outcome.method = static_cast<uint16_t>(method);
    member_outcome.to_stdout = cflag ? 1 : 0;
}

void outcome_refuse(int state, int reason)
{
    member_outcome.state = static_cast<uint8_t>(state);
    member_outcome.skip_reason = static_cast<uint8_t>(reason);
}

void outcome_settle(int result)
{
    if (member_outcome.result < result)
        member_outcome.result = result;
    if (member_outcome.state == KT_MEMBER_PENDING) {
        size_t n = strlen(filename);
        bool folder = n > 0 && filename[n - 1] == '/';
        if (result > 1)
            member_outcome.state = KT_MEMBER_FAILED;
        else
            member_outcome.state = folder ? KT_MEMBER_FOLDER : KT_MEMBER_DONE;
    }
    if (pOutcomeCallBack)
        pOutcomeCallBack(&member_outcome);
}

void outcome_reset(void)
{
    member_outcome = MemberOutcome();
}
