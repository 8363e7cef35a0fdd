// Test module: a control device "tarq_plus" and a misc device "misc_tarq" that answer as the
// base module does, with one request behind the control device (common sub-command 48).
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "khost/chrdev.h"
#include "khost/mem.h"
#include "khost/module.h"
#include "khost/sync.h"
#include "khost/uaccess.h"
#include "misc_ioctl_rec.h"
#include "uia_ioctl_head.h"

namespace {

constexpr uint32_t kCommonReq = 0x82604D32;  // 608-byte common request {sub-command, result, ...}
// Must agree with kCommonReq, whose size bits (16 to 29) hold 0x260, which is 608.
constexpr uint32_t kCommonSize = 608;

int g_major = -1;
// Guards g_attached while requests run; MiscIoctl takes it around the whole request.
kh::Mutex g_miscLock;
// Device numbers as text, such as "8:0", in the order they were attached, which is also the order
// of the list answer.
std::vector<std::string> g_attached;

// The return value is the result for the request head: 1031 when the record cannot be copied, 1028
// for another sub-command. On success 1024 also goes into the record itself, at byte 4, and the
// other bytes return unchanged.
int32_t CommonRequest(uint64_t record)
{
    unsigned char rec[kCommonSize];
    if (kh::copy_from_user(rec, record, sizeof(rec)) != 0) return 1031;
    uint32_t sub;
    memcpy(&sub, rec, sizeof(sub));
    if (sub != 48) return 1028;
    int32_t result = 1024;
    memcpy(rec + 4, &result, sizeof(result));
    return kh::copy_to_user(record, rec, sizeof(rec)) == 0 ? 1024 : 1031;
}

long CtrlIoctl(kh::DevFile *, unsigned int cmd, unsigned long arg)
{
    UIA_IOCTL_HEAD_ST head;
    if (kh::copy_from_user(&head, arg, sizeof(head)) != 0) return -EINVAL;
    // The result is written to the head on failure too, so the caller can tell 1056, an unknown
    // request, from a failed record although both return -EINVAL.
    int32_t result = cmd == kCommonReq ? CommonRequest(head.ullRecord) : 1056;
    (void)kh::copy_to_user(arg + offsetof(UIA_IOCTL_HEAD_ST, iResult), &result, sizeof(result));
    return result == 1024 ? 0 : -EINVAL;
}

// Reads the head alone first to learn the data length, checks it against the maximum, and only
// then allocates and copies the whole record. Results such as 1061 travel in iResult while the
// call itself returns 0.
long MiscRecordRequest(unsigned int cmd, unsigned long arg)
{
    MISC_IOCTL_DEV_NUMER_ST head;
    if (kh::copy_from_user(&head, arg, sizeof(head)) != 0) return -ENOTTY;
    if (head.uiDataLen > VX_MISC_MAX_DATA_LEN) return -ENOTTY;
    size_t bytes = VX_MISC_REC_BYTES(head.uiDataLen);
    auto *rec = static_cast<MISC_IOCTL_DEV_NUMER_ST *>(kh::vmalloc(bytes));
    if (rec == nullptr) return -ENOTTY;
    if (kh::copy_from_user(rec, arg, bytes) != 0) {
        kh::vfree(rec);
        return -ENOTTY;
    }
    // The text ends at its terminator or, lacking one, at the checked length from head.
    std::string text(rec->acData, strnlen(rec->acData, head.uiDataLen));
    size_t back = VX_MISC_REC_HEAD_SIZE;
    if (cmd == VX_MISC_ATTACH_CMD) {
        // Only the part before the first space identifies the device: "8:0 abc" is kept as "8:0".
        // Without a space the whole text is taken.
        std::string num = text.substr(0, text.find(' '));
        rec->iResult = 1024;
        // A number already held turns the result into 1061 and is not stored again.
        for (const std::string &d : g_attached) rec->iResult = d == num ? 1061 : rec->iResult;
        if (rec->iResult == 1024) g_attached.push_back(num);
    } else if (cmd == VX_MISC_DETACH_CMD) {
        // Compared as a whole, without cutting at a space; a number that is not held is answered
        // with 1024 as well.
        std::erase(g_attached, text);
        rec->iResult = 1024;
    } else {  // the list
        std::string list;
        uint32_t need = 0;
        for (const std::string &d : g_attached) {
            // Counts every device, listed or not: "8:0" and "8:16" need 4 + 5 = 9 bytes. A data
            // length of 4 returns just "8:0", uiNeedLen 9 and result 1038.
            need += (uint32_t)d.size() + 1;
            if (list.size() + d.size() + 1 <= head.uiDataLen) list += (list.empty() ? "" : " ") + d;
        }
        memcpy(rec->acData, list.c_str(), list.size() + 1);
        rec->uiNeedLen = need;
        rec->uiRetLen = need == 0 ? 0 : (uint32_t)list.size() + 1;
        rec->iResult = head.uiDataLen < need ? 1038 : 1024;
        back = need == 0 ? VX_MISC_REC_HEAD_SIZE - 1 : VX_MISC_REC_HEAD_SIZE + list.size();
    }
    long rc = kh::copy_to_user(arg, rec, back) == 0 ? 0 : -EFAULT;
    kh::vfree(rec);
    return rc;
}

long MiscIoctl(kh::DevFile *, unsigned int cmd, unsigned long arg)
{
    if (((cmd >> 8) & 0xFF) != VX_MISC_IOC_TYPE) return -ENOTTY;
    // Held from the lookup to the insertion, so two attaches of one number cannot both get 1024.
    std::lock_guard<kh::Mutex> g(g_miscLock);
    switch (cmd) {
        case VX_MISC_ATTACH_CMD:
        case VX_MISC_DETACH_CMD:
        case VX_MISC_GET_CMD:
            return MiscRecordRequest(cmd, arg);
        case VX_MISC_UPDATE_BIND_CMD:
            return 0;
        default:
            return -ENOTTY;
    }
}

const kh::FileOps kCtrlOps = {nullptr, nullptr, CtrlIoctl};
const kh::FileOps kMiscOps = {nullptr, nullptr, MiscIoctl};
kh::MiscDevice g_misc = {kh::MISC_DYNAMIC_MINOR, "misc_tarq", &kMiscOps};

}  // namespace

extern "C" KH_EXPORT int init_module()
{
    // Major 0 asks for a free one, which is returned; a negative value is the error.
    g_major = kh::register_chrdev(0, "tarq_plus", &kCtrlOps);
    if (g_major < 0) return g_major;
    int rc = kh::device_create((uint32_t)g_major, 0, "tarq_plus");
    if (rc == 0) rc = kh::misc_register(&g_misc);
    // The misc device is registered last, so a failure never leaves it behind and only the control
    // device is undone.
    if (rc != 0) {
        kh::device_destroy((uint32_t)g_major, 0);
        kh::unregister_chrdev((uint32_t)g_major, "tarq_plus");
    }
    return rc;
}

extern "C" KH_EXPORT void cleanup_module()
{
    // The misc device goes first, as its requests use g_attached, which is emptied last.
    kh::misc_deregister(&g_misc);
    kh::device_destroy((uint32_t)g_major, 0);
    kh::unregister_chrdev((uint32_t)g_major, "tarq_plus");
    g_attached.clear();
}
