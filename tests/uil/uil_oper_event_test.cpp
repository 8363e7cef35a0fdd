// Operation events: every row of the event table with its level, row and both descriptions (the
// Chinese ones read back from their GBK bytes), the description rules at their edges, and the
// caller's record left as it was.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "uil_log_test_env.h"
#include "uil_oper_event.h"

namespace {

using ::testing::ElementsAre;

using uiltest::GbkToUtf8;

// Checks how an event id and a record become a table row, an English text and a Chinese text. A
// Record is shorthand for the library's parameter: Describe builds the real one from it, calls the
// library with zeroed buffers and returns a Described. The two tests that walk a list of cases
// with texts go through Describe, while those about leftover contents, overlong values and cut
// texts call the library directly, as they need buffers of their own. A null value stands for no
// record, whereas "" is a record whose value is empty.
struct Record {
    uint32_t kind;
    uint32_t id;
    uint32_t param;
    const char *value;
};
constexpr Record kNone = {0, 0, 0, nullptr};  // no record at all
constexpr Record kText = {0, 0, 0, "abc"};    // 0x5341510f: a text in place of the record

struct Described {
    // Lies beyond the table's 90 rows, so a lookup that stores no row cannot pass for a match.
    uint32_t row = 1000;
    std::string english;
    std::string chinese;  // as UTF-8
    std::string chineseGbk;
};

// Runs one event through UIL_GetOperDscByEventID. The record lives on this stack frame, which is
// enough because the texts are copied into the result before returning.
Described Describe(uint32_t eventId, const Record &r)
{
    UIL_OPER_LOG_PARA_T para = {};
    const UIL_OPER_LOG_PARA_T *arg = nullptr;
    // This event takes plain text through the record pointer, so the value's own address is passed
    // and kind, id and param are not used. Passing a filled record instead would make the library
    // read its leading numbers as characters.
    if (eventId == UIL_OPER_EVENT_WRITE_CONFIG) {
        arg = reinterpret_cast<const UIL_OPER_LOG_PARA_T *>(r.value);
    } else if (r.value != nullptr) {
        // With a null value neither branch runs and arg stays null, which is how kNone reaches the
        // library.
        para.uiObjType = r.kind;
        para.uiObjId = r.id;
        para.uiParam = r.param;
        // Copies without the terminator. Shorter values still end properly because para was
        // zeroed; one that fills szValue is left with no terminator, as the library accepts.
        memcpy(para.szValue, r.value, std::min(strlen(r.value), sizeof(para.szValue)));
        arg = &para;
    }
    // Zeroed so that an event whose description writes nothing comes back as an empty string and
    // not as stack contents.
    char english[UIL_OPER_DSC_LEN] = {0};
    char chinese[UIL_OPER_DSC_LEN] = {0};
    Described d;
    UIL_GetOperDscByEventID(eventId, arg, english, chinese, &d.row);
    d.english = english;
    d.chineseGbk = chinese;
    // The conversion is a check as well: a text that ends in the middle of a two-byte character
    // makes iconv fail, and with it the test.
    d.chinese = GbkToUtf8(chinese);
    return d;
}

class OperEventTest : public uiltest::LogEnv {};

// Cases stand in table order, so the index is the expected row: 0x53415101 is row 0 and 0x53415128
// is row 34. Moving a table row means moving its case. Several events share a text and differ in
// id or level, such as 0x5341510a and 0x5341510b, so the text alone does not identify a row.
// Controller numbers come out as a pair number and a side: value 3 gives 3 / 2 = 1 and an odd
// remainder, hence 1B.
TEST_F(OperEventTest, EveryEventInItsRowWithLevelAndBothDescriptions)
{
    struct Case {
        uint32_t eventId;
        uint32_t level;
        Record record;
        const char *english;
        const char *chinese;
    } cases[] = {
        {0x53415101, 0, {100, 0, 0, "0"}, "Open LB between controller ",
         "打开控制器间负载均衡"},
        {0x53415102, 0, {100, 0, 0, "0"}, "Open LB between controller ",
         "打开控制器间负载均衡"},
        {0x53415103, 1, {101, 2, 0, "min-queue-depth"}, "Modify LB Algorithm to minimal queue depth algorithm for array id 2",
         "设置负载均衡算法为最小队列深度算法 (阵列ID为2)"},
        {0x53415104, 1, {101, 3, 0, "1"}, "Open Luntrespass feature for array id 3",
         "打开切LUN功能(阵列ID为3)"},
        {0x53415105, 1, {101, 3, 0, "1"}, "Open Luntrespass feature for array id 3",
         "打开切LUN功能(阵列ID为3)"},
        {0x53415106, 1, {100, 0, 0, "600"}, "Set failback time to 600 s",
         "设置failback时间为600秒"},
        {0x53415107, 1, {101, 2, 0, "5"}, "Set hold on time to 5 s for array id 2",
         "设置防闪断时间为5秒(阵列ID为2)"},
        {0x53415166, 1, {101, 2, 0, "5"}, "Set twinsite workingmode(mode=5) for array id 2",
         "设置双活工作模式(模式为5)(阵列ID为2)"},
        {0x53415108, 1, {100, 0, 0, "3;5"}, "Set IO retry count to 3 and retry interval to 5 s",
         "设置IO重试次数为3,重试间隔为5秒"},
        {0x5341514c, 0, {100, 0, 0, "7"}, "",
         ""},
        {0x53415148, 0, {100, 0, 0, "7"}, "",
         ""},
        {0x5341510a, 1, {103, 5, 1, ""}, "Enable physical path(path id = 5)",
         "启用物理路径(路径ID为5)"},
        {0x5341510b, 2, {103, 5, 1, ""}, "Enable physical path(path id = 5)",
         "启用物理路径(路径ID为5)"},
        {0x5341510c, 0, {100, 0, 0, "600"}, "Send path(path id = 600)health check conmand",
         "手动发起路径(路径ID=600)健康度检查命令"},
        {0x5341510d, 1, {1, 0, 0, "3"}, "Disable controller 1B(array ID = 0)",
         "禁用控制器1B(阵列ID为0)"},
        {0x5341510e, 2, {1, 0, 0, "3"}, "Disable controller 1B(array ID = 0)",
         "禁用控制器1B(阵列ID为0)"},
        {0x5341510f, 1, kText, "(abc)Write to configuration",
         "(abc)写入配置文件"},
        {0x53415110, 1, {100, 0, static_cast<uint32_t>(-8), ""}, "Set time zone to -8 hour",
         "设置时差为-8个小时"},
        {0x53415111, 1, kNone, "Generate PR key",
         "生成集群PR key"},
        {0x53415112, 1, kNone, "Update disk driver",
         "更新磁盘驱动"},
        {0x53415113, 1, {103, 9, 0, "24"}, "Set physical path(id = 9)iostate to timeout",
         "设置物理路径(路径ID为9)状态为超时"},
        {0x53415149, 1, {103, 9, 0, "24"}, "Set logic path(path id = 9)iostate to timeout",
         "设置逻辑路径(路径ID为9)状态为超时"},
        {0x53415121, 1, {100, 0, 0, "QRV;D1"}, "Add a support array vendorid=QRV,proudctid=D1",
         "添加支持的阵列型号厂商ID:QRV,产品ID:D1"},
        {0x53415122, 1, {100, 0, 0, "QRV;D1"}, "Delete a support array vendorid=QRV,proudctid=D1",
         "删除支持的阵列型号厂商ID:QRV,产品ID:D1"},
        {0x53415114, 1, {100, 0, 0, "600"}, "Clear alarm (serial=600)",
         "清除告警 (序列号为600)"},
        {0x5341514a, 1, {101, 2, 0, "5"}, "Set Alarm IO stable time to 5 and delay time to for array id 2 s",
         "设置告警稳定时间为5,告警延迟时间为(阵列ID为2)秒"},
        {0x53415144, 1, {101, 2, 0, "5"}, "Start migration (5) for array id 2",
         "切换IO(5)给vlun(阵列ID为2)"},
        {0x53415145, 1, {101, 2, 0, "5"}, "Start iosuspension (timeout=5 S) for vlun_id=for array id 2",
         "启动 IO 悬挂(悬挂时间为5 S,vlun_id 为(阵列ID为2))"},
        {0x53415146, 1, {100, 0, 0, "600"}, "Stop iosuspension vlun_id=600",
         "关闭IO 悬挂(磁盘号为 600)"},
        {0x53415123, 1, {102, 7, 0, ""}, "Start rebalancelun for vlun id 7",
         "启动LUN切换(VLUN ID为7)"},
        {0x53415124, 1, {101, 2, 0, "5"}, "Set the number (5) of I/O to route to a path before switching to the next path for array id 2",
         "设置负载均衡模式下一条路径下一次下发的IO数5 (阵列ID为2)"},
        {0x53415125, 1, {100, 0, 0, "600"}, "Set faulty path check interval 600 s",
         "设置故障路径例测间隔时间600秒"},
        {0x53415126, 1, {100, 0, 0, "600"}, "Set idle path check interval 600 s",
         "设置idle路径例测间隔时间600秒"},
        {0x53415127, 1, {101, 2, 0, "5"}, "Set io retry timeout 5 s for array id 2",
         "设置IO重试超时时间5秒(阵列ID为2)"},
        {0x53415128, 1, {100, 0, 0, "600"}, "Set io timeout degrade time 600 s",
         "设置IO超时隔离机制的统计时间窗口为600秒"},
        {0x53415129, 1, {100, 0, 0, "600"}, "Set io timeout degrade threshold 600 times",
         "设置IO超时隔离门限为600次"},
        {0x5341512a, 1, {100, 0, 0, "600"}, "Set io timeout degrade recovery time 600 s",
         "设置路径超时的恢复时间为600秒"},
        {0x5341512b, 1, {100, 0, 0, "600"}, "Set io intermittent error degrade time 600 s",
         "设置IO离散错误隔离机制的统计时间窗口为600秒"},
        {0x5341512c, 1, {100, 0, 0, "600"}, "Set io intermittent error degrade min io count 600",
         "设置IO离散错误隔离机制的最小统计IO个数为600"},
        {0x5341512d, 1, {100, 0, 0, "600"}, "Set io intermittent error degrade threshold 600",
         "设置IO离散错误隔离门限(比例)为600"},
        {0x5341512e, 1, {100, 0, 0, "600"}, "Set io intermittent error degrade recovery time 600 s",
         "设置IO离散错误路径恢复时间为600秒"},
        {0x5341512f, 1, {100, 0, 0, "600"}, "Set io intermittent fault degrade time 600 s",
         "路径间歇故障隔离机制的统计时间窗口为600秒"},
        {0x53415130, 1, {100, 0, 0, "600"}, "Set io intermittent fault degrade threshold 600 times",
         "路径间歇故障隔离门限为600次"},
        {0x53415131, 1, {100, 0, 0, "600"}, "Set io intermittent fault degrade recovery time 600 s",
         "设置间歇故障路径的恢复时间为600秒"},
        {0x5341513a, 1, {100, 0, 0, "600"}, "Clear obsolete path(path id = 600)",
         "删除未使用废弃的物理路径信息(路径ID为600)"},
        {0x53415132, 1, {100, 4, 1, "A"}, "Set qgw Remote controller A (QGW ID = 4)",
         "设置远端节点A(QGW ID为4)"},
        {0x5341513f, 1, {101, 2, 2, "1"}, "Set twinsite workingmode(mode=1,primary_array_id=2) for array id 2",
         "设置双活工作模式(模式为1,优先阵列为2)(阵列ID为2)"},
        {0x5341514d, 1, {101, 2, 0, "5"}, "Set twinsite split size (size=5 *512) for array id 2",
         "设置双活分片大小(大小为5 *512)(阵列ID为2)"},
        {0x53415133, 1, kNone, "Set scis2 to scsi3 switch.",
         "设置SCSI2与SCSI3切换开关"},
        {0x53415134, 1, {100, 0, 0, "600"}, "Set high latency degraded time 600 s",
         "设置高时延路径判定的统计时间窗口为600秒"},
        {0x53415135, 1, {100, 0, 0, "600"}, "Set high latency degraded threshold 600 ms",
         "设置高时延路径的隔离门限为600毫秒"},
        {0x53415136, 1, {100, 0, 0, "600"}, "Set high latency degraded recovery time 600 s",
         "设置高时延路径的恢复时间600秒"},
        {0x53415155, 1, {100, 0, 0, "600"}, "Set IO latency threshold time 600 ms",
         "设置IO时延门限值为600毫秒"},
        {0x53415156, 1, kNone, "Clear I/O count",
         "清零I/O计数"},
        {0x53415137, 1, {102, 7, 0, ""}, "Clear config for vlun id 7",
         "清除配置(VLUN ID为7)"},
        {0x53415138, 1, {100, 0, 0, "600"}, "Set IO retry count to 600",
         "设置IO重试次数为600"},
        {0x53415139, 1, {100, 0, 0, "600"}, "Set IO retry interval to 600 s",
         "设置IO重试间隔为600秒"},
        {0x53415160, 1, {100, 0, 0, "600"}, "Set I/O sensitive delayed degrade threshold time 600 ms",
         "设置路径灵敏延迟隔离机制的统计时间窗口为600毫秒"},
        {0x53415161, 1, {100, 0, 0, "600"}, "Set I/O sensitive delayed degrade recovery time 600 s",
         "设置路径灵敏延迟隔离机制的恢复时间600秒"},
        {0x5341513b, 1, kNone, "Install Varnex service",
         "安装Varnex服务"},
        {0x5341513c, 1, kNone, "Uninstall Varnex service",
         "卸载Varnex服务"},
        {0x5341513d, 1, kNone, "Start Varnex service",
         "启动Varnex服务"},
        {0x5341513e, 1, kNone, "Stop Varnex service",
         "停止Varnex服务"},
        {0x53415120, 1, kNone, "Scan disk device",
         "扫描磁盘设备"},
        {0x53415141, 1, kNone, "",
         ""},
        {0x53415142, 1, kNone, "",
         ""},
        {0x53415152, 1, kNone, "",
         ""},
        {0x53415153, 1, kNone, "",
         ""},
        {0x53415143, 1, kNone, "",
         ""},
        {0x53415147, 1, {100, 0, 0, "600"}, "Set APDtoPDL feature mode=600",
         "设置APDtoPDL功能模式为600"},
        {0x5341514e, 1, {101, 3, 0, "1"}, "Open AlarmEnable feature ",
         "打开 告警推送功能"},
        {0x53415151, 1, {101, 3, 0, "1"}, "Open ReliabilityEnable feature ",
         "打开 链路可靠性功能"},
        {0x5341514f, 1, kNone, "",
         ""},
        {0x53415150, 2, kNone, "",
         ""},
        {0x53415154, 1, {102, 7, 0, ""}, "Close {for vlun id 7} io suspension",
         "关闭{(VLUN ID为7)} 的IO悬挂"},
        {0x53415157, 1, kNone, "",
         ""},
        {0x53415158, 1, kNone, "",
         ""},
        {0x53415159, 1, {100, 0, 0, "600"}, "Start writing performance data to report",
         "开启写性能数据到报表"},
        {0x53415163, 1, {100, 0, 1, "24"}, "Open performance record, duration is 24 hours",
         "打开性能报表开关，持续时间为24小时"},
        {0x53415164, 1, {102, 7, 0, ""}, "Clear path statistic for vlun id 7",
         "清除物理路径的统计数据(VLUN ID为7)"},
        {0x53415167, 1, {101, 2, 0, "5"}, "Set twinsite loadbalancemode(mode=5) for array id 2",
         "设置双活负载均衡算法(算法为5)(阵列ID为2)"},
        {0x53415169, 1, {100, 0, 0, "600"}, "Set the pending delete period of obsolete paths {600}",
         "设置未使用废弃的物理路径信息延迟删除时间{600}"},
        {0x53415171, 1, {100, 0, 1, "24"}, "Open shortest_iopath feature, level is 24",
         "打开 IO分区对齐负载功能，对齐级别为24"},
        {0x53415172, 1, kNone, "Restore the VLUNs",
         "恢复VLUN"},
        {0x53415173, 1, kNone, "Delete the VLUNs",
         "删除VLUN"},
        {0x53415174, 1, kNone, "Start the migration",
         "开始异构在线迁移"},
        {0x53415175, 1, kNone, "Rollback the migration",
         "回滚异构在线迁移"},
        {0x53415176, 1, {100, 0, 0, "600"}, "Set io frequent timeout degrade time 600 s",
         "路径反复超时隔离机制的统计时间窗口为600秒"},
        {0x53415177, 1, {100, 0, 0, "600"}, "Set io frequent timeout degrade threshold 600 times",
         "路径反复超时隔离门限为600次"},
        {0x53415178, 1, {100, 0, 0, "600"}, "Set io frequent timeout degrade recovery time 600 s",
         "设置反复超时隔离路径的恢复时间为600秒"},
    };
    // A row added to the table without a case stops the build here, and the loop below can use one
    // index for both arrays.
    static_assert(sizeof(cases) / sizeof(cases[0]) == UIL_OPER_EVENT_COUNT);
    for (uint32_t i = 0; i < UIL_OPER_EVENT_COUNT; ++i) {
        const Case &c = cases[i];
        // The texts repeat between rows, so a failure needs the row and the event id to be found.
        SCOPED_TRACE(testing::Message() << "row " << i << " event 0x" << std::hex << c.eventId);
        EXPECT_EQ(g_UIL_operEventTable[i].uiEventId, c.eventId);
        EXPECT_EQ(g_UIL_operEventTable[i].uiLevel, c.level);
        const Described d = Describe(c.eventId, c.record);
        // The row comes from the lookup by event id, while the two checks above index the table
        // directly. Together they tie id, position and description to one another.
        EXPECT_EQ(d.row, i);
        EXPECT_EQ(d.english, c.english);
        EXPECT_EQ(d.chinese, c.chinese);
    }
    // The lookups must also be silent: a description that did not fit, for instance, would leave a
    // trace line, as TextThatDoesNotFitEndsTheDescription shows.
    EXPECT_TRUE(TraceLog().empty()) << TraceLog();
}

// Compares the two tables as sets of event ids. A set drops duplicates, so a size equal to the
// table's count proves that no id occurs twice.
TEST_F(OperEventTest, FunctionTableNamesEachDescribedEventOnce)
{
    std::set<uint32_t> events;
    for (const UIL_OPER_EVENT_T &row : g_UIL_operEventTable) events.insert(row.uiEventId);
    // A repeated event id would make the set smaller than the table, and a lookup by id could not
    // tell the two rows apart.
    EXPECT_EQ(events.size(), static_cast<size_t>(UIL_OPER_EVENT_COUNT));
    std::set<uint32_t> described;
    for (const UIL_OPER_DSC_FUNC_T &f : g_UIL_operDscFuncTable) {
        // A function entered for an id that has no row in the event table is caught here.
        EXPECT_TRUE(events.count(f.uiEventId)) << std::hex << f.uiEventId;
        EXPECT_NE(f.pfnDsc, nullptr);
        described.insert(f.uiEventId);
    }
    // Fewer distinct ids than entries would mean that two functions claim the same event.
    EXPECT_EQ(described.size(), static_cast<size_t>(UIL_OPER_DSC_FUNC_COUNT));
    // The nine events without a description function.
    std::set<uint32_t> bare;
    for (uint32_t id : events)
        if (!described.count(id)) bare.insert(id);
    // Nine of the 90 rows have no function, which leaves 81 that do. Events 0x5341514c and
    // 0x53415148 also give empty texts in the row test but are not in this list: each has an entry
    // in the function table, and its function writes nothing. A new event without a description
    // has to be added here.
    EXPECT_EQ(bare, (std::set<uint32_t>{0x53415141, 0x53415142, 0x53415152, 0x53415153, 0x53415143,
                                        0x5341514f, 0x53415150, 0x53415157, 0x53415158}));
}

// Covers inputs that the row test does not reach. The kind decides how a controller value is read:
// under kind 1 the value 15 gives 15 / 2 = 7 with an odd remainder, so 7B, and 16 is printed as it
// stands, while under kind 2 even a plain 3 stays 3. Values with no matching word, such as
// rr-pathset or state 20, give "Unknown Str" in both languages and the rest of the sentence is
// still made.
TEST_F(OperEventTest, DescriptionsAtTheirEdges)
{
    // The splitters limit each piece. A retry count keeps ten characters, so 12345678901 becomes
    // 1234567890; a vendor keeps eight, so VENDORXYZ becomes VENDORXY; a product keeps sixteen.
    // Empty pieces are skipped and a third is dropped: ";;3;;5;7" yields 3 and 5. A missing second
    // piece leaves a gap, not an error. The numeric parameter is signed for the time zone, where
    // 4294967288 prints as -8, but unsigned for the primary array, where 4294967295 stays as it
    // is.
    struct Case {
        uint32_t eventId;
        Record record;
        const char *english;
        const char *chinese;
    } cases[] = {
        // The common scope has no object text: the algorithm text keeps its blank.
        {0x53415103, {100, 0, 0, "round-robin"}, "Modify LB Algorithm to round robin algorithm ",
         "设置负载均衡算法为轮询算法 "},
        {0x53415103, {101, 1, 0, "rr-pathset"}, "Modify LB Algorithm to Unknown Str for array id 1",
         "设置负载均衡算法为Unknown Str (阵列ID为1)"},
        {0x53415103, {102, 3, 0, "min-task"},
         "Modify LB Algorithm to minimal task algotithm for vlun id 3",
         "设置负载均衡算法为最小任务算法 (VLUN ID为3)"},
        // Controllers: by number up to 15, otherwise as given.
        {0x5341510d, {1, 2, 1, "15"}, "Enable controller 7B(array ID = 2)", "启用控制器7B(阵列ID为2)"},
        {0x5341510d, {1, 2, 1, "16"}, "Enable controller 16(array ID = 2)", "启用控制器16(阵列ID为2)"},
        {0x5341510e, {2, 2, 0, "CTE0.A"}, "Disable controller CTE0.A(array ID = 2)",
         "禁用控制器CTE0.A(阵列ID为2)"},
        {0x5341510e, {2, 2, 0, "3"}, "Disable controller 3(array ID = 2)", "禁用控制器3(阵列ID为2)"},
        // Any kind but 100 to 102 names a path.
        {0x53415137, {103, 4, 0, ""}, "Clear config for path id 4", "清除配置(PATH ID为4)"},
        {0x53415137, {7, 4, 0, ""}, "Clear config for path id 4", "清除配置(PATH ID为4)"},
        {0x53415137, {100, 4, 0, ""}, "Clear config ", "清除配置"},
        // The two splitters.
        {0x53415108, {100, 0, 0, "12345678901;3"},
         "Set IO retry count to 1234567890 and retry interval to 3 s",
         "设置IO重试次数为1234567890,重试间隔为3秒"},
        {0x53415108, {100, 0, 0, "3"}, "Set IO retry count to 3 and retry interval to  s",
         "设置IO重试次数为3,重试间隔为秒"},
        {0x53415108, {100, 0, 0, ";;3;;5;7"}, "Set IO retry count to 3 and retry interval to 5 s",
         "设置IO重试次数为3,重试间隔为5秒"},
        {0x53415121, {100, 0, 0, "VENDORXYZ;PRODUCT"},
         "Add a support array vendorid=VENDORXY,proudctid=PRODUCT",
         "添加支持的阵列型号厂商ID:VENDORXY,产品ID:PRODUCT"},
        {0x53415122, {100, 0, 0, "Q;PRODUCT-SEVENTEEN"},
         "Delete a support array vendorid=Q,proudctid=PRODUCT-SEVENTEE",
         "删除支持的阵列型号厂商ID:Q,产品ID:PRODUCT-SEVENTEE"},
        // Numbers read from the numeric parameter.
        {0x53415110, {100, 0, static_cast<uint32_t>(-8), ""}, "Set time zone to -8 hour",
         "设置时差为-8个小时"},
        {0x5341513f, {100, 0, 4294967295u, "2"},
         "Set twinsite workingmode(mode=2,primary_array_id=4294967295) ",
         "设置双活工作模式(模式为2,优先阵列为4294967295)"},
        // Switch words, a missing one included.
        {0x5341514e, {100, 0, 0, "1"}, "Open AlarmEnable feature ", "打开 告警推送功能"},
        {0x53415151, {100, 0, 0, "0"}, "Close ReliabilityEnable feature ", "关闭 链路可靠性功能"},
        {0x5341514e, {100, 0, 0, "2"}, "Unknown Str AlarmEnable feature ", "Unknown Str 告警推送功能"},
        {0x53415101, {101, 1, 0, "1"}, "Close LB between controller for array id 1",
         "关闭控制器间负载均衡(阵列ID为1)"},
        {0x53415171, {100, 0, 0, "tpg"}, "Close shortest_iopath feature, level is tpg",
         "关闭 IO分区对齐负载功能，对齐级别为tpg"},
        {0x53415163, {100, 0, 5, "2"}, "Unknown Str performance record, duration is 2 hours",
         "Unknown Str性能报表开关，持续时间为2小时"},
        {0x5341510b, {103, 6, 0, ""}, "Disable physical path(path id = 6)", "禁用物理路径(路径ID为6)"},
        {0x53415132, {100, 9, 0, "B"}, "Set qgw Local controller B (QGW ID = 9)", "设置本端节点B(QGW ID为9)"},
        {0x53415149, {103, 2, 0, "19"}, "Set logic path(path id = 2)iostate to normal",
         "设置逻辑路径(路径ID为2)状态为正常"},
        {0x53415113, {103, 2, 0, "20"}, "Set physical path(id = 2)iostate to Unknown Str",
         "设置物理路径(路径ID为2)状态为Unknown Str"},
        // Events that read no record, given none.
        {0x53415111, kNone, "Generate PR key", "生成集群PR key"},
        {0x5341510f, kText, "(abc)Write to configuration", "(abc)写入配置文件"},
    };
    // Row and level are left to the row test. Some events occur several times in this list, so the
    // trace carries the English text beside the id.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.eventId << " " << c.english);
        const Described d = Describe(c.eventId, c.record);
        EXPECT_EQ(d.english, c.english);
        EXPECT_EQ(d.chinese, c.chinese);
    }
}

// Uses start values that the library would not produce, so any write to the row or the buffers
// shows.
TEST_F(OperEventTest, UnknownEventLeavesRowAndTextsAlone)
{
    char english[UIL_OPER_DSC_LEN] = "before";
    char chinese[UIL_OPER_DSC_LEN] = "before";
    uint32_t row = 77;
    UIL_OPER_LOG_PARA_T para = {};
    // The id 0x53415199 is in no row of the table. A valid record is passed, so the missing row is
    // the one reason for nothing to happen.
    UIL_GetOperDscByEventID(0x53415199, &para, english, chinese, &row);
    EXPECT_EQ(row, 77u);
    EXPECT_STREQ(english, "before");
    EXPECT_STREQ(chinese, "before");
    // Known events keep the row even when their record is missing.
    char en2[UIL_OPER_DSC_LEN] = {0};
    char zh2[UIL_OPER_DSC_LEN] = {0};
    // The same row variable is used again and must now change from 77 to 34. The null record
    // counts as an empty value: the fixed words are still written, with two blanks where the
    // number would stand.
    UIL_GetOperDscByEventID(0x53415128, nullptr, en2, zh2, &row);
    EXPECT_EQ(row, 34u);
    EXPECT_STREQ(en2, "Set io timeout degrade time  s");
}

// Two promises to the caller: reading stops at the end of szValue even without a terminator, and
// the record is the same after the call.
TEST_F(OperEventTest, RecordIsReadWithinItsValueAndNeverChanged)
{
    // A value that fills all 64 bytes has no terminator; the bytes behind the record are not
    // part of it.
    struct {
        UIL_OPER_LOG_PARA_T para;
        // Sits right behind the record, so a read that runs past szValue picks up letters that
        // show in the text.
        char behind[8];
    } block;
    memset(&block, 0, sizeof(block));
    memset(block.para.szValue, '7', sizeof(block.para.szValue));
    // Seven bytes take the terminator along, so an overrun would stop here and show as BEHIND
    // after the sevens instead of running on through memory.
    memcpy(block.behind, "BEHIND", 7);
    char english[UIL_OPER_DSC_LEN] = {0};
    char chinese[UIL_OPER_DSC_LEN] = {0};
    uint32_t row = 0;
    UIL_GetOperDscByEventID(0x53415128, &block.para, english, chinese, &row);
    // Exactly 64 sevens: one fewer would mean a byte kept back for a terminator, anything more a
    // read past the value.
    EXPECT_EQ(std::string(english), "Set io timeout degrade time " + std::string(64, '7') + " s");

    // The splitters cut a copy: a second description of the same record gives the same text.
    UIL_OPER_LOG_PARA_T para = {};
    strcpy(para.szValue, "3;5");
    // A snapshot to hold the record against after both passes.
    const UIL_OPER_LOG_PARA_T before = para;
    // Cutting "3;5" in place would turn the separator into a terminator. The first pass would
    // still look right, but the second would find just "3" and leave the interval blank.
    for (int pass = 0; pass < 2; ++pass) {
        // Without clearing, the text of the first pass could satisfy the check of the second.
        memset(english, 0, sizeof(english));
        memset(chinese, 0, sizeof(chinese));
        UIL_GetOperDscByEventID(0x53415108, &para, english, chinese, &row);
        EXPECT_STREQ(english, "Set IO retry count to 3 and retry interval to 5 s") << pass;
    }
    // Compares the whole record and not just the value, so a changed kind, id or parameter would
    // be found too.
    EXPECT_EQ(memcmp(&para, &before, sizeof(para)), 0);
}

// Overflow is handled in three different ways, one per block below: cut with the row given, cut
// with the row withheld, and emptied. Callers that depend on the row or on partial text need to
// know which one applies.
TEST_F(OperEventTest, TextThatDoesNotFitEndsTheDescription)
{
    // 0x53415124 with a long value: the English text is cut to 127 characters, the Chinese one
    // is never made, and the row is still given.
    UIL_OPER_LOG_PARA_T para = {101, 4000000000u, 0, {}};
    // The full English text would be 16 characters up to the bracket, 40 of value, 62 of fixed
    // words and 23 for "for array id 4000000000", 141 in all. That is more than the 127 the buffer
    // holds beside its terminator.
    memset(para.szValue, 'n', 40);
    char english[UIL_OPER_DSC_LEN] = {0};
    char chinese[UIL_OPER_DSC_LEN] = {0};
    uint32_t row = 0;
    UIL_GetOperDscByEventID(0x53415124, &para, english, chinese, &row);
    // The row is stored although the description failed, so the level can still be looked up. The
    // configuration event below behaves differently.
    EXPECT_EQ(row, 30u);
    EXPECT_EQ(strlen(english), 127u);
    // The first 56 characters, 16 of fixed text and 40 of value, come before the cut and must be
    // intact.
    EXPECT_EQ(std::string(english).substr(0, 56), "Set the number (" + std::string(40, 'n'));
    EXPECT_STREQ(chinese, "");
    // One trace line, not two: the English failure ends the work before the Chinese text is tried.
    EXPECT_THAT(Bodies(), ElementsAre("Condition \"iErrno == -1\" take place."));

    // A text too long for the configuration event: cut, and its row is not given.
    ClearTraceLog();
    // 200 characters exceed the buffer before any of the fixed words that follow the text are
    // added.
    const std::string text(200, 'c');
    memset(english, 0, sizeof(english));
    // A start value that must survive, since this event stores no row when its text is cut.
    row = 5;
    UIL_GetOperDscByEventID(0x5341510f, reinterpret_cast<const UIL_OPER_LOG_PARA_T *>(text.c_str()),
                            english, chinese, &row);
    EXPECT_EQ(row, 5u);
    // The bracket and 126 characters make up the 127 that fit; the closing bracket and the words
    // after it are lost.
    EXPECT_EQ(std::string(english), "(" + std::string(126, 'c'));
    EXPECT_STREQ(chinese, "");

    // The sprintf_s member leaves a text that does not fit empty (here: a longer row's format).
    ClearTraceLog();
    memset(para.szValue, 'n', sizeof(para.szValue));
    // Filled with text first, so an empty result proves that the call cleared the buffer rather
    // than left it alone.
    memset(english, 'x', sizeof(english) - 1);
    english[sizeof(english) - 1] = '\0';
    // Called directly, because the lookup by event id would pick the function's own row. Row 30
    // belongs to 0x53415124, whose long format was already too much for the buffer above.
    UIL_OpenCloseWithOneOptionDsc(&para, english, chinese, 30);
    EXPECT_STREQ(english, "");
    EXPECT_THAT(Bodies(), ElementsAre("sprintf_s failed"));
}

// A GBK character can take two bytes, and a cut may leave the first one alone at the end. The last
// byte by itself does not tell: in c9 e8 the closing e8 is the second half and stays, while in c9
// e8 d6 the d6 has no partner and goes. Bytes therefore have to be paired from the start of the
// text. A lone c9 leaves an empty string.
TEST_F(OperEventTest, CutGbkTextEndsOnAWholeCharacter)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"ab\xc9\xe8\xd6", "ab\xc9\xe8"},
        {"ab\xc9\xe8", "ab\xc9\xe8"},
        {"\xc9", ""},
        {"\xc9\xe8" "a\xd6\xc3", "\xc9\xe8" "a\xd6\xc3"},
        {"\xc9\x41\xd6", "\xc9\x41"},  // a second byte in the ASCII range is still part of it
        {"plain", "plain"},
    };
    for (const Case &c : cases) {
        // The function shortens the text in place, so each case works on a copy and its input
        // stays as written.
        std::string buf = c.in;
        UIL_EndOnWholeGbkChar(buf.data());
        // Reading through c_str() ends at the new terminator; buf itself keeps its old size and
        // would not compare equal after a cut.
        EXPECT_EQ(std::string(buf.c_str()), c.out);
    }
}

// Kinds 100 to 102 map to rows 0 to 2, which is the kind less 100. Anything else lands on row 3,
// the path text, including kind 1 and the largest 32-bit number, so an unexpected kind cannot
// index past the object texts.
TEST_F(OperEventTest, ObjectTextRows)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{100, 0}, {101, 1}, {102, 2}, {103, 3}, {1, 3},
                                                   {0xFFFFFFFF, 3}};
    for (const auto &[kind, want] : cases) {
        // No case expects 99, so a call that stores nothing fails the comparison.
        uint32_t row = 99;
        UIL_GetOperObjTypeIndex(kind, &row);
        EXPECT_EQ(row, want) << kind;
    }
}

}  // namespace
