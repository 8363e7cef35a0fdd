// Control character device "tarq_plus": every management request arrives here with its 16-byte
// header; the result goes back into the header and becomes 0 (1024), -EPERM (1069: a change
// refused to a caller other than root) or -EINVAL (anything else).
#include "shell_base_ctl.h"

#include <cerrno>
#include <cstddef>

#include "khost/chrdev.h"
#include "khost/log.h"
#include "khost/uaccess.h"
#include "mpi_ratelimit.h"
#include "shell_base_adapt.h"
#include "uia_ioctl_head.h"

namespace {

const char *const SHELL_CTL_NAME = "tarq_plus";
constexpr uint32_t SHELL_CTL_MINOR = 0;

int SHELL_CharDevOpen(kh::DevFile *) { return 0; }
int SHELL_CharDevRelease(kh::DevFile *) { return 0; }

long SHELL_CharDevIoctl(kh::DevFile *, unsigned int uiCmd, unsigned long ulArg)
{
    UIA_IOCTL_HEAD_ST stHead;
    if (kh::copy_from_user(&stHead, ulArg, sizeof(stHead)) != 0) {
        MPI_PRINTK_RATELIMITED(kh::KERN_ERR, "call copy_from_user failed.");
        return -EINVAL;
    }
    const int32_t iResult = INTF_SHELL_BaseAdptExtIoctlDispath(uiCmd, stHead.ullRecord);
    // The caller learns the code from its header even when the request failed.
    (void)kh::copy_to_user(ulArg + offsetof(UIA_IOCTL_HEAD_ST, iResult), &iResult,
                           sizeof(iResult));
    if (iResult == MPI_RET_OK) {
        return 0;
    }
    return iResult == MPI_RET_NO_PERMISSION ? -EPERM : -EINVAL;
}

const kh::FileOps g_shellCtlFops = {SHELL_CharDevOpen, SHELL_CharDevRelease, SHELL_CharDevIoctl};

// khost has no device classes; the class only marks the device as made.
bool g_vbusNodeClass = false;
uint32_t g_vbusNodeMajor = 0;

}  // namespace

MPI_RESULT_E INTF_SHELL_IoctlInit()
{
    if (g_vbusNodeClass) {
        kh::printk(kh::KERN_ERR, "shell ioctl has inited.");
        return MPI_RET_FAIL;
    }
    g_vbusNodeClass = true;
    int iMajor = kh::register_chrdev(0, SHELL_CTL_NAME, &g_shellCtlFops);
    if (iMajor < 0) {
        kh::printk(kh::KERN_ERR, "call register_chrdev failed.");
        g_vbusNodeClass = false;
        g_vbusNodeMajor = 0;
        return MPI_RET_FAIL;
    }
    g_vbusNodeMajor = static_cast<uint32_t>(iMajor);
    if (kh::device_create(g_vbusNodeMajor, SHELL_CTL_MINOR, SHELL_CTL_NAME) != 0) {
        kh::unregister_chrdev(g_vbusNodeMajor, SHELL_CTL_NAME);
        kh::printk(kh::KERN_ERR, "call device_create failed.");
        g_vbusNodeClass = false;
        g_vbusNodeMajor = 0;
        return MPI_RET_FAIL;
    }
    kh::printk(kh::KERN_INFO, "create iotcl devices successfully.");
    return MPI_RET_OK;
}

void INTF_SHELL_IoctlFini()
{
    if (g_vbusNodeMajor == 0 || !g_vbusNodeClass) {
        kh::printk(kh::KERN_ERR, "shell ioctl don't inited.");
        return;
    }
    kh::device_destroy(g_vbusNodeMajor, SHELL_CTL_MINOR);
    kh::unregister_chrdev(g_vbusNodeMajor, SHELL_CTL_NAME);
    g_vbusNodeClass = false;
    g_vbusNodeMajor = 0;
}
