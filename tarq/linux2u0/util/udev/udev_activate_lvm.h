// Requests to activate the volume groups on new virtual disks: a request starts a delay counted in
// main-loop ticks, so that a burst of new disks leads to one activation.
#ifndef UDEV_ACTIVATE_LVM_H
#define UDEV_ACTIVATE_LVM_H

#define UDEV_LVM_DELAY_TICKS 4 /* due once the counter is above this */

void UDEV_RequestActivateLvm(void);
void UDEV_ClearActivateLvm(void);
bool UDEV_IsActivateLvmDue(void);
/* One main-loop tick: counts while a request is pending. */
void UDEV_TickActivateLvm(void);
/* Whether a request is pending (not yet taken by the activation). */
bool UDEV_IsActivateLvmRequested(void);

#endif
