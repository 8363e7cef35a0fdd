// The user configuration against a fake driver that also knows a few arrays and vluns (one disk
// each) and the TwinSite defaults: what the object handlers and the configuration in force ask
// besides the user store.
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "usercfg_driver_env.h"
#include "../../tarq/common/inc/vxioc_topology.h"

namespace cfgtest {

// One entry of the fake topology. The wwn is also the name under which the store files the vlun's
// own settings, and arrayId refers to a key of arrays_.
struct FakeVlun {
    std::string wwn;
    uint32_t arrayId = 0;
    uint8_t type = 37; /* 37 common, 38 TwinSite pair */
};

// Puts a small topology in front of the fake driver of the base class. Topology requests are
// answered from the maps below, and everything else, the user store included, goes on to the base
// driver.
class CfgTopoTest : public CfgDriverTest {
 protected:
    static constexpr const char *kSn0 = "2102354VXS10N7000001";
    static constexpr const char *kSn1 = "2102354VXS10N7000002";
    static constexpr const char *kWwn0 = "6b0102030405060708090a0b0c0d0e00";
    static constexpr const char *kWwn1 = "6b0102030405060708090a0b0c0d0e01";
    static constexpr const char *kWwn2 = "6b0102030405060708090a0b0c0d0e02";

    void SetUp() override
    {
        // Must come first, because the driver that it installs is saved a few lines below.
        CfgDriverTest::SetUp();
        arrays_ = {{0, kSn0}, {1, kSn1}, {2, "2102354VXS10N7000003"}};
        // vluns 0 and 1 are common ones on array 0, vlun 2 is a TwinSite pair on array 1, and
        // array 2 has no vlun.
        vluns_ = {{0, {kWwn0, 0, 37}}, {1, {kWwn1, 0, 37}}, {2, {kWwn2, 1, 38}}};
        // Gives the size in bytes of requests whose length depends on their content. A disk list
        // with w[2] = 10 takes (10 + 5) * 4 = 60 bytes, and a set of two items takes 44 + 96 * 2 =
        // 236.
        recordSize_ = [](uint32_t code, const uint8_t *user) {
            const auto *w = reinterpret_cast<const uint32_t *>(user);
            if (code == VXIOC_CMD_GET_DISK_IDS) return (w[2] + 5) * 4;
            if (code == VXIOC_CMD_GET_TPG_IDS) return (w[1] + 3) * 4;
            if (code == VXIOC_CMD_GET_TPG_INFO) return (w[2] + 6) * 4;
            if (code == VXIOC_CMD_SET_USER_CFG && w[10] >= 1 && w[10] <= 1024) return 44 + 96 * w[10];
            // The cast keeps the return type equal to that of the other branches, which a lambda
            // with a deduced type requires.
            return static_cast<uint32_t>(UIA_IOCTL_RECORD_SIZE(code));
        };
        // Save the base driver before replacing it. In the other order store_fn_ would hold the
        // new function, and Answer would call itself without end.
        store_fn_ = driver_;
        driver_ = [this](uint32_t code, std::vector<uint8_t> &r) { return Answer(code, r); };
    }

    // The driver's value of a key, "<none>" when it holds none.
    std::string Stored(uint32_t type, const std::string &name, const std::string &key) const
    {
        // Type 100 goes with an empty name, 101 with an array serial number and 102 with a WWN. An
        // absent block and an absent key give the same answer.
        auto it = store_.find({type, name});
        if (it == store_.end() || it->second.count(key) == 0) return "<none>";
        return it->second.at(key);
    }

    std::map<uint32_t, std::string> arrays_;
    std::map<uint32_t, FakeVlun> vluns_;
    std::string twPrimary_;          // the driver's default primary (up to 20 bytes, no NUL)
    uint32_t twAuto_ = 9;            // the driver's default automatic mode
    bool twFail_ = false;            // the TwinSite request fails

 private:
    // The offset keeps disk ids apart from vlun ids: vlun 2 is disk 102, and a caller that passes
    // 2 as a disk id gets 1030.
    static constexpr uint32_t kDiskBase = 100;  // disk of vlun v: 100 + v

    // Fills the caller's record in place and returns the driver's result, 1024 on success. An
    // unknown array or disk gives 1030, an unknown vlun 1031.
    int32_t Answer(uint32_t code, std::vector<uint8_t> &r)
    {
        auto *w = reinterpret_cast<uint32_t *>(r.data());
        if (code == VXIOC_CMD_GET_ARRAY_INFO) {
            auto it = arrays_.find(w[0]);
            if (it == arrays_.end()) return 1030;
            auto *rec = reinterpret_cast<VXIOC_DATA_ARRAY_INFO_ST *>(r.data());
            memcpy(rec->szArraySn, it->second.data(), it->second.size());
            return 1024;
        }
        if (code == VXIOC_CMD_GET_DISK_IDS) {
            // The id 0x7FFFFFFF selects the vluns of all arrays. For array 0 the words from w[5]
            // on become 100 and 101, and w[4] becomes 2.
            uint32_t n = 0;
            for (const auto &[id, v] : vluns_)
                if (w[0] == 0x7FFFFFFF || v.arrayId == w[0]) w[5 + n++] = kDiskBase + id;
            w[4] = n;
            return 1024;
        }
        // Every array has one enabled controller without physical paths: an array record needs one.
        if (code == VXIOC_CMD_GET_TPG_IDS) {
            w[2] = 1;
            w[3] = 0;
            return 1024;
        }
        if (code == VXIOC_CMD_GET_TPG_INFO) {
            auto *rec = reinterpret_cast<VXIOC_DATA_TPG_INFO_ST *>(r.data());
            rec->unOut.stInfo.uiEnable = 1;
            rec->unOut.stInfo.uiCount = 0;
            return 1024;
        }
        if (code == VXIOC_CMD_GET_DISK_INFO) {
            // Below kDiskBase the unsigned subtraction wraps round, so the range test in the next
            // line has to pass before the iterator is used.
            auto it = vluns_.find(w[0] - kDiskBase);
            if (w[0] < kDiskBase || it == vluns_.end()) return 1030;
            auto *rec = reinterpret_cast<VXIOC_DATA_DISK_INFO_ST *>(r.data());
            rec->uiVlunId = it->first;
            rec->uiArrayId = it->second.arrayId;
            memcpy(rec->szSn, it->second.wwn.data(), it->second.wwn.size());
            snprintf(rec->szDeviceName, sizeof(rec->szDeviceName), "varnex%c", 'a' + it->first);
            return 1024;
        }
        if (code == VXIOC_CMD_GET_VLUN_INFO) {
            auto *rec = reinterpret_cast<VXIOC_DATA_VLUN_INFO_ST *>(r.data());
            auto it = vluns_.find(rec->uiVlunId);
            if (it == vluns_.end()) return 1031;
            memcpy(rec->szWwn, it->second.wwn.data(), it->second.wwn.size());
            rec->ucVlunType = it->second.type;
            rec->uiDiskCount = 1;
            rec->auiDiskId[0] = kDiskBase + it->first;
            return 1024;
        }
        if (code == VXIOC_CMD_GET_TW_INFO) {
            if (twFail_) return 1039;
            auto *rec = reinterpret_cast<VXIOC_DATA_TW_INFO_ST *>(r.data());
            // Each flag bit asks for one default, and a field that was not asked for stays as the
            // caller left it.
            if (rec->uiFlags & 1) memcpy(rec->szMasterSn, twPrimary_.data(), std::min<size_t>(twPrimary_.size(), 20));
            if (rec->uiFlags & 2) rec->uiAutoWorkMode = twAuto_;
            return 1024;
        }
        return store_fn_(code, r);
    }

    uiltest::DriverFn store_fn_;
};

}  // namespace cfgtest
