// The object handlers: the lookup by whole object key, the operation-log record, and the common,
// array and vlun set routines against a fake driver holding arrays, vluns and the user store.
#include <gmock/gmock.h>

#include <map>
#include <memory>
#include <set>

#include "rename_counter.h"
#include "uil_cfg_handler.h"
#include "uil_usercfg_parse.h"
#include "usercfg_topo_env.h"

namespace cfgtest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(CfgHandlerLookup, WholeKeyFindsItsRowOnly)
{
    EXPECT_EQ(UIL_GetObjectHandler(""), &g_UIL_objectHandlerTable[0]);
    EXPECT_EQ(UIL_GetObjectHandler("array_id"), &g_UIL_objectHandlerTable[1]);
    EXPECT_EQ(UIL_GetObjectHandler("vlun_id"), &g_UIL_objectHandlerTable[2]);
    EXPECT_EQ(g_UIL_objectHandlerTable[0].pfSetHandler, INTF_UIL_SetCommonHandler);
    EXPECT_EQ(g_UIL_objectHandlerTable[1].pfSetHandler, INTF_UIL_SetArrayHandler);
    EXPECT_EQ(g_UIL_objectHandlerTable[2].pfSetHandler, INTF_UIL_SetLunHandler);
    for (const char *key : {"ARRAY_ID", " array_id", "array_id1", "vlun_idx", "vlun"})
        EXPECT_EQ(UIL_GetObjectHandler(key), nullptr) << key;
    EXPECT_EQ(UIL_GetObjectHandler(nullptr), nullptr);
}

class CfgHandlerTest : public CfgTopoTest {
 protected:
    std::string Lun(const std::string &wwn, const std::string &items) const
    {
        return "<lun" + wwn + ">" + items + "</lun" + wwn + ">";
    }
    // Pushes a file in which vluns 0, 1 (array 0) and 2 (array 1) hold luntrespass.
    void VlunsHoldTrespass()
    {
        WriteCfg("<common/><array/><lun>" + Lun(kWwn0, "<luntrespass>1</luntrespass>") +
                 Lun(kWwn1, "<luntrespass>0</luntrespass><lb_io_threshold>5</lb_io_threshold>") +
                 Lun(kWwn2, "<luntrespass>1</luntrespass>") + "</lun>");
        ASSERT_EQ(INTF_UIL_CfgParse(), 1024);
        sent_.clear();
    }
    // "<scope>:<name>:<key>" of each delete and "<scope>:<name>:<items>" of each set, in order.
    std::vector<std::string> StoreRequests() const
    {
        std::vector<std::string> out;
        for (const uiltest::SentRequest &r : sent_) {
            if (r.code == VXIOC_CMD_DEL_USER_CFG) {
                const auto &d = r.As<VXIOC_DATA_DEL_USER_CFG_ST>();
                out.push_back("del " + std::to_string(d.uiType) + ":" + d.acObjectName + ":" + d.acKey);
            } else if (r.code == VXIOC_CMD_SET_USER_CFG) {
                const auto &s = r.As<VXIOC_DATA_USER_CFG_ST>();
                std::string items;
                for (const std::string &kv : Items(r)) items += kv;
                out.push_back("set " + std::to_string(s.uiType) + ":" + s.acObjectName + ":" + items);
            }
        }
        return out;
    }
    bool DriverHas(uint32_t type, const std::string &name, const std::string &key) const
    {
        auto it = store_.find({type, name});
        return it != store_.end() && it->second.count(key) != 0;
    }
};

TEST(CfgOperLogPara, TypeIdAndValueFromKeyIdAndValue)
{
    const std::string v63(63, 'v');
    const std::string v64(64, 'v');
    struct Case {
        const char *key, *id;
        std::string value;
        bool written;
        uint32_t type, objId;
        std::string stored;
    } cases[] = {
        {"array_id", "3", "on", true, 101, 3, "on"},
        {"array_idx", "3", "on", true, 101, 3, "on"},       // prefix only: the lookup refuses it
        {"vlun_id_more", "  +7x", "on", true, 102, 7, "on"},
        {"", "abc", "on", true, 100, 0, "on"},
        {"other", "5", v63, true, 100, 5, v63},
        {"", "5", v64, true, 100, 5, ""},                 // does not fit: emptied, not cut
        {"array_id", "2147483647", "on", true, 101, 2147483647u, "on"},
        {"array_id", "-1", "on", false, 0, 0, ""},
        {"array_id", "2147483648", "on", false, 0, 0, ""},  // would wrap onto another id
        {"vlun_id", "99999999999999999999", "on", false, 0, 0, ""},
    };
    for (const Case &c : cases) {
        UIL_OPER_LOG_PARA_T para;
        para.uiObjType = 7;
        para.uiObjId = 8;
        para.uiParam = 9;
        strcpy(para.szValue, "old");
        INTF_UIL_TransOperLogPara(c.key, c.id, c.value.c_str(), &para);
        SCOPED_TRACE(std::string(c.key) + "/" + c.id);
        EXPECT_EQ(para.uiParam, 9u);
        if (!c.written) {
            EXPECT_EQ(para.uiObjType, 7u);
            EXPECT_EQ(para.uiObjId, 8u);
            EXPECT_STREQ(para.szValue, "old");
            continue;
        }
        EXPECT_EQ(para.uiObjType, c.type);
        EXPECT_EQ(para.uiObjId, c.objId);
        EXPECT_EQ(para.szValue, c.stored);
    }
    UIL_OPER_LOG_PARA_T para = {};
    INTF_UIL_TransOperLogPara("", "1", nullptr, &para);  // refused without a value
    EXPECT_EQ(para.uiObjType, 0u);
    INTF_UIL_TransOperLogPara("", "1", "x", nullptr);
}

TEST_F(CfgHandlerTest, CommonAndLunHandlersStoreInFileAndDriver)
{
    WriteCfg("<common/><array/><lun/>");
    EXPECT_EQ(INTF_UIL_SetCommonHandler("loadbalancemode", "min-task", "whatever"), 1024);
    EXPECT_EQ(INTF_UIL_SetLunHandler("loadbalancemode", "round-robin", " +1"), 1024);
    EXPECT_EQ(Stored(100, "", "loadbalancemode"), "min-task");
    EXPECT_EQ(Stored(102, kWwn1, "loadbalancemode"), "round-robin");
    EXPECT_THAT(ReadCfg(), HasSubstr("<common>\n    <loadbalancemode>min-task</loadbalancemode>"));
    EXPECT_THAT(ReadCfg(), HasSubstr(Lun(kWwn1, "\n      <loadbalancemode>round-robin</loadbalancemode>\n    ")));
}

TEST_F(CfgHandlerTest, LunAndArrayHandlersRefuseWhatNamesNoObject)
{
    WriteCfg("<common/><array/><lun/>");
    const std::string before = ReadCfg();
    struct Case {
        int (*handler)(const char *, const char *, const char *);
        const char *id;
        int result;
        const char *line;  // the ERROR line, or none
    } cases[] = {
        {INTF_UIL_SetLunHandler, "-1", 1030, nullptr},
        {INTF_UIL_SetLunHandler, "4294967296", 1030, nullptr},  // not vlun 0
        {INTF_UIL_SetLunHandler, "9", 1039, "Get lun SN of ID(9) failed."},
        {INTF_UIL_SetArrayHandler, "-0001", 1030, nullptr},
        {INTF_UIL_SetArrayHandler, "4294967296", 1030, nullptr},  // not array 0
        {INTF_UIL_SetArrayHandler, "7", 1057, "Get array SN of ID(7) failed."},
        // An array without disks has no record to read, so its SN is not found either.
        {INTF_UIL_SetArrayHandler, "2", 1057, "Get array SN of ID(2) failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        ClearTraceLog();
        sent_.clear();
        EXPECT_EQ(c.handler("luntrespass", "1", c.id), c.result);
        EXPECT_THAT(StoreRequests(), IsEmpty());
        if (c.line == nullptr) {
            EXPECT_THAT(Bodies("ERROR"), IsEmpty());
            EXPECT_THAT(sent_, IsEmpty());
        } else {
            EXPECT_THAT(Bodies("ERROR"), Contains(c.line));
        }
    }
    EXPECT_EQ(ReadCfg(), before);
    EXPECT_EQ(INTF_UIL_SetLunHandler(nullptr, "1", "0"), 1026);
    EXPECT_EQ(INTF_UIL_SetArrayHandler("luntrespass", nullptr, "0"), 1026);
    EXPECT_EQ(INTF_UIL_SetCommonHandler("luntrespass", nullptr, ""), 1026);
}

TEST_F(CfgHandlerTest, StoreRefusalIsLoggedWithTheScope)
{
    WriteCfg("<common/><array/><lun/>");
    EXPECT_EQ(INTF_UIL_SetLunHandler("luntrespass", "5", "0"), 1030);
    EXPECT_EQ(INTF_UIL_SetCommonHandler("luntrespass", "5", ""), 1030);
    EXPECT_THAT(Bodies("ERROR"), Contains("Set luntrespass of lun(" + std::string(kWwn0) + ") failed."));
    EXPECT_THAT(Bodies("ERROR"), Contains("Set luntrespass of common failed."));
}

TEST_F(CfgHandlerTest, ArrayItemTakesTheItemOffEveryVlunOfTheArrayFirst)
{
    ASSERT_NO_FATAL_FAILURE(VlunsHoldTrespass());
    EXPECT_EQ(INTF_UIL_SetArrayHandler("luntrespass", "1", "0"), 1024);
    EXPECT_THAT(StoreRequests(),
                ElementsAre("del 102:" + std::string(kWwn0) + ":luntrespass",
                            "del 102:" + std::string(kWwn1) + ":luntrespass",
                            "set 101:" + std::string(kSn0) + ":luntrespass=1"));
    EXPECT_FALSE(DriverHas(102, kWwn0, "luntrespass"));
    EXPECT_FALSE(DriverHas(102, kWwn1, "luntrespass"));
    EXPECT_TRUE(DriverHas(102, kWwn1, "lb_io_threshold"));
    EXPECT_TRUE(DriverHas(102, kWwn2, "luntrespass"));  // vlun 2 lies on array 1
    EXPECT_EQ(Stored(101, kSn0, "luntrespass"), "1");
    const std::string cfg = ReadCfg();
    EXPECT_EQ(CountOf(cfg, "<luntrespass>"), 2u) << cfg;
    EXPECT_THAT(cfg, HasSubstr(Lun(kWwn2, "\n      <luntrespass>1</luntrespass>\n    ")));
    EXPECT_THAT(cfg, HasSubstr("<array" + std::string(kSn0) + ">\n      <luntrespass>1</luntrespass>"));
    // Vluns without the item are passed over without a request.
    sent_.clear();
    EXPECT_EQ(INTF_UIL_SetArrayHandler("luntrespass", "0", "0"), 1024);
    EXPECT_THAT(StoreRequests(), ElementsAre("set 101:" + std::string(kSn0) + ":luntrespass=0"));
}

TEST_F(CfgHandlerTest, FailedRemovalIsWarnedAndFailedArrayStoreKeepsTheRemovals)
{
    ASSERT_NO_FATAL_FAILURE(VlunsHoldTrespass());
    refuseName_ = kWwn1;
    EXPECT_EQ(INTF_UIL_SetArrayHandler("luntrespass", "1", "0"), 1024);
    EXPECT_THAT(Bodies("WARN"),
                Contains("Del luntrespass of vlun(" + std::string(kWwn1) + ") failed while setting array cfg."));
    EXPECT_TRUE(DriverHas(102, kWwn1, "luntrespass"));
    EXPECT_THAT(ReadCfg(), HasSubstr("<lun" + std::string(kWwn1) + ">\n      <luntrespass>0</luntrespass>\n"));

    EXPECT_THAT(Bodies("ERROR"), Not(Contains(HasSubstr("of array("))));

    // The array value is refused after the removals: they stay made.
    refuseName_.clear();
    ClearTraceLog();
    EXPECT_EQ(INTF_UIL_SetArrayHandler("luntrespass", "7", "0"), 1030);
    EXPECT_THAT(Bodies("ERROR"), Contains("Set luntrespass of array(" + std::string(kSn0) + ") failed."));
    EXPECT_FALSE(DriverHas(102, kWwn1, "luntrespass"));
    EXPECT_THAT(ReadCfg(), Not(HasSubstr(Lun(kWwn1, "\n      <luntrespass>"))));
    EXPECT_EQ(Stored(101, kSn0, "luntrespass"), "1");
}

// An array of seven vluns (0, 1 and 3 to 7) whose set is one locked edit of the file: one backup and
// one save for the whole array, whatever the driver answers for each vlun, and the same requests,
// values and lines as one edit per vlun gave.
class CfgArrayEditTest : public CfgHandlerTest {
 protected:
    static std::string Wwn(uint32_t vlun) { return "6b0102030405060708090a0b0c0d0e0" + std::to_string(vlun); }
    void SetUp() override
    {
        CfgHandlerTest::SetUp();
        for (uint32_t v = 3; v <= 7; ++v) vluns_[v] = {Wwn(v), 0, 37};
        renames_ = std::make_unique<RenameCounter>(
            std::vector<std::string>{Under("/etc"), Under("/opt/Varnex_NVMe/backup")});
        ASSERT_NO_FATAL_FAILURE(Fill());
    }
    // Vluns 0, 3, 5 and 7 hold the item (vlun 5 three times, as written by hand), 1, 4 and 6
    // another item only; the array holds another item.
    static uint32_t Copies(uint32_t vlun) { return vlun == 5 ? 3 : 1; }
    void Fill()
    {
        std::string luns;
        for (uint32_t v : {0u, 1u, 3u, 4u, 5u, 6u, 7u}) {
            const bool holds = v == 0 || v == 3 || v == 5 || v == 7;
            std::string items = holds ? "" : "<luntrespass>1</luntrespass>";
            for (uint32_t i = 0; holds && i < Copies(v); ++i)
                items += "<lb_io_threshold>" + std::to_string(10 + v) + "</lb_io_threshold>";
            luns += Lun(Wwn(v), items);
        }
        const std::string cfg = "<common/><array><array" + std::string(kSn0) +
                                "><luntrespass>0</luntrespass></array" + kSn0 + "></array><lun>" + luns + "</lun>";
        WriteCfg(cfg);
        store_.clear();
        ASSERT_EQ(INTF_UIL_CfgParse(), 1024);
        // The driver holds what the push sent; the file is again as written, with the repeated
        // item that the push removed.
        WriteCfg(cfg);
        sent_.clear();
        ClearTraceLog();
        (void)renames_->Take();
    }
    std::string Del(uint32_t vlun) const { return "del 102:" + Wwn(vlun) + ":lb_io_threshold"; }
    std::map<std::string, int> OneOpenOneSave() const
    {
        return {{"dozi_rod_uded.xml", 1}, {"dozi_rod_uded.xml.bak", 1}};
    }
    std::unique_ptr<RenameCounter> renames_;
};

TEST_F(CfgArrayEditTest, OneLockedEditWhateverTheDriverAnswersPerVlun)
{
    const std::string setArray = "set 101:" + std::string(kSn0) + ":lb_io_threshold=200";
    const struct {
        const char *name;
        std::string refuse;  // the object the driver refuses
        int result;
        std::vector<std::string> requests;
        std::set<uint32_t> keep;  // the vluns that still hold the item afterwards
        bool arrayStored;
    } cases[] = {
        {"every driver request taken", "", 1024, {Del(0), Del(3), Del(5), Del(7), setArray}, {}, true},
        // The refused vlun keeps its value in file and driver; the walk goes on past it.
        {"a vlun in the middle refused", Wwn(3), 1024, {Del(0), Del(3), Del(5), Del(7), setArray}, {3}, true},
        // The removals made stand; the array section stays as it was.
        {"the array value refused", kSn0, 1030, {Del(0), Del(3), Del(5), Del(7), setArray}, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Fill());
        refuseName_ = c.refuse;
        EXPECT_EQ(INTF_UIL_SetArrayHandler("lb_io_threshold", "200", "0"), c.result);
        EXPECT_EQ(renames_->Take(), OneOpenOneSave());
        EXPECT_EQ(StoreRequests(), c.requests);
        const std::string cfg = ReadCfg();
        for (uint32_t v : {0u, 3u, 5u, 7u}) {
            const bool kept = c.keep.count(v) != 0;
            EXPECT_EQ(CountOf(cfg, "<lb_io_threshold>" + std::to_string(10 + v) + "<"), kept ? Copies(v) : 0u) << v;
            EXPECT_EQ(DriverHas(102, Wwn(v), "lb_io_threshold"), kept) << v;
        }
        EXPECT_EQ(CountOf(cfg, "<luntrespass>1</luntrespass>"), 3u) << cfg;
        std::vector<std::string> warned;
        for (uint32_t v : c.keep) warned.push_back("Del lb_io_threshold of vlun(" + Wwn(v) + ") failed while setting array cfg.");
        EXPECT_EQ(Bodies("WARN"), warned);
        const std::string array = "<array" + std::string(kSn0) + ">\n      <luntrespass>0</luntrespass>";
        if (c.arrayStored) {
            EXPECT_THAT(cfg, HasSubstr(array + "\n      <lb_io_threshold>200</lb_io_threshold>\n")) << cfg;
            EXPECT_EQ(Stored(101, kSn0, "lb_io_threshold"), "200");
        } else {
            EXPECT_THAT(cfg, HasSubstr(array + "\n    </array" + kSn0 + ">")) << cfg;
            EXPECT_THAT(Bodies("ERROR"), Contains("Set lb_io_threshold of array(" + std::string(kSn0) + ") failed."));
        }
        refuseName_.clear();
    }
}

// Another program holds the file: no vlun loses its value (each warned, as before), the array item
// makes its own attempt, and nothing is saved.
TEST_F(CfgArrayEditTest, FileHeldElsewhereRemovesNothing)
{
    const std::string before = ReadCfg();
    LockHolder holder(LockPath());
    EXPECT_EQ(INTF_UIL_SetArrayHandler("lb_io_threshold", "200", "0"), 1030);
    holder.Release();
    EXPECT_EQ(ReadCfg(), before);
    EXPECT_THAT(StoreRequests(), IsEmpty());
    EXPECT_EQ(renames_->Take(), (std::map<std::string, int>{}));
    std::vector<std::string> warned;
    for (uint32_t v : {0u, 1u, 3u, 4u, 5u, 6u, 7u})
        warned.push_back("Del lb_io_threshold of vlun(" + Wwn(v) + ") failed while setting array cfg.");
    EXPECT_EQ(Bodies("WARN"), warned);
    EXPECT_THAT(Bodies("ERROR"), Contains("Set lb_io_threshold of array(" + std::string(kSn0) + ") failed."));
}

// The array item is stored only once the array's vluns could be listed: an array whose list comes
// back empty (no vlun record readable) or cannot be built fails with 1030 before any removal, and
// one readable vlun is enough to go on.
TEST_F(CfgHandlerTest, ArrayItemNeedsTheArraysVlunList)
{
    std::set<uint32_t> unreadableVluns;
    int diskListsLeft = -1;  // disk id lists answered before they are refused; -1 all
    const uiltest::DriverFn inner = driver_;
    driver_ = [&, inner](uint32_t code, std::vector<uint8_t> &r) {
        if (code == VXIOC_CMD_GET_VLUN_INFO &&
            unreadableVluns.count(reinterpret_cast<const VXIOC_DATA_VLUN_INFO_ST *>(r.data())->uiVlunId) != 0)
            return 1031;
        if (code == VXIOC_CMD_GET_DISK_IDS && diskListsLeft >= 0 && diskListsLeft-- == 0) return 1031;
        return inner(code, r);
    };
    const struct {
        const char *name, *arrayId, *sn;
        std::set<uint32_t> unreadable;
        int diskLists;
        int result;
        std::vector<std::string> requests;
    } cases[] = {
        {"every vlun of the array unreadable", "1", kSn1, {2}, -1, 1030, {}},
        {"both vluns of the array unreadable", "0", kSn0, {0, 1}, -1, 1030, {}},
        // The SN lookup reads the disk list once; the vlun list's own read is refused.
        {"the vlun list refused", "0", kSn0, {}, 1, 1030, {}},
        {"one vlun of two readable", "0", kSn0, {0}, -1, 1024,
         {"del 102:" + std::string(kWwn1) + ":luntrespass", "set 101:" + std::string(kSn0) + ":luntrespass=1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unreadableVluns.clear();
        diskListsLeft = -1;
        ASSERT_NO_FATAL_FAILURE(VlunsHoldTrespass());
        store_.erase({101, kSn0});
        store_.erase({101, kSn1});
        const std::string before = ReadCfg();
        ClearTraceLog();
        unreadableVluns = c.unreadable;
        diskListsLeft = c.diskLists;
        EXPECT_EQ(INTF_UIL_SetArrayHandler("luntrespass", "1", c.arrayId), c.result);
        EXPECT_EQ(StoreRequests(), c.requests);
        if (c.result == 1024) {
            EXPECT_EQ(Stored(101, c.sn, "luntrespass"), "1");
            EXPECT_THAT(Bodies("ERROR"), Not(Contains(HasSubstr("failed."))));
            continue;
        }
        EXPECT_THAT(Bodies("ERROR"),
                    Contains("Enumerate vlun ids of array(" + std::string(c.arrayId) + ") failed."));
        EXPECT_EQ(ReadCfg(), before);
        EXPECT_FALSE(DriverHas(101, c.sn, "luntrespass"));
        EXPECT_TRUE(DriverHas(102, kWwn0, "luntrespass"));
        EXPECT_TRUE(DriverHas(102, kWwn1, "luntrespass"));
        EXPECT_TRUE(DriverHas(102, kWwn2, "luntrespass"));
    }
}

}  // namespace
}  // namespace cfgtest
