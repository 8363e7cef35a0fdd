// Fixture of the alarm service's tests: the fake topology driver answers the array queries and
// also the alarm switch, the takeover check flag and sub-command 30, whose 608-byte records it
// keeps; the service's clock is a value the test moves; the check script is a file under the
// root that the test writes.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "uil_alarm.h"
#include "uil_fake_topology.h"
#include "util_waits.h"

namespace uiltest {

struct ArrayTraits {
    uint32_t capability = UIL_ALARM_CAP_ALARM;
    uint8_t qgw = 0;
};

class AlarmEnv : public FakeTopologyEnv {
 protected:
    void SetUp() override
    {
        FakeTopologyEnv::SetUp();
        static const UIL_CFG_STORE_OPS_T store = {[] { return 1024; }, [] {}};
        UIL_SetCfgStoreOps(&store);
        now_ = 1700000000;
        current_ = this;
        UIL_Alarm_SetClockHook([] { return current_->now_; });
        driver_ = [this](uint32_t code, std::vector<uint8_t> &r) { return AlarmAnswer(code, r); };
    }
    void TearDown() override
    {
        INTF_UIL_AlarmFini();
        UIL_Alarm_SetClockHook(nullptr);
        UTIL_SetWaitMs(UTIL_WAIT_TAKEOVER_POLL, 0);
        current_ = nullptr;
        FakeTopologyEnv::TearDown();
    }

    int32_t AlarmAnswer(uint32_t code, std::vector<uint8_t> &r)
    {
        switch (code) {
            case VXIOC_CMD_GET_ALARM_ENABLE:
                if (failSwitch_) return 1030;
                reinterpret_cast<VXIOC_DATA_VALUE_ST *>(r.data())->uiValue = switch_;
                return 1024;
            case VXIOC_CMD_TAKEOVER_SWITCH:
                reinterpret_cast<VXIOC_DATA_TAKEOVER_SWITCH_ST *>(r.data())->ucRequested = checkFlag_;
                checkFlag_ = 0;
                return 1024;
            case VXIOC_CMD_COMMON:
                if (reinterpret_cast<VXIOC_DATA_COMMON_ST *>(r.data())->uiSubCmd == UIL_ALARM_SUBCMD) {
                    alarms_.push_back(r);
                    if (!alarmResults_.empty()) {
                        const int32_t ret = alarmResults_.front();
                        alarmResults_.pop_front();
                        return ret;
                    }
                    return alarmResult_;
                }
                break;
            default: break;
        }
        const int32_t ret = Answer(code, r);
        if (code == VXIOC_CMD_GET_ARRAY_INFO && ret == 1024) {
            auto &rec = *reinterpret_cast<VXIOC_DATA_ARRAY_INFO_ST *>(r.data());
            const ArrayTraits &t = traits_[rec.uiArrayId];
            rec.uiCapability = t.capability;
            rec.bIsQgwDevice = t.qgw;
        }
        if (code == VXIOC_CMD_GET_DISK_INFO && ret == 1024) {
            auto &rec = *reinterpret_cast<VXIOC_DATA_DISK_INFO_ST *>(r.data());
            rec.uiSpecialLun = commandDisks_.count(rec.uiDiskId) != 0 ? UIL_ALARM_COMMAND_LUN : 0;
        }
        if (code == VXIOC_CMD_GET_PHYPATH_INFO && ret == 1024) {
            auto &rec = *reinterpret_cast<VXIOC_DATA_PHYPATH_INFO_ST *>(r.data());
            const auto it = phyVersion_.find(rec.uiPhyPathId);
            if (it != phyVersion_.end()) {
                rec.ucIntfMajor = it->second.first;
                rec.ucIntfMinor = it->second.second;
            }
            if (const auto ports = phyPorts_.find(rec.uiPhyPathId); ports != phyPorts_.end()) {
                std::memset(rec.szInitiatorWWN, 0, sizeof(rec.szInitiatorWWN));
                std::memset(rec.szTargetWWN, 0, sizeof(rec.szTargetWWN));
                std::memcpy(rec.szInitiatorWWN, ports->second.first.data(), ports->second.first.size());
                std::memcpy(rec.szTargetWWN, ports->second.second.data(), ports->second.second.size());
            }
            if (const auto type = phyPortType_.find(rec.uiPhyPathId); type != phyPortType_.end())
                rec.uiPortType = type->second;
        }
        return ret;
    }

    // An array with one disk, so that its record can be read.
    void AddArray(uint32_t id, const std::string &sn, uint8_t major, uint8_t minor)
    {
        TopoArray a{id, {100 + id}};
        a.sn = sn;
        a.major = major;
        a.minor = minor;
        arrays_.push_back(a);
        tpgs_.push_back({id, 0});
    }

    void Start()
    {
        ASSERT_EQ(INTF_UIL_AlarmInit(), 1024);
    }
    // One cycle, `seconds` after the previous one.
    void Cycle(int64_t seconds = 10)
    {
        now_ += seconds;
        INTF_UIL_AlarmStart();
    }

    std::vector<UIL_ALARM_ARRAY_T *> Records() const
    {
        std::vector<UIL_ALARM_ARRAY_T *> out;
        UIL_LIST_HEAD_T *head = UIL_Alarm_GetArrayList();
        for (UIL_LIST_HEAD_T *n = head->next; n != head; n = n->next)
            out.push_back(reinterpret_cast<UIL_ALARM_ARRAY_T *>(n));
        return out;
    }
    std::vector<UIL_ALARM_CMD_T *> Queue() const
    {
        std::vector<UIL_ALARM_CMD_T *> out;
        UIL_LIST_HEAD_T *head = UIL_Alarm_GetCmdQueue();
        for (UIL_LIST_HEAD_T *n = head->next; n != head; n = n->next)
            out.push_back(reinterpret_cast<UIL_ALARM_CMD_T *>(n));
        return out;
    }
    const VXIOC_DATA_ALARM_INFO_ST &Sent(size_t i) const
    {
        return reinterpret_cast<const VXIOC_DATA_COMMON_ST *>(alarms_.at(i).data())->unData.stAlarm;
    }
    // Trace-log lines holding the text. Read raw: the queue's match lines are followed by a
    // line that holds only a brace.
    size_t Count(const std::string &body) const
    {
        size_t n = 0;
        std::istringstream in(TraceLog());
        for (std::string line; std::getline(in, line);) n += line.find(body) != std::string::npos ? 1 : 0;
        return n;
    }

    // The check script: its body after "#!/bin/sh"; "" removes its directory.
    void Script(const std::string &body) const
    {
        const std::string dir = Under("/Varnex_NVMe/install/otherTools");
        std::filesystem::remove_all(Under("/Varnex_NVMe"));
        if (body.empty()) return;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/check_status.sh") << "#!/bin/sh\n" << body << "\n";
    }

    uint32_t switch_ = 1;
    bool failSwitch_ = false;
    uint8_t checkFlag_ = 0;
    int32_t alarmResult_ = 1024;
    std::deque<int32_t> alarmResults_;  // taken first, one per alarm request
    std::vector<std::vector<uint8_t>> alarms_;
    std::map<uint32_t, ArrayTraits> traits_;
    std::map<uint32_t, std::pair<uint8_t, uint8_t>> phyVersion_;  // what a physical path reports
    std::set<uint32_t> commandDisks_;                              // disks of command LUNs
    // Port names a physical path reports in place of "ini<id>" and "tgt<id>", and its port type.
    std::map<uint32_t, std::pair<std::string, std::string>> phyPorts_;
    std::map<uint32_t, uint32_t> phyPortType_;
    int64_t now_ = 0;

 private:
    static inline AlarmEnv *current_ = nullptr;
};

}  // namespace uiltest
