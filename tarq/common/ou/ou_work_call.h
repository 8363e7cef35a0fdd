// Request dispatches into the working driver. A dispatch counts itself against the index it read
// and reads the index again, so that the switch of an upgrade can wait until no dispatch that
// read the old index is still on its way into the old driver: once the switch returns, the old
// driver may let go of its disks without a request arriving on a disk it no longer has.
#ifndef OU_WORK_CALL_H
#define OU_WORK_CALL_H

#include <cstdint>

// The working index, with the caller counted against it until OU_WorkCallLeave.
uint32_t OU_WorkCallEnter();
void OU_WorkCallLeave(uint32_t uiIndex);
uint32_t OU_WorkCallCount(uint32_t uiIndex);

// Returns once no dispatch counted against uiIndex is inside any more (after the working index
// moved away from it, no new one can be counted against it).
void OU_WorkCallsDrain(uint32_t uiIndex);

#endif
