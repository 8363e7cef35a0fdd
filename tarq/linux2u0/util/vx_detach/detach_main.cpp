// vx_detach: detaches every physical device from the multipath driver. No arguments; exit status
// 0 when every device was detached (or there was none), 1 on any failure.
#include "detach.h"

int main(int, char *[])
{
    return DETACH_Main();
}
