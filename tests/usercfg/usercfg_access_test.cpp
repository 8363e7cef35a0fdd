// Reading and setting one item: getters on every kind of absence, the setters' locked pass with
// its failures, the one-item record, and removal of item and block elements.
#include <gmock/gmock.h>

#include <libxml/parser.h>

#include "uil_usercfg_access.h"
#include "usercfg_driver_env.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using namespace cfgtest;

// The tests write a small XML file, run the UIL_ calls on it and compare the file, the fake
// driver's store_ and sent_, and the trace lines. The open document is shared state behind
// UIL_CfgGetXmlDoc: a getter whose last argument is true opens and closes it itself, while false
// reads the one the caller opened. A setter changes both file and driver, or neither. This body
// holds the lunWWN1 block twice on purpose, for the reads and the removal that meet duplicates.
const char *kBody =
    "<common><ioretry>5</ioretry><tw_mode/></common>"
    "<array><arraySN1><qgw_remote>on</qgw_remote></arraySN1></array>"
    "<lun><lunWWN1><workingmode>0</workingmode></lunWWN1><lunWWN1><workingmode>1</workingmode>"
    "</lunWWN1></lun>";

TEST_F(CfgDriverTest, GettersFindItemsAndLeaveTheBufferAloneOnFailure)
{
    WriteCfg(kBody);
    const std::string long33(33, 'A');
    // type picks the getter: 100 common, 101 array, otherwise LUN. The name becomes part of the
    // node path, so SN1/../../common would lead from the array section to common's ioretry; such a
    // name gives 1026 before a lookup. A name of 33 characters is refused the same way.
    struct Case {
        uint32_t type;
        const char *name;
        const char *item;
        uint32_t size;
        int ret;
        const char *value;  // what the buffer holds afterwards
    } cases[] = {
        {100, nullptr, "ioretry", 2, 1024, "5"},
        {100, nullptr, "ioretry", 1, 1030, "untouched"},  // the value and its NUL do not fit
        {100, nullptr, "tw_mode", 16, 1024, ""},
        {100, nullptr, "failbackdelaytime", 16, 1056, "untouched"},
        {101, "SN1", "qgw_remote", 16, 1024, "on"},
        {101, "SN2", "qgw_remote", 16, 1056, "untouched"},
        {101, "", "qgw_remote", 16, 1026, "untouched"},
        {101, "SN1/../../common", "ioretry", 16, 1026, "untouched"},
        {102, "WWN1", "workingmode", 16, 1024, "0"},  // the first of two blocks
        {102, "WWN1", "ioretry", 16, 1056, "untouched"},
        {102, long33.c_str(), "workingmode", 16, 1026, "untouched"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.item);
        // The text placed here beforehand tells a buffer left alone from one set to an empty
        // string, as tw_mode does. c.size, not the array's real size, is what the getter is told:
        // 2 holds "5" and its NUL, 1 does not.
        char buf[16] = "untouched";
        int ret = c.type == 100   ? UIL_GetCommonConfig(c.item, buf, c.size, true)
                  : c.type == 101 ? UIL_GetArrayConfig(c.name, c.item, buf, c.size, true)
                                  : UIL_GetLunConfig(c.name, c.item, buf, c.size, true);
        EXPECT_EQ(ret, c.ret);
        EXPECT_STREQ(buf, c.value);
        // The getter has to release the document on its failure paths too, or a later open would
        // start with one still held.
        EXPECT_EQ(UIL_CfgGetXmlDoc(), nullptr);
    }
    EXPECT_THAT(Bodies("ERROR"), Contains("Buffer size 1 insufficient, need 2"));
    // The block's element name is the section name and the object name joined, so array and SN2
    // give arraySN2.
    EXPECT_THAT(Bodies("ERROR"), Contains("Query XML node of /vxcfg/array/arraySN2/qgw_remote failed"));
    EXPECT_THAT(Bodies("ERROR"), Contains("Got empty SN when query array config"));

    // A missing section, and a getter on the document the caller holds open.
    WriteCfg("<common/>");
    char buf[16] = "untouched";
    // A section that is missing altogether gives the same 1056 as a missing item.
    EXPECT_EQ(UIL_GetLunConfig("WWN1", "workingmode", buf, sizeof(buf), true), 1056);
    ASSERT_EQ(UIL_CfgOpenFile(false), 1024);
    EXPECT_EQ(UIL_GetCommonConfig("ioretry", buf, sizeof(buf), false), 1056);
    // With false the getter works on the caller's document and must leave it open, also when the
    // item is not found.
    EXPECT_NE(UIL_CfgGetXmlDoc(), nullptr);
    EXPECT_STREQ(buf, "untouched");
    // An empty SN is refused before the file is read: no file at all gives 1026, not 1062.
    (void)UIL_CfgCloseFile(false);
    std::filesystem::remove(CfgPath());
    EXPECT_EQ(UIL_GetArrayConfig("", "qgw_remote", buf, sizeof(buf), true), 1026);
    // A valid name gets as far as the open, which fails with 1062 because the file is gone.
    EXPECT_EQ(UIL_GetArrayConfig("SN1", "qgw_remote", buf, sizeof(buf), true), 1062);
}

TEST_F(CfgDriverTest, SetCreatesSectionBlockAndItemAndTellsTheDriver)
{
    WriteCfg("<common><ioretry>5</ioretry></common>");
    ASSERT_EQ(UIL_SetArrayConfig("SN7", "lb_io_threshold", "50"), 1024);
    const auto sets = Sent(VXIOC_CMD_SET_USER_CFG);
    ASSERT_EQ(sets.size(), 1u);
    // The one-item record: 140 bytes, the fields cut within their sizes, zeros elsewhere.
    std::vector<uint8_t> want(140, 0);
    // Layout of the record: the type at 0, the name at 4 in 33 bytes padded up to 40, a 1 at 40,
    // the key at 44 in 32 bytes and the value at 76 in 64, which ends at 140. Only the lowest byte
    // of each number is set, so the comparison expects a little-endian host.
    want[0] = 101;
    memcpy(&want[4], "SN7", 3);
    want[40] = 1;
    memcpy(&want[44], "lb_io_threshold", 15);
    memcpy(&want[76], "50", 2);
    EXPECT_EQ(sets[0]->record, want);
    // Saving writes the whole document again with two-space indentation, so the untouched common
    // section changes its layout as well. The missing array section and arraySN7 block are created
    // on the way to the item.
    EXPECT_EQ(ReadCfg(), "<?xml version=\"1.0\"?>\n<vxcfg>\n  <common>\n    <ioretry>5</ioretry>\n"
                         "  </common>\n  <array>\n    <arraySN7>\n"
                         "      <lb_io_threshold>50</lb_io_threshold>\n    </arraySN7>\n"
                         "  </array>\n</vxcfg>\n");
    // The backup keeps the bytes from before the edit, still without indentation.
    EXPECT_EQ(ReadFile(BakPath()), "<?xml version=\"1.0\"?>\n<vxcfg><common><ioretry>5</ioretry>"
                                   "</common></vxcfg>\n");
    EXPECT_TRUE(LockFreeForOthers(LockPath()));

    // The same value again: the warning, and still the driver and the save.
    ClearTraceLog();
    ASSERT_EQ(UIL_SetArrayConfig("SN7", "lb_io_threshold", "50"), 1024);
    // ClearTraceLog empties the trace only, so this count includes the request of the first set.
    EXPECT_EQ(Sent(VXIOC_CMD_SET_USER_CFG).size(), 2u);
    EXPECT_THAT(Bodies("WARN"), Contains("Try to set the same cfg value 50 to node "
                                         "/vxcfg/array/arraySN7/lb_io_threshold"));

    // A LUN block as the last child of an existing section, next to the common item.
    ASSERT_EQ(UIL_SetLunConfig("WWN9", "loadbalancemode", "round-robin"), 1024);
    ASSERT_EQ(UIL_SetCommonConfig("ioretry", "6"), 1024);
    // store_ is keyed by type and object name, with an empty name for the common section. It holds
    // what was sent, not what the file started with: ioretry appears as 6 because of the set just
    // above, and the value 50 sent twice is one entry.
    EXPECT_EQ(store_, (DriverStore{{{100, ""}, {{"ioretry", "6"}}},
                                   {{101, "SN7"}, {{"lb_io_threshold", "50"}}},
                                   {{102, "WWN9"}, {{"loadbalancemode", "round-robin"}}}}));
    char buf[32] = {};
    EXPECT_EQ(UIL_GetLunConfig("WWN9", "loadbalancemode", buf, sizeof(buf), true), 1024);
    EXPECT_STREQ(buf, "round-robin");
    EXPECT_EQ(UIL_GetCommonConfig("ioretry", buf, sizeof(buf), true), 1024);
    EXPECT_STREQ(buf, "6");
}

TEST_F(CfgDriverTest, ValuesAreStoredAsLiteralText)
{
    WriteCfg("<common/>");
    // "&amp;" has to come back as those five characters, so its ampersand must itself be escaped
    // in the file, as &amp;amp;. The empty value must be found as an empty item and not reported
    // as absent with 1056.
    for (const char *value : {"a&b", "<x>", "&amp;", "&#65;", ""}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(UIL_SetCommonConfig("tw_mode", value), 1024);
        char buf[16] = "untouched";
        ASSERT_EQ(UIL_GetCommonConfig("tw_mode", buf, sizeof(buf), true), 1024);
        EXPECT_STREQ(buf, value);
        // The driver gets the caller's text as it is, without the escaping that the XML needs.
        EXPECT_EQ((store_[{100, ""}]["tw_mode"]), value);
    }
}

TEST_F(CfgDriverTest, FailedSetsLeaveFileDriverAndLockAsTheyWere)
{
    // The text is not indented, while a save indents it. Comparing the file with it therefore also
    // catches a save that changed no value.
    const std::string before = "<?xml version=\"1.0\"?>\n<vxcfg><common><ioretry>5</ioretry>"
                               "</common><lun/></vxcfg>\n";
    struct Case {
        const char *what;
        std::function<int()> set;
        int ret;
        const char *line;  // ERROR line, "" for none
        const char *func;  // the function the line is written under
    } cases[] = {
        {"item out of scope", [] { return UIL_SetCommonConfig("qgw_remote", "x"); }, 1030,
         "Cfg node qgw_remote isn't the valid item, or not belong to common region",
         "UIL_SetConfig"},
        {"common item on a lun", [] { return UIL_SetLunConfig("WWN1", "apd_to_pdl_mode", "1"); },
         1030, "Set lun (WWN1) cfg <apd_to_pdl_mode=1> failed", "UIL_SetLunConfig"},
        {"invalid value", [] { return UIL_SetCommonConfig("ioretry", "61"); }, 1030,
         "61 isn't valid for item ioretry", "UIL_SetConfig"},
        {"driver refuses", [] { return UIL_SetArrayConfig("BAD", "workingmode", "1"); }, 1030,
         "Notify array (BAD) cfg <workingmode=1> to driver failed", "UIL_SetArrayConfig"},
        {"SN too long", [] { return UIL_SetArrayConfig(std::string(33, 'S').c_str(), "workingmode", "1"); },
         1026, "Got invalid SN when set array config", "UIL_SetArrayConfig"},
        {"SN with a path", [] { return UIL_SetArrayConfig("S/../../common", "ioretry", "1"); },
         1026, "Got invalid SN when set array config", "UIL_SetArrayConfig"},
        {"empty WWN", [] { return UIL_SetLunConfig("", "workingmode", "1"); }, 1026,
         "Got invalid WWN when set lun config", "UIL_SetLunConfig"},
        {"no value", [] { return UIL_SetCommonConfig("ioretry", nullptr); }, 1026,
         "Got NULL item or value when set cfg", "UIL_SetCommonConfig"},
    };
    // The fake driver refuses requests for this object name, which only the "driver refuses" row
    // uses.
    refuseName_ = "BAD";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starting each row from the same bytes keeps one row's outcome from hiding another's.
        WriteFile(CfgPath(), before);
        ClearTraceLog();
        EXPECT_EQ(c.set(), c.ret);
        EXPECT_EQ(ReadCfg(), before);
        EXPECT_TRUE(store_.empty());
        EXPECT_TRUE(LockFreeForOthers(LockPath()));
        EXPECT_EQ(UIL_CfgGetXmlDoc(), nullptr);
        bool seen = false;
        // Text and function must match on the same line, since a failing set may write several
        // lines under different functions.
        for (const uiatest::TraceLine &l : Lines())
            seen = seen || (l.body == c.line && l.func == c.func);
        EXPECT_TRUE(seen) << c.line;
    }
    // The refused item reached the driver; the invalid names never did.
    EXPECT_EQ(Sent(VXIOC_CMD_SET_USER_CFG).size(), 1u);
}

TEST_F(CfgDriverTest, SetFailsWhenTheFileCannotBeOpened)
{
    EXPECT_EQ(UIL_SetCommonConfig("ioretry", "6"), 1062);  // no file
    WriteCfg("<common/>");
    // The file exists now, so the second failure comes from the lock, which holder keeps until the
    // test ends. It gives 1030 after one retry, where the missing file gave 1062.
    LockHolder holder(LockPath());
    EXPECT_EQ(UIL_SetCommonConfig("ioretry", "6"), 1030);
    EXPECT_THAT(Bodies("ERROR"), Contains("user_cfg.xml cannot be opened, and will retry for once"));
    EXPECT_THAT(Bodies("ERROR"), Contains("Init XML cfg file failed"));
    // Covers both failures: the driver is not told of a value that cannot be stored.
    EXPECT_TRUE(sent_.empty());
}

TEST_F(CfgDriverTest, SetArrayConfigFileWritesTheFileOnly)
{
    WriteCfg("");
    // The section and block are created as in UIL_SetArrayConfig, but no request goes out.
    ASSERT_EQ(UIL_SetArrayConfigFile("SN1", "qgw_remote", "on"), 1024);
    EXPECT_TRUE(sent_.empty());
    EXPECT_THAT(ReadCfg(), HasSubstr("<arraySN1>\n      <qgw_remote>on</qgw_remote>"));
}

TEST_F(CfgDriverTest, NotifyItemRecordCutsLongTextsAndRefusesBadNames)
{
    const std::string key40(40, 'k');
    const std::string value70(70, 'v');
    ASSERT_EQ(UIL_CfgNotifyItemToDriver(100, nullptr, key40.c_str(), value70.c_str()), 1024);
    // The record belongs to sent_, so the reference outlives the temporary list that Sent returns.
    // It is read before another request is sent.
    const auto &rec = Sent(VXIOC_CMD_SET_USER_CFG).at(0)->As<VXIOC_DATA_USER_CFG_ST>();
    EXPECT_EQ(std::string(rec.acObjectName, 33), std::string(33, '\0'));
    // A key of 40 characters is cut to 31 and a value of 70 to 63, which leaves room for the NUL
    // in fields of 32 and 64 bytes.
    EXPECT_EQ(std::string(rec.astItems[0].acKey), key40.substr(0, 31));
    EXPECT_EQ(std::string(rec.astItems[0].acValue), value70.substr(0, 63));

    // A name is not cut like a key or value, because the shortened name could be that of another
    // object.
    EXPECT_EQ(UIL_CfgNotifyItemToDriver(102, std::string(40, 'A').c_str(), "workingmode", "1"), 1026);
    EXPECT_EQ(UIL_CfgNotifyItemToDriver(101, nullptr, "workingmode", "1"), 1026);
    EXPECT_EQ(UIL_CfgNotifyItemToDriver(101, "SN1", "workingmode", nullptr), 1026);
    EXPECT_EQ(sent_.size(), 1u);
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1030; };
    // The driver's 1030 is reported as 1031 at this level; UIL_SetArrayConfig turns a refused
    // notification into 1030 again.
    EXPECT_EQ(UIL_CfgNotifyItemToDriver(101, "SN1", "workingmode", "1"), 1031);
    EXPECT_THAT(Bodies("ERROR"), Contains("Send set cfg <workingmode = 1> to driver failed"));
}

TEST_F(CfgDriverTest, DeleteXmlNodeAndExistenceTests)
{
    WriteCfg(kBody);
    ASSERT_EQ(UIL_CfgOpenFile(true), 1024);
    // Despite the name, 1024 means that the node exists: lunWWN1 has children and still gives it.
    // An absent node gives 1056 and a path that is not valid XPath 1030.
    EXPECT_EQ(UIL_CfgQueryXmlNodeIsEmpty("/vxcfg/lun/lunWWN1"), 1024);
    EXPECT_EQ(UIL_CfgQueryXmlNodeIsEmpty("/vxcfg/lun/lunWWN2"), 1056);
    EXPECT_EQ(UIL_CfgQueryXmlNodeIsEmpty("/vxcfg/[["), 1030);

    EXPECT_EQ(UIL_CfgDeleteXmlNode(102, "WWN2", nullptr), 1056);
    EXPECT_THAT(Bodies("ERROR"), Contains("/vxcfg/lun/lunWWN2 not exist in XML"));
    EXPECT_EQ(UIL_CfgDeleteXmlNode(102, "WWN1", nullptr), 1024);  // both: the open made them one
    // The item is looked up inside its own block, so the ioretry of the common section does not
    // count here.
    EXPECT_EQ(UIL_CfgDeleteXmlNode(101, "SN1", "ioretry"), 1056);
    // The block's only item goes, and the block itself stays as an empty arraySN1 element in the
    // saved file.
    EXPECT_EQ(UIL_CfgDeleteXmlNode(101, "SN1", "qgw_remote"), 1024);
    EXPECT_EQ(UIL_CfgDeleteXmlNode(100, nullptr, "ioretry"), 1024);
    EXPECT_EQ(UIL_CfgDeleteXmlNode(100, nullptr, nullptr), 1026);  // never the common section
    // The quote and brackets in this name would change the meaning of a path built from it, so the
    // name is refused before a lookup.
    EXPECT_EQ(UIL_CfgDeleteXmlNode(101, "SN1\"]|//*[\"", nullptr), 1026);
    // Closing with true writes the removals to the file; until then they exist only in the open
    // document.
    ASSERT_EQ(UIL_CfgCloseFile(true), 1024);
    EXPECT_EQ(ReadCfg(), "<?xml version=\"1.0\"?>\n<vxcfg>\n  <common>\n    <tw_mode/>\n"
                         "  </common>\n  <array>\n    <arraySN1/>\n  </array>\n  <lun/>\n</vxcfg>\n");
    EXPECT_EQ(UIL_CfgDeleteXmlNode(101, "SN1", nullptr), 1030);  // no open document

    // This one answers 1 or 0 and not with the 1024 family of results.
    EXPECT_EQ(UIL_CfgXmlFileExists(), 1);
    std::filesystem::remove(CfgPath());
    EXPECT_EQ(UIL_CfgXmlFileExists(), 0);
}

}  // namespace
