// A fake control device for the management library's requests: it answers like the base module
// (the record is copied back only with 1024, every other answer fails the ioctl) and keeps every
// request it saw, so tests can check what was sent and steer what comes back.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../tarq/common/inc/uia_ioctl_head.h"
#include "../../tarq/common/inc/vxioc_common.h"
#include "uia_test_env.h"

namespace uiltest {

struct SentRequest {
    uint32_t code;
    std::vector<uint8_t> record;  // as it arrived

    template <typename T>
    const T &As() const
    {
        return *reinterpret_cast<const T *>(record.data());
    }
    uint32_t SubCmd() const { return As<VXIOC_DATA_COMMON_ST>().uiSubCmd; }
};

// Answers one request: the driver's result; the record may be changed in place.
using DriverFn = std::function<int32_t(uint32_t code, std::vector<uint8_t> &record)>;

class FakeDriverEnv : public uiatest::Env {
 protected:
    void SetUp() override
    {
        Env::SetUp();
        current_ = this;
        static const UTIL_DEV_OPS_T ops = {Open, Ioctl, Close};
        UTIL_SetDevOps(&ops);
        ASSERT_EQ(UIA_OpenCtrlDevice(), 1024);
    }
    void TearDown() override
    {
        UIA_CloseCtrlDevice();
        current_ = nullptr;
        Env::TearDown();
    }

    // Sub-commands of the common request sent so far, in order.
    std::vector<uint32_t> SubCmds() const
    {
        std::vector<uint32_t> out;
        for (const SentRequest &r : sent_)
            if (r.code == VXIOC_CMD_COMMON) out.push_back(r.SubCmd());
        return out;
    }
    // Trace-log bodies in order.
    std::vector<std::string> Bodies() const
    {
        std::vector<std::string> out;
        for (const uiatest::TraceLine &l : Lines()) out.push_back(l.body);
        return out;
    }

    DriverFn driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1024; };
    // The bytes the driver copies in and back: the code's size unless a request enlarges its
    // record (the id lists, by their capacity word).
    std::function<uint32_t(uint32_t code, const uint8_t *record)> recordSize_;
    std::vector<SentRequest> sent_;

 private:
    // The size the driver's registry copies: the code's size, or for the user configuration
    // request the header and as many items as its count names (1 to 1024).
    static uint32_t RecordSize(uint32_t code, const uint8_t *user)
    {
        uint32_t size = UIA_IOCTL_RECORD_SIZE(code);
        if (code == VXIOC_CMD_SET_USER_CFG) {
            uint32_t count = 0;
            memcpy(&count, user + 40, sizeof(count));
            if (count >= 1 && count <= 1024) size = 44 + 96 * count;
        }
        return size;
    }
    static int Open(const char *, int) { return 5; }
    static int Close(int) { return 0; }
    static int Ioctl(int, unsigned long cmd, void *arg)
    {
        auto *head = static_cast<UIA_IOCTL_HEAD_ST *>(arg);
        auto *user = reinterpret_cast<uint8_t *>(head->ullRecord);
        const uint32_t size = current_->recordSize_ ? current_->recordSize_(static_cast<uint32_t>(cmd), user)
                                                    : RecordSize(static_cast<uint32_t>(cmd), user);
        std::vector<uint8_t> rec(user, user + size);
        current_->sent_.push_back({static_cast<uint32_t>(cmd), rec});
        head->iResult = current_->driver_(static_cast<uint32_t>(cmd), rec);
        if (head->iResult != 1024) {
            errno = EINVAL;
            return -1;
        }
        memcpy(user, rec.data(), size);
        return 0;
    }
    static inline FakeDriverEnv *current_ = nullptr;
};

}  // namespace uiltest
