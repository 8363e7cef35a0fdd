// vx_detach: detaches every physical device from the multipath driver. No arguments; exit status
// 0 when every device was detached (or there was none), 1 on any failure. Since one run takes
// every path away, a command line with any word on it (a mistyped "--help") is refused before
// anything is sent.
#include "detach.h"

int main(int argc, char *argv[])
{
    if (DETACH_RefuseArguments(argc, argv)) {
        return 1;
    }
    return DETACH_Main();
}
