// A user configuration written by hand (or by an older upgrade) that names one LUN or array in
// more than one block, repeats a section or an item: the value in force is the same whether it is
// read, sent whole to the driver or changed by a set, clear or delete.
#include <gmock/gmock.h>

#include <functional>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "uil_cfg_delete.h"
#include "uil_full_cfg.h"
#include "uil_usercfg_access.h"
#include "uil_usercfg_parse.h"
#include "usercfg_driver_env.h"

namespace cfgtest {
namespace {

const char *const kItems[] = {"workingmode", "loadbalancemode", "lb_io_threshold", "luntrespass"};

// The LUN's first block lacks lb_io_threshold, which its second one holds; the first block also
// holds luntrespass three times, the later copies with another value than the first. The array
// has two blocks as well, and a second lun section names the LUN once more.
const char *const kRepeated =
    "<common><lb_io_threshold>300</lb_io_threshold></common>"
    "<array><arraySN1><loadbalancemode>min-task</loadbalancemode></arraySN1>"
    "<arraySN1><workingmode>0</workingmode><loadbalancemode>round-robin</loadbalancemode></arraySN1>"
    "</array>"
    "<lun><lunW1><loadbalancemode>round-robin</loadbalancemode><luntrespass>0</luntrespass>"
    "<luntrespass>1</luntrespass><luntrespass>1</luntrespass></lunW1>"
    "<lunW1><lb_io_threshold>777</lb_io_threshold><loadbalancemode>min-queue-depth</loadbalancemode>"
    "</lunW1></lun>"
    "<common><lb_io_threshold>9</lb_io_threshold></common>"
    "<lun><lunW1><workingmode>1</workingmode></lunW1></lun>";

// The sections below the root of a file as it lies on disk, without the fold that every open makes.
std::vector<std::string> SectionsOnDisk(const std::string &text)
{
    std::vector<std::string> out;
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    for (xmlNodePtr n = root != nullptr ? root->children : nullptr; n != nullptr; n = n->next)
        if (n->type == XML_ELEMENT_NODE) out.emplace_back(reinterpret_cast<const char *>(n->name));
    xmlFreeDoc(doc);
    return out;
}

class CfgRepeatTest : public CfgDriverTest {
 protected:
    // The values in force of the four items as the management library reads them.
    std::vector<std::string> Read() const
    {
        std::vector<std::string> out;
        for (const char *item : kItems) {
            char value[64] = "?";
            EXPECT_EQ(UIL_GetConfigInForce("W1", "SN1", item, value, sizeof(value)), 1024) << item;
            out.push_back(value);
        }
        return out;
    }
    // The same as the driver resolves them from what it was sent: LUN, array, common, default.
    std::vector<std::string> Driver() const
    {
        std::vector<std::string> out;
        for (const char *item : kItems) {
            std::string value = UIL_CfgGetItemDefault(item);
            for (const auto &scope : {std::pair<uint32_t, std::string>{100, ""}, {101, "SN1"}, {102, "W1"}}) {
                const auto block = store_.find(scope);
                if (block != store_.end() && block->second.count(item) != 0) value = block->second.at(item);
            }
            out.push_back(value);
        }
        return out;
    }
};

TEST_F(CfgRepeatTest, ReadersThePushAndEveryEditAgreeOnTheValueInForce)
{
    const std::string wm = UIL_CfgGetItemDefault("workingmode");
    const std::string trespass = UIL_CfgGetItemDefault("luntrespass");
    UIL_OPER_LOG_PARA_T para = {};
    struct Case {
        const char *what;
        std::function<int()> edit;
        std::vector<std::string> want;  // workingmode, loadbalancemode, lb_io_threshold, luntrespass
        const char *gone;               // no block of this name is left in the file
        bool saves = true;              // the edit writes the file
    } cases[] = {
        {"nothing edited", [] { return 1024; }, {"0", "round-robin", "777", "0"}, "", false},
        {"set on the LUN", [] { return UIL_SetLunConfig("W1", "lb_io_threshold", "5"); },
         {"0", "round-robin", "5", "0"}, ""},
        {"LUN cleared", [&] { return INTF_UIL_DelLunConfig("CLI", 0, "W1", nullptr, &para, 1); },
         {"0", "min-task", "300", trespass}, "lunW1"},
        {"LUN item deleted", [&] { return INTF_UIL_DelLunConfig("CLI", 0, "W1", "lb_io_threshold", &para, 1); },
         {"0", "round-robin", "300", "0"}, ""},
        {"LUN item held three times deleted",
         [&] { return INTF_UIL_DelLunConfig("CLI", 0, "W1", "luntrespass", &para, 1); },
         {"0", "round-robin", "777", trespass}, ""},
        {"array cleared", [&] { return INTF_UIL_DelArrayConfig("CLI", 0, "SN1", nullptr, &para); },
         {wm, "round-robin", "777", "0"}, "arraySN1"},
        {"set on the array", [] { return UIL_SetArrayConfig("SN1", "workingmode", "1"); },
         {"1", "round-robin", "777", "0"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The driver holds what the daemon sent at its start; the file is as written by hand.
        WriteCfg(kRepeated);
        store_.clear();
        ASSERT_EQ(INTF_UIL_CfgParse(), 1024);
        WriteCfg(kRepeated);

        ASSERT_EQ(c.edit(), 1024);
        // The edit saves what its open folded: each section and each named block once. A later
        // open would fold again and hide what was written, so the file is read as it lies.
        if (c.saves) {
            const std::string saved = ReadCfg();
            EXPECT_THAT(SectionsOnDisk(saved), testing::ElementsAre("common", "array", "lun")) << saved;
            EXPECT_LE(CountOf(saved, "<lunW1>"), 1u) << saved;
            EXPECT_LE(CountOf(saved, "<arraySN1>"), 1u) << saved;
        }
        EXPECT_EQ(Read(), c.want);
        EXPECT_EQ(Driver(), c.want);
        // The daemon's next start sends the whole file again.
        store_.clear();
        ASSERT_EQ(INTF_UIL_CfgParse(), 1024);
        EXPECT_EQ(Driver(), c.want);
        EXPECT_EQ(Read(), c.want);

        const std::string cfg = ReadCfg();
        EXPECT_LE(CountOf(cfg, "<lunW1>"), 1u) << cfg;
        EXPECT_LE(CountOf(cfg, "<arraySN1>"), 1u) << cfg;
        if (c.gone[0] != '\0') {
            EXPECT_EQ(CountOf(cfg, c.gone), 0u) << cfg;
        }
    }

    // Only a plain serial number or WWN names a block: badly named ones stay as the user wrote
    // them, and a file that names every object once comes back from an edit unchanged.
    const char *const plain =
        "<?xml version=\"1.0\"?>\n<vxcfg>\n  <common>\n    <ioretry>5</ioretry>\n  </common>\n  <array>\n"
        "    <disk1>\n      <workingmode>1</workingmode>\n    </disk1>\n    <disk1>\n"
        "      <workingmode>0</workingmode>\n    </disk1>\n    <arraySN1>\n"
        "      <workingmode>1</workingmode>\n    </arraySN1>\n  </array>\n  <lun>\n    <lunW1>\n"
        "      <luntrespass>1</luntrespass>\n    </lunW1>\n    <lunW2/>\n  </lun>\n</vxcfg>\n";
    WriteFile(CfgPath(), plain);
    ASSERT_EQ(UIL_CfgOpenFile(true), 1024);
    ASSERT_EQ(UIL_CfgCloseFile(true), 1024);
    EXPECT_EQ(ReadCfg(), plain);
}

}  // namespace
}  // namespace cfgtest
