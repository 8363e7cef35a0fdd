// Deleting array and LUN configuration: the delete record, what the XML and the driver hold after
// each outcome, the operation-log record and the trace lines the log flag lets through.
#include <gmock/gmock.h>

#include "uil_cfg_delete.h"
#include "usercfg_driver_env.h"

namespace {

using ::testing::Contains;
using ::testing::Not;
using namespace cfgtest;

// The tests delete blocks and items that are present both in this file and in the fake driver's
// store, then compare the two sides. A deletion fills the caller's operation record, opens the
// file under its lock, looks for the node, asks the driver to delete and only then saves, so a
// refusal leaves the file unchanged. UIL_CfgDelFromDriver sends that one request. Something that
// is not in the file counts as deleted and gives 1024 without a request.
const char *kCfg = "<common><ioretry>5</ioretry></common>"
                   "<array><arraySN1><workingmode>1</workingmode><qgw_remote>on</qgw_remote>"
                   "</arraySN1><arrayEMPTY/></array>"
                   "<lun><lunWWN1><workingmode>0</workingmode></lunWWN1></lun>";

// Matches the array and LUN blocks of the file except arrayEMPTY: a block without items has no
// counterpart in the driver, which is why its removal touches the file only.
const DriverStore kStore = {{{101, "SN1"}, {{"workingmode", "1"}, {"qgw_remote", "on"}}},
                            {{102, "WWN1"}, {{"workingmode", "0"}}}};

// Gives each test the same file, driver store and patterned operation record. before_ is read back
// from disk, so later comparisons are byte for byte with what was really written.
class CfgDeleteTest : public CfgDriverTest {
 protected:
    void SetUp() override
    {
        CfgDriverTest::SetUp();
        WriteCfg(kCfg);
        before_ = ReadCfg();
        store_ = kStore;
        // With this pattern a zero found later was written by the call, and 0x5A5A5A5A in a number
        // means that it was not touched.
        memset(&para_, 0x5A, sizeof(para_));
    }
    void ExpectPara(uint32_t type, uint32_t id) const
    {
        EXPECT_EQ(para_.uiObjType, type);
        EXPECT_EQ(para_.uiObjId, id);
        EXPECT_EQ(para_.uiParam, 0u);
        // All 64 bytes are compared, not just the text up to the first NUL.
        EXPECT_EQ(std::string(para_.szValue, sizeof(para_.szValue)), std::string(64, '\0'));
    }
    std::string before_;
    UIL_OPER_LOG_PARA_T para_;
};

TEST_F(CfgDeleteTest, DeleteRecordBytes)
{
    const std::string wwn32(32, 'W');
    const std::string key40(40, 'k');
    // 32 characters is the longest name that fits. The request goes out, and the 1031 is the
    // driver's refusal of a block it does not have.
    ASSERT_EQ(UIL_CfgDelFromDriver(102, wwn32.c_str(), key40.c_str()), 1031);  // no such block
    ASSERT_EQ(UIL_CfgDelFromDriver(101, "SN1", nullptr), 1024);
    const auto dels = Sent(VXIOC_CMD_DEL_USER_CFG);
    ASSERT_EQ(dels.size(), 2u);
    std::vector<uint8_t> want(72, 0);
    want[0] = 102;
    // The name field is 33 bytes, 4 to 36, so the NUL after a full name sits at 36 and the key
    // starts at 37. A key of 40 characters is cut to 31, leaving its NUL at 68, and zeros fill the
    // record up to 72.
    memcpy(&want[4], wwn32.data(), 32);
    memcpy(&want[37], key40.data(), 31);
    EXPECT_EQ(dels[0]->record, want);
    // Without a key the key field stays zero, and the driver takes that as the whole block.
    std::vector<uint8_t> whole(72, 0);
    whole[0] = 101;
    memcpy(&whole[4], "SN1", 3);
    EXPECT_EQ(dels[1]->record, whole);
    EXPECT_THAT(Bodies("ERROR"), Contains("Notify driver to delete <102," + wwn32 + "> failed"));
    EXPECT_THAT(Bodies("INFO"), Contains("Notify driver to delete <101,SN1> succ"));

    // A name the record cannot hold is never cut onto another object; no name at all fails.
    EXPECT_EQ(UIL_CfgDelFromDriver(102, std::string(33, 'W').c_str(), nullptr), 1026);
    // The length is fine here; the dash alone makes the name invalid.
    EXPECT_EQ(UIL_CfgDelFromDriver(102, "W-1", nullptr), 1026);
    EXPECT_EQ(UIL_CfgDelFromDriver(102, nullptr, nullptr), 1030);
    EXPECT_EQ(Sent(VXIOC_CMD_DEL_USER_CFG).size(), 2u);
}

TEST_F(CfgDeleteTest, Outcomes)
{
    // flag reaches only the LUN call, as the array call takes none. An absent array block is noted
    // as INFO and an absent LUN block as ERROR, yet both return 1024.
    struct Case {
        const char *what;
        bool lun;
        const char *name;
        const char *key;
        uint8_t flag;
        int ret;
        bool sent;          // a delete request went to the driver
        bool fileChanged;
        const char *level;  // of the operation's own line, "" for none
        const char *line;
    } cases[] = {
        {"whole array block", false, "SN1", nullptr, 1, 1024, true, true, "", ""},
        {"one array item", false, "SN1", "qgw_remote", 1, 1024, true, true, "", ""},
        {"array absent", false, "SN9", nullptr, 1, 1024, false, false, "INFO",
         "array cfg (SN9) is not found"},
        {"item absent", false, "SN1", "ioretry", 1, 1024, false, false, "INFO",
         "array cfg (SN1) is not found"},
        {"lun absent", true, "WWN9", nullptr, 1, 1024, false, false, "ERROR",
         "lun cfg (WWN9) is not found"},
        {"lun absent, quiet", true, "WWN9", nullptr, 0, 1024, false, false, "", ""},
        {"driver refuses", false, "SN1", "workingmode", 1, 1030, true, false, "ERROR",
         "Notify driver to delete array cfg (SN1) failed"},
        {"driver refuses lun", true, "WWN1", nullptr, 1, 1030, true, false, "ERROR",
         "Notify driver to delete lun cfg (WWN1) failed"},
        {"block without items", false, "EMPTY", nullptr, 1, 1024, false, true, "INFO",
         "array cfg (EMPTY) holds no item, removed from file only"},
        {"invalid SN", false, "SN1/..", nullptr, 1, 1026, false, false, "ERROR",
         "Got invalid SN when delete array config"},
        {"WWN too long", true, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", nullptr, 1, 1026, false, false,
         "ERROR", "Got invalid WWN when delete lun config"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(CfgPath(), before_);
        store_ = kStore;
        sent_.clear();
        ClearTraceLog();
        // The text in what steers the row: only a description that begins with "driver refuses"
        // makes the fake driver refuse the row's object. Rewording such a row changes what it
        // tests.
        refuseName_ = std::string(c.what).rfind("driver refuses", 0) == 0 ? c.name : "";
        const int ret = c.lun ? INTF_UIL_DelLunConfig("CLI", 7, c.name, c.key, &para_, c.flag)
                              : INTF_UIL_DelArrayConfig("CLI", 3, c.name, c.key, &para_);
        EXPECT_EQ(ret, c.ret);
        ExpectPara(c.lun ? 102 : 101, c.lun ? 7 : 3);
        EXPECT_EQ(Sent(VXIOC_CMD_DEL_USER_CFG).size(), c.sent ? 1u : 0u);
        EXPECT_EQ(ReadCfg() != before_, c.fileChanged);
        EXPECT_TRUE(LockFreeForOthers(LockPath()));
        EXPECT_EQ(UIL_CfgGetXmlDoc(), nullptr);
        // Only lines written by the delete functions are collected, since the request below them
        // writes lines of its own. Level and text are joined, so the start of a string shows the
        // level and its end the message.
        std::vector<std::string> own;
        for (const uiatest::TraceLine &l : Lines())
            if (l.func.rfind("INTF_UIL_Del", 0) == 0) own.push_back(l.level + l.body);
        if (c.line[0] != '\0') {
            EXPECT_THAT(own, Contains(::testing::StartsWith(c.level)));
            EXPECT_THAT(own, Contains(::testing::EndsWith(c.line)));
        } else {
            // The message is evaluated only when the expectation fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(own.empty()) << own.front();
        }
    }
}

TEST_F(CfgDeleteTest, WhatFileAndDriverHoldAfterwards)
{
    ASSERT_EQ(INTF_UIL_DelArrayConfig("CLI", 3, "SN1", "qgw_remote", &para_), 1024);
    // The other item must survive in the driver. at() throws if the whole block has gone.
    EXPECT_EQ(store_.at({101, "SN1"}), (std::map<std::string, std::string>{{"workingmode", "1"}}));
    ASSERT_EQ(INTF_UIL_DelLunConfig("CLI", 7, "WWN1", nullptr, &para_, 1), 1024);
    EXPECT_EQ(store_.count({102, "WWN1"}), 0u);
    ASSERT_EQ(INTF_UIL_DelArrayConfig("CLI", 3, "EMPTY", nullptr, &para_), 1024);
    // Removing lunWWN1 leaves an empty lun section behind, and arraySN1 stays because it still has
    // an item.
    EXPECT_EQ(ReadCfg(), "<?xml version=\"1.0\"?>\n<vxcfg>\n  <common>\n    <ioretry>5</ioretry>\n"
                         "  </common>\n  <array>\n    <arraySN1>\n"
                         "      <workingmode>1</workingmode>\n    </arraySN1>\n  </array>\n"
                         "  <lun/>\n</vxcfg>\n");
    // The backup holds the file as it was before the last locked edit.
    EXPECT_THAT(ReadFile(BakPath()), ::testing::HasSubstr("<arrayEMPTY/>"));

    // A key that the XML holds and the driver's block does not: the driver answers 1024 and the
    // file loses the key.
    store_[{101, "SN1"}].clear();
    ASSERT_EQ(INTF_UIL_DelArrayConfig("CLI", 3, "SN1", "workingmode", &para_), 1024);
    // The search covers the whole file, which works because the other workingmode went with
    // lunWWN1 above. clear() emptied the driver's block but kept its entry, so the driver still
    // finds the block and accepts.
    EXPECT_THAT(ReadCfg(), Not(::testing::HasSubstr("workingmode")));
}

TEST_F(CfgDeleteTest, RecordAndLinesBeforeTheOpen)
{
    // The record is filled before the open, also when the open fails.
    {
        // The lock is held only within these braces; the calls further down need it free.
        LockHolder holder(LockPath());
        EXPECT_EQ(INTF_UIL_DelArrayConfig("CLI", 4, "SN1", nullptr, &para_), 1030);
        ExpectPara(101, 4);
    }
    EXPECT_EQ(ReadCfg(), before_);
    EXPECT_TRUE(sent_.empty());

    // An absent name leaves the record alone; an absent record is refused.
    memset(&para_, 0x5A, sizeof(para_));
    // The missing name is reported with 1030 and an ERROR line although the log flag is 0, and it
    // is noticed before the record is filled.
    EXPECT_EQ(INTF_UIL_DelLunConfig("CLI", 4, nullptr, nullptr, &para_, 0), 1030);
    EXPECT_EQ(para_.uiObjType, 0x5A5A5A5Au);
    EXPECT_THAT(Bodies("ERROR"), Contains("Para pointer can't be null."));
    EXPECT_EQ(INTF_UIL_DelLunConfig("CLI", 4, "WWN1", nullptr, nullptr, 1), 1026);

    // With the log flag 0 the operation is silent, but the request's own line is written.
    ClearTraceLog();
    // The fake driver has WWN1, so it is this setting that makes the request fail after the block
    // was found in the file.
    refuseName_ = "WWN1";
    EXPECT_EQ(INTF_UIL_DelLunConfig("CLI", 4, "WWN1", nullptr, &para_, 0), 1030);
    // Flag 0 silences lines written under this function's name. The failure still shows in the
    // returned 1030 and in the line of UIL_CfgDelFromDriver.
    for (const uiatest::TraceLine &l : Lines()) EXPECT_NE(l.func, "INTF_UIL_DelLunConfig") << l.body;
    EXPECT_THAT(Bodies("ERROR"), Contains("Notify driver to delete <102,WWN1> failed"));
    EXPECT_EQ(ReadCfg(), before_);
}

}  // namespace
