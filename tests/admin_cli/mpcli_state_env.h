// Test environment of the state commands (physical paths, controllers, "check status"): the
// command line against the fake topology driver, with each common request's answer chosen per
// sub-command and the operation log read back.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../../tarq/common/inc/vxioc_common.h"
#include "mpcli_config_env.h"
#include "uil_fake_topology.h"

namespace mpclitest {

// One command line and all it should leave behind.
struct StateCase {
    std::string line;
    std::string answers;
    std::string out;
    uint8_t result;
    std::vector<std::string> oper;  // operation-log heads: "<event> <result> <command field>"
    std::vector<uint32_t> subCmds;  // common requests sent
};

class StateCmdEnv : public uiltest::FakeTopologyEnv {
 protected:
    void SetUp() override
    {
        FakeTopologyEnv::SetUp();
        MPCLI_SetIdHooks(Uid0, Gid0);
        std::filesystem::create_directories(Under("/opt/Varnex_NVMe/log"));
        const uiltest::DriverFn inner = driver_;
        driver_ = [this, inner](uint32_t code, std::vector<uint8_t> &r) {
            if (code == VXIOC_CMD_COMMON && failCodes_.count(code) == 0) {
                auto &rec = *reinterpret_cast<VXIOC_DATA_COMMON_ST *>(r.data());
                const auto it = commonResult_.find(rec.uiSubCmd);
                rec.iResult = it != commonResult_.end() ? it->second : 1024;
                return 1024;
            }
            return inner(code, r);
        };
    }
    void TearDown() override
    {
        MPCLI_SetIdHooks(nullptr, nullptr);
        FakeTopologyEnv::TearDown();
    }
    Ran Run(const std::string &line, const std::string &stdinText = "") { return RunLine(line, stdinText); }
    std::vector<std::string> OperLines() const { return OperLinesOf(Under("/opt/Varnex_NVMe/log/oper_log")); }
    std::vector<std::string> OperHeads() const
    {
        std::vector<std::string> out;
        for (const std::string &l : OperLines()) out.push_back(l.substr(0, l.find(" | ")));
        return out;
    }
    // Sub-commands of the common requests sent so far.
    std::vector<uint32_t> CommonSubCmds() const
    {
        std::vector<uint32_t> out;
        for (const uiltest::SentRequest &s : sent_)
            if (s.code == VXIOC_CMD_COMMON)
                out.push_back(reinterpret_cast<const VXIOC_DATA_COMMON_ST *>(s.record.data())->uiSubCmd);
        return out;
    }
    // Each case from a fresh log and request list.
    void Expect(const std::vector<StateCase> &cases)
    {
        for (const StateCase &c : cases) {
            SCOPED_TRACE(c.line + " <" + c.answers + ">");
            std::filesystem::remove(Under("/opt/Varnex_NVMe/log/oper_log"));
            sent_.clear();
            const Ran r = Run(c.line, c.answers);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.result, c.result);
            EXPECT_EQ(OperHeads(), c.oper);
            EXPECT_EQ(CommonSubCmds(), c.subCmds);
        }
    }
    std::map<uint32_t, int32_t> commonResult_;  // the driver's answer word per sub-command
};

}  // namespace mpclitest
