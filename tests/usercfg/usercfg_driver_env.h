// Test environment of the user configuration against a fake control device: a fresh root with
// the store started, and a small model of the driver's user store that takes set and delete
// requests as the driver does (so tests can check what the driver holds) and can be told to
// refuse one object.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kcf_user_cfg_rec.h"
#include "uil_fake_driver.h"
#include "uil_usercfg_file.h"
#include "util_waits.h"
#include "usercfg_test_env.h"

namespace cfgtest {

// The driver's copy: (scope, object name) -> key -> value; the common scope has the empty name.
using DriverStore = std::map<std::pair<uint32_t, std::string>, std::map<std::string, std::string>>;

class CfgDriverTest : public uiltest::FakeDriverEnv {
 protected:
    void SetUp() override
    {
        FakeDriverEnv::SetUp();
        std::filesystem::create_directories(Under("/etc"));
        std::filesystem::create_directories(Under("/opt/Varnex_NVMe/backup"));
        ASSERT_EQ(UIL_CfgInit(), 1024);
        UTIL_SetWaitMs(UTIL_WAIT_CONF_LOCK, 100);
        driver_ = [this](uint32_t code, std::vector<uint8_t> &rec) { return Answer(code, rec); };
    }
    void TearDown() override
    {
        if (UIL_CfgGetXmlDoc() != nullptr) (void)UIL_CfgCloseFile(false);
        if (g_uilCfgLockFd >= 0) (void)UIL_CfgUnlockFile();
        UTIL_SetWaitMs(UTIL_WAIT_CONF_LOCK, 0);
        UIL_CfgFini();
        FakeDriverEnv::TearDown();
    }

    std::string CfgPath() const { return Under(UIL_CFG_FILE_PATH); }
    std::string BakPath() const { return Under(UIL_CFG_BAK_FILE_PATH); }
    std::string LockPath() const { return Under(UIL_CFG_LOCK_FILE_PATH); }
    void WriteCfg(const std::string &body) const
    {
        WriteFile(CfgPath(), "<?xml version=\"1.0\"?>\n<vxcfg>" + body + "</vxcfg>\n");
    }
    std::string ReadCfg() const { return ReadFile(CfgPath()); }

    // Requests of one code in the order they were sent.
    std::vector<const uiltest::SentRequest *> Sent(uint32_t code) const
    {
        std::vector<const uiltest::SentRequest *> out;
        for (const uiltest::SentRequest &r : sent_)
            if (r.code == code) out.push_back(&r);
        return out;
    }
    // The items of one set request as "key=value" texts.
    static std::vector<std::string> Items(const uiltest::SentRequest &r)
    {
        const auto &rec = r.As<VXIOC_DATA_USER_CFG_ST>();
        std::vector<std::string> out;
        const auto *items = reinterpret_cast<const USER_CFG_ITEM_ST *>(r.record.data() + 44);
        for (uint32_t i = 0; i < rec.uiCount && 44 + 96 * (i + 1) <= r.record.size(); ++i)
            out.push_back(std::string(items[i].acKey) + "=" + items[i].acValue);
        return out;
    }
    using FakeDriverEnv::Bodies;
    // Trace-log bodies of one level.
    std::vector<std::string> Bodies(const std::string &level) const
    {
        std::vector<std::string> out;
        for (const uiatest::TraceLine &l : Lines())
            if (l.level.rfind(level, 0) == 0) out.push_back(l.body);
        return out;
    }

    DriverStore store_;
    std::string refuseName_;  // a set or delete of this object is refused (the store keeps it)

 private:
    int32_t Answer(uint32_t code, std::vector<uint8_t> &bytes)
    {
        if (code == VXIOC_CMD_SET_USER_CFG) {
            const auto &rec = *reinterpret_cast<const VXIOC_DATA_USER_CFG_ST *>(bytes.data());
            std::string name(rec.acObjectName, strnlen(rec.acObjectName, sizeof(rec.acObjectName)));
            if (rec.uiType < 100 || rec.uiType > 102 || (rec.uiType != 100 && name.empty()))
                return 1026;
            if (!refuseName_.empty() && name == refuseName_) return 1030;
            auto &block = store_[{rec.uiType, rec.uiType == 100 ? "" : name}];
            for (const std::string &kv : Items({code, bytes})) {
                const size_t eq = kv.find('=');
                block[kv.substr(0, eq)] = kv.substr(eq + 1);
            }
            return 1024;
        }
        if (code == VXIOC_CMD_DEL_USER_CFG) {
            const auto &rec = *reinterpret_cast<const VXIOC_DATA_DEL_USER_CFG_ST *>(bytes.data());
            if (rec.uiType != 101 && rec.uiType != 102) return 1026;
            const std::string name(rec.acObjectName, strnlen(rec.acObjectName, 33));
            const std::string key(rec.acKey, strnlen(rec.acKey, 32));
            auto it = store_.find({rec.uiType, name});
            if (it == store_.end() || name == refuseName_) return 1056;
            if (key.empty()) {
                store_.erase(it);
            } else {
                it->second.erase(key);
            }
            return 1024;
        }
        return 1024;
    }
};

}  // namespace cfgtest
