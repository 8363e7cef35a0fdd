// Whole-file push of the user configuration against a fake control device: what each section and
// block sends, which elements the saved file loses, and where a refusal stops the push.
#include <gmock/gmock.h>

#include "uil_usercfg_parse.h"
#include "uil_usercfg_section.h"
#include "usercfg_driver_env.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace cfgtest;

using Store = DriverStore;
using Block = std::map<std::string, std::string>;

// 40 characters, 8 more than an object name may have.
const std::string kWwn40 = "6001ABCDEF0123456789ABCDEF0123456789ABCD";

// Items that do not belong go; a block whose name the driver cannot take is skipped but stays,
// as the user wrote it, and a second push finds the file as the first left it.
TEST_F(CfgDriverTest, ParseDeletesEveryBadItemKeepsBadlyNamedBlocksAndSendsTheRest)
{
    // Nearly every child stands for one rule. In common, bogus is unknown, qgw_remote belongs to
    // arrays, the second workingmode is a repeat, 61 is out of range for ioretry, and the note is
    // no item at all. Below it, array, disk1 and arrayA-B have no usable object name, and
    // arraySN02 holds only an item that arrays do not take.
    WriteCfg("<common><workingmode>0</workingmode><bogus>1</bogus><qgw_remote>x</qgw_remote>"
             "<workingmode>1</workingmode><ioretry>61</ioretry><!-- note -->"
             "<tw_mode>a&amp;b</tw_mode><tw_primary/></common>"
             "<array><array><workingmode>1</workingmode></array>"
             "<disk1><workingmode>1</workingmode></disk1>"
             "<arrayA-B><workingmode>1</workingmode></arrayA-B>"
             "<arraySN01><qgw_remote>on</qgw_remote><ioretry>1</ioretry></arraySN01>"
             "<arraySN02><ioretry>1</ioretry></arraySN02></array>"
             "<lun><lun" + kWwn40 + "><workingmode>1</workingmode></lun" + kWwn40 + ">"
             "<lunWWN1><loadbalancemode>min-task</loadbalancemode>"
             "<apd_to_pdl_mode>1</apd_to_pdl_mode></lunWWN1></lun>");
    ASSERT_EQ(INTF_UIL_CfgParse(), 1024);

    // One request per section or block that kept items; the empty block sends none.
    const auto sets = Sent(VXIOC_CMD_SET_USER_CFG);
    // Fatal, because the lines below index three requests.
    ASSERT_EQ(sets.size(), 3u);
    // Three items give 332 bytes and one gives 140, so each item takes 96 and the part before the
    // items 44: 44 + 3 * 96 = 332.
    EXPECT_EQ(sets[0]->record.size(), 332u);
    EXPECT_EQ(sets[0]->As<VXIOC_DATA_USER_CFG_ST>().uiType, 100u);
    // The driver gets the decoded text a&b, while the saved file has it escaped again. An empty
    // tw_primary is a valid value and is sent too.
    EXPECT_THAT(Items(*sets[0]), ElementsAre("workingmode=0", "tw_mode=a&b", "tw_primary="));
    EXPECT_EQ(sets[1]->record.size(), 140u);
    EXPECT_STREQ(sets[1]->As<VXIOC_DATA_USER_CFG_ST>().acObjectName, "SN01");
    EXPECT_THAT(Items(*sets[1]), ElementsAre("qgw_remote=on"));
    EXPECT_EQ(sets[2]->As<VXIOC_DATA_USER_CFG_ST>().uiType, 102u);
    EXPECT_STREQ(sets[2]->As<VXIOC_DATA_USER_CFG_ST>().acObjectName, "WWN1");
    EXPECT_THAT(Items(*sets[2]), ElementsAre("loadbalancemode=min-task"));
    // A name that does not fit the record is never cut onto another LUN.
    EXPECT_EQ(store_.count({102, kWwn40.substr(0, 32)}), 0u);

    // Bad items are gone, but badly named blocks keep their contents, and arraySN02 stays as an
    // empty element after losing its only item.
    const std::string cleaned =
        "<?xml version=\"1.0\"?>\n<vxcfg>\n"
        "  <common>\n    <workingmode>0</workingmode>\n    <tw_mode>a&amp;b</tw_mode>\n"
        "    <tw_primary/>\n  </common>\n"
        "  <array>\n    <array>\n      <workingmode>1</workingmode>\n    </array>\n"
        "    <disk1>\n      <workingmode>1</workingmode>\n    </disk1>\n"
        "    <arrayA-B>\n      <workingmode>1</workingmode>\n    </arrayA-B>\n"
        "    <arraySN01>\n      <qgw_remote>on</qgw_remote>\n    </arraySN01>\n"
        "    <arraySN02/>\n  </array>\n"
        "  <lun>\n    <lun" + kWwn40 + ">\n      <workingmode>1</workingmode>\n    </lun" + kWwn40 +
        ">\n    <lunWWN1>\n      <loadbalancemode>min-task</loadbalancemode>\n"
        "    </lunWWN1>\n  </lun>\n</vxcfg>\n";
    EXPECT_EQ(ReadCfg(), cleaned);
    EXPECT_TRUE(LockFreeForOthers(LockPath()));
    ASSERT_EQ(INTF_UIL_CfgParse(), 1024);
    EXPECT_EQ(ReadCfg(), cleaned);
    // The fake device keeps counting over both pushes: three requests each time.
    EXPECT_EQ(Sent(VXIOC_CMD_SET_USER_CFG).size(), 6u);

    // Dropped items are warnings and do not fail the push. The note is reported as comment, the
    // name libxml2 gives such nodes, and the last line comes from arraySN02, which has nothing
    // left to send.
    const auto warns = Bodies("WARN");
    for (const char *line : {"Cfg node bogus isn't the valid item, or not belong to type 100",
                             "Cfg node qgw_remote isn't the valid item, or not belong to type 100",
                             "Cfg node workingmode duplicate",
                             "The value 61 of cfg node ioretry isn't valid",
                             "Cfg node comment isn't the valid item, or not belong to type 100",
                             "Cfg node ioretry isn't the valid item, or not belong to type 101",
                             "Cfg node apd_to_pdl_mode isn't the valid item, or not belong to type 102",
                             "The cfg to notify driver is empty"}) {
        EXPECT_THAT(warns, ::testing::Contains(line));
    }
    // Unusable block names are logged as errors, yet the push goes on and returns 1024; the blocks
    // are still in the cleaned text above.
    const auto errors = Bodies("ERROR");
    for (const std::string &line : {std::string("Array node name (array) invalid, delete it"),
                                   std::string("Array node name (disk1) invalid, delete it"),
                                   std::string("Array node name (arrayA-B) invalid, delete it"),
                                   "Lun node name (lun" + kWwn40 + ") invalid, delete it"}) {
        EXPECT_THAT(errors, ::testing::Contains(line));
    }
    const auto infos = Bodies("INFO");
    // SN02 counts as notified although no request went out for it, since an empty block is not a
    // failure. The common section has no object name, hence the gap after 100.
    for (const char *line : {"Send cfg type(100, ) to driver succ",
                             "Instance(SN01) of array cfg notified to driver",
                             "Instance(SN02) of array cfg notified to driver",
                             "All instances of array cfg have been notified to driver",
                             "Send cfg type(102, WWN1) to driver succ",
                             "All instances of lun cfg have been notified to driver"}) {
        EXPECT_THAT(infos, ::testing::Contains(line));
    }
}

TEST_F(CfgDriverTest, ParseSendsNoMoreThan128ArrayBlocks)
{
    // A badly named child (kept, not sent) takes none of the 128 places; the well-named block
    // past them goes.
    std::string body = "<array><disk1/>";
    // 129 well-named blocks, array2 to array130, follow the badly named one.
    for (int i = 2; i <= 130; ++i) {
        const std::string n = "array" + std::to_string(i);
        body += "<" + n + "><workingmode>1</workingmode></" + n + ">";
    }
    WriteCfg(body + "</array>");
    ASSERT_EQ(INTF_UIL_CfgParse(), 1024);
    const auto sets = Sent(VXIOC_CMD_SET_USER_CFG);
    ASSERT_EQ(sets.size(), 128u);
    EXPECT_STREQ(sets.front()->As<VXIOC_DATA_USER_CFG_ST>().acObjectName, "2");
    // Starting at 2, 128 places end at 2 + 127 = 129. If disk1 had used a place, the last name
    // would be 128.
    EXPECT_STREQ(sets.back()->As<VXIOC_DATA_USER_CFG_ST>().acObjectName, "129");
    const std::string saved = ReadCfg();
    EXPECT_THAT(saved, HasSubstr("<disk1/>"));
    EXPECT_THAT(saved, HasSubstr("<array129>"));
    // A block past the limit is removed from the file, unlike a badly named one, which stays.
    EXPECT_THAT(saved, Not(HasSubstr("<array130>")));
    EXPECT_EQ(CountOf(TraceLog(), "The array instance count exceed limit, delete exceeded instance"),
              1u);
}

TEST_F(CfgDriverTest, ParseDeletesARepeatedSectionUnseen)
{
    WriteCfg("<common><ioretry>5</ioretry></common><array/>"
             "<common><ioretry>7</ioretry><bogus/></common>");
    ASSERT_EQ(INTF_UIL_CfgParse(), 1024);
    // ioretry is 5, so the first section counts; a second one pushed after it would have left 7.
    EXPECT_EQ(store_, (Store{{{100, ""}, Block{{"ioretry", "5"}}}}));
    EXPECT_EQ(ReadCfg(), "<?xml version=\"1.0\"?>\n<vxcfg>\n  <common>\n    <ioretry>5</ioretry>\n"
                         "  </common>\n  <array/>\n</vxcfg>\n");
    // Nothing of the second section was looked at.
    EXPECT_THAT(TraceLog(), Not(HasSubstr("bogus")));
    // The list is exact: the empty array section is present and draws no warning, and only the
    // missing lun section does.
    EXPECT_THAT(Bodies("WARN"), ElementsAre("There is no /vxcfg/lun in XML"));
}

TEST_F(CfgDriverTest, ARefusedBlockStopsThePushAndTheCleanedPartIsSaved)
{
    // arraySN1 and arraySN3 both carry ioretry, which arrays do not take. Which of them loses it
    // shows how far the push came.
    WriteCfg("<common><ioretry>5</ioretry><bogus/></common>"
             "<array><arraySN1><workingmode>0</workingmode><ioretry>1</ioretry></arraySN1>"
             "<arraySN2><workingmode>1</workingmode></arraySN2>"
             "<arraySN3><workingmode>1</workingmode><ioretry>1</ioretry></arraySN3></array>"
             "<lun><lunWWN1><workingmode>1</workingmode></lunWWN1></lun>");
    // The fake device refuses the record for this object name.
    refuseName_ = "SN2";
    EXPECT_EQ(INTF_UIL_CfgParse(), 1031);

    // The driver keeps what it took before the refused block; nothing later was sent.
    EXPECT_EQ(store_, (Store{{{100, ""}, Block{{"ioretry", "5"}}},
                             {{101, "SN1"}, Block{{"workingmode", "0"}}}}));
    // Common, SN1 and the refused SN2. A request counts as sent even when the device turns it
    // down.
    EXPECT_EQ(Sent(VXIOC_CMD_SET_USER_CFG).size(), 3u);
    const std::string saved = ReadCfg();
    // The file is saved although the call returns 1031, so what was cleaned before the refusal
    // stays cleaned.
    EXPECT_THAT(saved, Not(HasSubstr("bogus")));
    EXPECT_THAT(saved, HasSubstr("<arraySN1>\n      <workingmode>0</workingmode>\n    </arraySN1>"));
    // SN3 still has its ioretry because the push ended before reaching it.
    EXPECT_THAT(saved, HasSubstr("<arraySN3>\n      <workingmode>1</workingmode>\n"
                                 "      <ioretry>1</ioretry>\n    </arraySN3>"));
    EXPECT_THAT(saved, HasSubstr("<lunWWN1>"));
    EXPECT_TRUE(LockFreeForOthers(LockPath()));

    const auto errors = Bodies("ERROR");
    const auto first = std::find(errors.begin(), errors.end(), "Send cfg type(101, SN2) to driver failed");
    ASSERT_NE(first, errors.end());
    // From the refusal on, the errors must be exactly these and in this order, each caller adding
    // its line: the send, the notify, the block, then the section.
    EXPECT_EQ(std::vector<std::string>(first, errors.end()),
              (std::vector<std::string>{"Send cfg type(101, SN2) to driver failed",
                                        "Notify user cfgs to driver failed",
                                        "Parse instance(SN2) of array cfg failed",
                                        "Parse XML file abort at step /vxcfg/array"}));
}

// Missing sections are warnings and not errors. The push succeeds, sends nothing and still
// rewrites the file in its saved form, with the XML declaration added.
TEST_F(CfgDriverTest, ParseOfAFileWithoutSectionsSendsNothing)
{
    WriteFile(CfgPath(), "<vxcfg></vxcfg>");
    ASSERT_EQ(INTF_UIL_CfgParse(), 1024);
    EXPECT_TRUE(sent_.empty());
    EXPECT_THAT(Bodies("WARN"), ElementsAre("There is no /vxcfg/common in XML",
                                            "There is no /vxcfg/array in XML",
                                            "There is no /vxcfg/lun in XML"));
    EXPECT_EQ(ReadCfg(), "<?xml version=\"1.0\"?>\n<vxcfg/>\n");
}

TEST_F(CfgDriverTest, ParseOfABrokenOrLockedFileFailsWithoutTouchingIt)
{
    // Broken: the backup stays the good copy it was.
    WriteFile(BakPath(), "<vxcfg/>");
    // The elements are never closed, so parsing fails with 1062. The backup must not be replaced
    // by this text, or the last good copy would be lost.
    WriteFile(CfgPath(), "<vxcfg><common>");
    EXPECT_EQ(INTF_UIL_CfgParse(), 1062);
    EXPECT_EQ(ReadFile(BakPath()), "<vxcfg/>");
    EXPECT_THAT(Bodies("ERROR"), ::testing::Contains("The XML cfg file is broken"));
    EXPECT_THAT(Bodies("ERROR"), ::testing::Contains("Init XML cfg file failed"));

    // Held by another process: one retry after the (shortened) wait, then 1030.
    const std::string good = "<vxcfg><common><ioretry>5</ioretry></common></vxcfg>";
    WriteFile(CfgPath(), good);
    LockHolder holder(LockPath());
    EXPECT_EQ(INTF_UIL_CfgParse(), 1030);
    // The text written above has no XML declaration, so even a save without changes would show up
    // here.
    EXPECT_EQ(ReadCfg(), good);
    EXPECT_TRUE(sent_.empty());
    holder.Release();
    // The same call works once the lock is free, so the failed attempt left nothing behind that
    // blocks the next one.
    EXPECT_EQ(INTF_UIL_CfgParse(), 1024);
    EXPECT_EQ(store_.size(), 1u);
}

TEST(UserCfgSection, TableAndXPathTexts)
{
    ASSERT_NE(UIL_CfgGetSectionByType(101), nullptr);
    EXPECT_STREQ(UIL_CfgGetSectionByType(101)->pcXPath, "/vxcfg/array");
    // Index 2 fixes the row order as common, array, lun.
    EXPECT_EQ(UIL_CfgGetSectionByType(102), &g_uilUserCfgSectionTable[2]);
    EXPECT_EQ(UIL_CfgGetSectionByType(103), nullptr);

    char small[20];
    // The fill shows that the builder itself writes the terminator at the start.
    memset(small, 'x', sizeof(small));
    // The full path has 40 characters and needs 41 bytes. Cut to 20 it would read
    // /vxcfg/array/array0, the path of another block, so a text that does not fit must come back
    // empty.
    UIL_CfgBuildArrayXPath(small, sizeof(small), "0123456789", "workingmode");
    EXPECT_EQ(small[0], '\0');
    char buf[128];
    UIL_CfgBuildArrayXPath(buf, sizeof(buf), "0123456789", "workingmode");
    EXPECT_STREQ(buf, "/vxcfg/array/array0123456789/workingmode");
    // Without an item name the path ends at the block.
    UIL_CfgBuildLunXPath(buf, sizeof(buf), "WWN1", nullptr);
    EXPECT_STREQ(buf, "/vxcfg/lun/lunWWN1");
    UIL_CfgBuildCommonXPath(buf, sizeof(buf), nullptr, "ioretry");
    EXPECT_STREQ(buf, "/vxcfg/common/ioretry");

    UIL_CFG_NODE_PATH_T path = {};
    ASSERT_EQ(UIL_CfgBuildLunNodePath(&path, "WWN1", "ioretry"), 1024);
    // Section, block and item; a common path has no block level and a depth of 2.
    EXPECT_EQ(path.uiDepth, 3u);
    EXPECT_STREQ(path.apcNames[0], "lun");
    EXPECT_STREQ(path.apcNames[1], "lunWWN1");
    EXPECT_STREQ(path.apcNames[2], "ioretry");
    // The block name is joined from prefix and object name for this path, so it has to be released
    // after use; the pointer is null afterwards.
    UIL_CfgFreeLunNodePath(&path);
    EXPECT_EQ(path.apcNames[1], nullptr);
    ASSERT_EQ(UIL_CfgBuildCommonNodePath(&path, nullptr, "ioretry"), 1024);
    EXPECT_EQ(path.uiDepth, 2u);
}

}  // namespace
