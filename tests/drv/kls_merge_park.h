// Holds the merge thread in one window while khost's clock stands.
#ifndef KLS_MERGE_PARK_H
#define KLS_MERGE_PARK_H

#include "khost/sched.h"

namespace drvtest {

// Call with the clock stopped. Seeing the thread in its wait is not enough: a wait that ran out
// just before the clock stopped still ends, and the round after it empties the tree. So the
// clock steps to the end of the thread's wait and the thread runs one round: the wait it then
// begins cannot run out, and messages logged from here on stay merged until the clock moves.
inline bool ParkMergeThread() { return kh::clock_step_sleeper("KLS_Merge_Log"); }

}  // namespace drvtest

#endif
