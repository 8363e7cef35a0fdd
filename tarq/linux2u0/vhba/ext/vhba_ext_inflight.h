// Requests this build took from the base module and has not ended yet. After an upgrade's switch
// of the I/O no new one reaches the old build, and it lets go of its paths only once none is
// left: a request still inside it that then needed a path (a retry, a resend after a busy answer)
// would find none and end with an I/O error on a healthy SAN.
#ifndef VHBA_EXT_INFLIGHT_H
#define VHBA_EXT_INFLIGHT_H

#include <cstdint>

#include "vhba_ext.h"

// The dispatch counts the request before it sends it; it marks the request's context so that
// its end counts it back once.
void VHBA_EXT_InFlightTake(VHBA_EXT_REQUEST_CTX_T *pstCtx);
// The dispatch handed the request back to the base module (requeued or ended there): counted back.
void VHBA_EXT_InFlightHandBack(VHBA_EXT_REQUEST_CTX_T *pstCtx);
// The request ends here: returns whether it was counted (its context then loses its mark), so
// that the caller counts it back with VHBA_EXT_InFlightEnded once it has ended it.
bool VHBA_EXT_InFlightEnding(VHBA_EXT_REQUEST_CTX_T *pstCtx);
void VHBA_EXT_InFlightEnded();
// How many are inside now.
int64_t VHBA_EXT_InFlightCount();

#endif
