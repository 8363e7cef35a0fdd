// The two path conversions from hand-built driver records: the state rules and io-state texts of
// both kinds, the check-step texts, the printable ports of iSCSI, RoCE and other types (also from
// unterminated fields), and the fields filled around them.
#include <gmock/gmock.h>

#include <cstring>

#include "uil_fake_driver.h"
#include "uil_logic_path.h"
#include "uil_path_info.h"

namespace {

using uiltest::FakeDriverEnv;
using ::testing::Contains;

// A zeroed record with the fields the state rules look at, plus ids to recognise. The physical
// enable stays 1, so a "Disable" result comes from the logical switch.
VXIOC_DATA_PATH_INFO_ST Logical(uint8_t enable, uint32_t state, uint32_t io, uint8_t wwnChanged)
{
    VXIOC_DATA_PATH_INFO_ST r = {};
    r.uiPathId = 6;
    r.uiTpgId = 1;
    r.bPhyPathEnable = 1;
    r.bPathEnable = enable;
    r.uiPathState = state;
    r.uiIoState = io;
    r.bWwnChanged = wwnChanged;
    return r;
}

VXIOC_DATA_PHYPATH_INFO_ST Physical(uint8_t enable, uint32_t status, uint32_t io)
{
    VXIOC_DATA_PHYPATH_INFO_ST r = {};
    r.uiPhyPathId = 3;
    r.bPhyPathEnable = enable;
    r.uiState = status;
    r.uiIoState = io;
    return r;
}

class PathInfoTest : public FakeDriverEnv {};

TEST_F(PathInfoTest, LogicalStateRules)
{
    // The enable switch is looked at first, then a changed WWN or a failed path state, and the io
    // state last. So {1, 15, 19, 0} is "Fault" although io state 19 would read "Normal", and 28,
    // which has no text of its own, ends as "Degraded".
    struct Case {
        uint8_t enable;
        uint32_t state, io;
        uint8_t wwnChanged;
        const char *text;
        const char *ioName;
    } cases[] = {
        {0, 11, 19, 1, "Disable", "VXIOC_PATH_IO_NORMAL"},  // disabled wins over a changed WWN
        {1, 11, 19, 1, "Fault", "VXIOC_PATH_IO_NORMAL"},
        {1, 15, 19, 0, "Fault", "VXIOC_PATH_IO_NORMAL"},    // failed, whatever its io state
        {1, 9, 19, 0, "Normal", "VXIOC_PATH_IO_NORMAL"},
        {1, 12, 20, 0, "Normal", "VXIOC_PATH_IO_FAILBACK"},
        {1, 11, 21, 0, "BUSY degradation", "VXIOC_PATH_IO_BUSY"},
        {1, 11, 22, 0, "I/O discrete error degradation", "VXIOC_PATH_IO_UNKNOWN"},
        {1, 11, 23, 0, "Intermittent failure degradation", "VXIOC_PATH_IO_NOT_STEDAY"},
        {1, 11, 24, 0, "I/O timeout degradation", "VXIOC_PATH_IO_TIMEOUT"},
        {1, 11, 25, 0, "High latency degradation", "VXIOC_PATH_IO_HIGHLATENCY"},
        {1, 11, 26, 0, "Sensitive delayed degradation", "VXIOC_PATH_IO_SENSITIVE_DELAYED"},
        {1, 11, 27, 0, "Potential fault degradation", "VXIOC_PATH_IO_POTENTIAL_FAULT"},
        {1, 11, 28, 0, "Degraded", "Unknown path io state"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.io));
        const VXIOC_DATA_PATH_INFO_ST rec = Logical(c.enable, c.state, c.io, c.wwnChanged);
        UIL_PATH_INFO_T info;
        // The 0x5A fill plays the part of an uninitialised record; the zero and null checks below
        // pass only if the conversion clears it.
        memset(&info, 0x5A, sizeof(info));
        UIL_TransPathInfo(&info, &rec);
        EXPECT_STREQ(info.pcStateText, c.text);
        // The pointers are compared by address here: the reliability part shares the text of the
        // path record instead of holding another one.
        EXPECT_EQ(info.stReliability.pcStateText, info.pcStateText);
        EXPECT_STREQ(info.stReliability.pcIoStateName, c.ioName);
        EXPECT_EQ(info.stList.next, nullptr);
        EXPECT_EQ(info.stList.prev, nullptr);
        EXPECT_EQ(info.uiPathId, 6u);
        EXPECT_EQ(info.stReliability.uiPathId, 6u);
        EXPECT_EQ(info.ulPhyPathIoState, 0u);  // a physical field stays zero
    }
}

TEST_F(PathInfoTest, PhysicalStateRulesAndCheckSteps)
{
    // Physical paths have rules of their own: status 0 is a fault, io state 21 reads "Normal"
    // where a logical path would be busy, and 26 falls to the general "Degraded" where a logical
    // path has its own text.
    struct Case {
        uint8_t enable;
        uint32_t status, io;
        const char *text;
    } cases[] = {
        {0, 1, 19, "Disable"},
        {1, 0, 19, "Fault"},
        {1, 1, 21, "Normal"},  // a physical path's timeout check, not busy
        {1, 1, 24, "I/O timeout degradation"},
        {1, 1, 26, "Degraded"},
        {1, 1, 28, "Degraded"},
    };
    for (const Case &c : cases) {
        const VXIOC_DATA_PHYPATH_INFO_ST rec = Physical(c.enable, c.status, c.io);
        UIL_PATH_INFO_T info;
        UIL_TransPhyPathInfo(&info, &rec);
        EXPECT_STREQ(info.pcStateText, c.text) << c.status << "/" << c.io;
        EXPECT_EQ(info.ulPhyPathIoState, c.io);
        EXPECT_EQ(info.stReliability.pcStateText, nullptr);  // a logical field stays zero
    }
    // Values just outside the known steps, 99 and 107, give an empty text.
    struct Step {
        uint32_t value;
        const char *text;
    } steps[] = {{100, "Init"}, {101, "Checking"}, {104, "Notsteady"}, {106, "Fail"}, {107, ""}, {99, ""}};
    for (const Step &s : steps) {
        VXIOC_DATA_PHYPATH_INFO_ST rec = Physical(1, 1, 19);
        rec.uiCheckStepShow = s.value;
        // The two step fields are converted separately: uiCheckStepShow goes to szCheckState and
        // uiCheckStep to szCheckStep. Holding the second at 105 shows that neither is taken for
        // the other.
        rec.uiCheckStep = 105;
        UIL_PATH_INFO_T info;
        UIL_TransPhyPathInfo(&info, &rec);
        EXPECT_STREQ(info.szCheckState, s.text) << s.value;
        EXPECT_STREQ(info.szCheckStep, "Succeed");
    }
    // Four bytes hold three characters and the terminator, so "Checking" is cut to "Che".
    char small[4];
    UIL_ConvertCheckStateToPrintName(101, small, sizeof(small));
    EXPECT_STREQ(small, "Che");  // never past the buffer
}

TEST_F(PathInfoTest, PrintablePorts)
{
    // An iSCSI initiator is printed as name, address and host id, and its target as name and
    // target id. IPv6 groups are upper-case hexadecimal without leading zeros, so bytes 02 1b
    // become 21B, and runs of zero groups are written out.
    struct Case {
        const char *what;
        uint32_t type;
        std::string name;
        std::vector<uint8_t> ip;  // bytes 225 onwards
        const char *initiator;
        const char *target;
    } cases[] = {
        {"iSCSI IPv4", 3, "iqn.host", {10, 1, 2, 3}, "iqn.host::10.1.2.3::5", "iqn.host::7"},
        {"iSCSI no address", 3, "iqn.host", {}, "iqn.host::0.0.0.0::5", "iqn.host::7"},
        {"iSCSI IPv6", 3, "iqn.host",
         {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1b, 0x21, 0xff, 0xfe, 0x3c, 0x5a, 0x4c},
         "iqn.host::FE80:0:0:0:21B:21FF:FE3C:5A4C::5", "iqn.host::7"},
        {"RoCE", 6, "nqn.roce", {}, "nqn.roce::5", "nqn.roce"},
        {"FC", 1, "21000024ff000001", {}, "21000024ff000001", "21000024ff000001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VXIOC_DATA_PATH_INFO_ST rec = Logical(1, 11, 19, 0);
        rec.uiPortType = c.type;
        rec.uiHostId = 5;
        rec.uiTgtId = 7;
        memcpy(rec.szInitiatorWWN, c.name.data(), c.name.size());
        memcpy(rec.szTargetWWN, c.name.data(), c.name.size());
        // The address is binary data inside the initiator's name field, beyond the name and its
        // terminator; a case without bytes leaves zeros there, read as 0.0.0.0.
        for (size_t i = 0; i < c.ip.size(); ++i) reinterpret_cast<uint8_t *>(rec.szInitiatorWWN)[225 + i] = c.ip[i];
        UIL_PATH_INFO_T info;
        UIL_TransPathInfo(&info, &rec);
        EXPECT_STREQ(info.szInitiatorWwn, c.initiator);
        EXPECT_STREQ(info.szTargetWwn, c.target);
    }
}

TEST_F(PathInfoTest, LongAndUnterminatedPortNames)
{
    // An iSCSI name is cut where the address begins.
    VXIOC_DATA_PATH_INFO_ST rec = Logical(1, 11, 19, 0);
    rec.uiPortType = 3;
    // Bytes 0 to 223 are filled and the zero at 224 lies just before the address, yet the name is
    // cut to 223 characters. The target's 230 bytes are cut at the same length, although no
    // address is printed with it.
    memset(rec.szInitiatorWWN, 'n', 224);
    memset(rec.szTargetWWN, 't', 230);
    UIL_PATH_INFO_T info;
    UIL_TransPathInfo(&info, &rec);
    EXPECT_EQ(std::string(info.szInitiatorWwn), std::string(223, 'n') + "::0.0.0.0::0");
    EXPECT_EQ(std::string(info.szTargetWwn), std::string(223, 't') + "::0");

    // A RoCE initiator and any other port filling its whole field: read within the 241 bytes.
    for (uint32_t type : {6u, 1u}) {
        rec = Logical(1, 11, 19, 0);
        rec.uiPortType = type;
        rec.uiHostId = 2;
        memset(rec.szInitiatorWWN, 'r', sizeof(rec.szInitiatorWWN));
        // Should the conversion read on into this padding, an x would appear in the text.
        memset(rec.aucPad5, 'x', sizeof(rec.aucPad5));
        UIL_TransPathInfo(&info, &rec);
        EXPECT_EQ(std::string(info.szInitiatorWwn), std::string(241, 'r') + (type == 6 ? "::2" : "")) << type;
    }
}

TEST_F(PathInfoTest, FieldsAroundTheTexts)
{
    VXIOC_DATA_PATH_INFO_ST rec = Logical(1, 11, 19, 0);
    // A zero byte inside the name is dropped, not taken as its end: the six bytes a r r 0 a y come
    // out as "array".
    memcpy(rec.szArrayName, "arr\0ay", 6);
    memset(rec.szVenDriverName, 0, sizeof(rec.szVenDriverName));
    memcpy(rec.szVenDriverName, "kq-default", 10);
    // The tag is full to its last byte, so the conversion has to supply the terminator for
    // szDevName.
    memset(rec.aucDeviceTag, 'd', sizeof(rec.aucDeviceTag));
    rec.uiCmdSuccess = 10;
    rec.uiSDInFlight = 4;
    rec.ullPLunId = 9;
    rec.uiLunState = 12;
    UIL_PATH_INFO_T info;
    UIL_TransPathInfo(&info, &rec);
    EXPECT_STREQ(info.szArrayName, "array");
    EXPECT_STREQ(info.szVendorDriverName, "Vendor-specific(DEFAULT)");
    EXPECT_EQ(std::string(info.szDevName), std::string(16, 'd'));
    EXPECT_EQ(info.stReliability.uiCmdSuccessCount, 10u);
    EXPECT_EQ(info.stReliability.uiIoCount, 4u);
    EXPECT_EQ(info.ullLunId, 9u);
    EXPECT_EQ(info.uiLunState, 12u);
    EXPECT_EQ(info.uiTpgId, 1u);

    UIL_TransPathInfo(nullptr, &rec);
    UIL_TransPhyPathInfo(&info, nullptr);
    EXPECT_THAT(Bodies(), Contains("Invalid parameters."));
}

TEST_F(PathInfoTest, IoStateNames)
{
    uint32_t state = 99;
    EXPECT_EQ(UIL_PathSzIostateToUInt("VXIOC_PATH_IO_POTENTIAL_FAULT", &state), 1024);
    EXPECT_EQ(state, 27u);
    // Names match exactly: lower case, a trailing space and an empty string are refused.
    for (const char *bad : {"vxioc_path_io_normal", "VXIOC_PATH_IO_NORMAL ", ""}) {
        // Reset before each call, so the 0 expected below has to be written by the failing call
        // itself.
        state = 99;
        EXPECT_EQ(UIL_PathSzIostateToUInt(bad, &state), 1026) << bad;
        EXPECT_EQ(state, 0u);
    }
    EXPECT_EQ(UIL_PathSzIostateToUInt(nullptr, &state), 1026);
    EXPECT_EQ(UIL_PathSzIostateToUInt("VXIOC_PATH_IO_BUSY", nullptr), 1026);
    EXPECT_THAT(Bodies(), Contains("The input path io state string is unknown state."));
    EXPECT_THAT(Bodies(), Contains("The output path io state is NULL."));
}

}  // namespace
