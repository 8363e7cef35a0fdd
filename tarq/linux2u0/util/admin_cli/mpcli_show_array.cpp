// "show array": one table row per array, or a detail block per listed array with its controllers
// (target port groups), their LUN counts and physical paths, and the shared interface modules.
#include "mpcli_show_array.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_cfg_lines.h"
#include "mpcli_ctrl_name.h"
#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_shell.h"
#include "mpcli_show_version.h"
#include "mpcli_table_width.h"
#include "mpcli_usage.h"
#include "mpcli_util.h"
#include "mpi_usr.h"
#include "uil_path_info.h"
#include "uil_tpg_query.h"
#include "util_bounded.h"

namespace {

// A string literal, not a variable, so that the compiler can join it to the "Usage:" text in
// PrintInvalid and ShowDetail.
#define MPCLI_SHOW_ARRAY_USAGE_LINE "    -- show array [id=<ID1,ID2,...> [verbose]]\n"
// Serves both the "=" rules and the field in which the title is centred, so the title stays in the
// middle of its rules.
#define MPCLI_ARRAY_DETAIL_WIDTH 55u

// The order is the printed order from left to right, and it indexes kTitles, kMinimum and the
// stored widths alike. A new column needs an entry in both tables at the same place.
enum ArrayColumn { kColId, kColName, kColSn, kColVendor, kColProduct, kColCount };

const char *const kTitles[kColCount] = {"Array ID", "Array Name", "Array SN", "Vendor Name",
                                        "Product Name"};
// No minimum is below the length of its title ("Array SN" has 8 characters but a floor of 20), so
// the titles fit even when the values are short.
const uint32_t kMinimum[kColCount] = {8, 10, 20, 11, 12};
/* The five cells take the widths plus 10; the rules are two characters longer. */
constexpr uint32_t kRuleExtra = 12;

// Filled by MPCLI_PrintArraysHead and read by the row printer and the closing rule. It outlives
// one command, so in interactive mode the widths of an earlier table are the starting point of the
// next.
MPCLI_COLUMN_WIDTH_T g_mpcliArrayWidth = {};

void Print(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

void PrintInvalid()
{
    Print("Error: Invalid input!\nUsage:\n" MPCLI_SHOW_ARRAY_USAGE_LINE);
}

// The 2 extra characters keep a blank on either side of the widest text: a column 8 wide is
// printed in a field of 10.
void Centre(const char *text, uint32_t column)
{
    MPCLI_CoutStrInMiddleSpace(text, g_mpcliArrayWidth.auiWidth[column] + 2);
}

// Runs enumerate, head, rows, release, closing rule in that order. It returns 1 on both ways out,
// so a failed lookup is told by its message and not by the result.
uint8_t ShowTable()
{
    UIL_LIST_HEAD_T stHead;
    UIL_ListInit(&stHead);
    if (INTF_UIL_EnumerateArrayStart(&stHead) != MPI_RET_OK) {
        Print("Can't lookup any arrays information\n");
        // A failed enumeration may already have linked some nodes; those are released here, while
        // a list still empty has nothing to give back.
        if (!UIL_ListEmpty(&stHead)) {
            INTF_UIL_EnumerateArrayEnd(&stHead);
        }
        return 1;
    }
    // Has to come before the rows: it trims the strings in the nodes and settles the widths with
    // which MPCLI_PrintArrayInfo centres them.
    MPCLI_PrintArraysHead(&stHead);
    // The cast from the list link to the record holds as long as the link is the first member of
    // UIL_ARRAY_INFO_T.
    for (UIL_LIST_HEAD_T *p = stHead.next; p != &stHead; p = p->next) {
        MPCLI_PrintArrayInfo(reinterpret_cast<UIL_ARRAY_INFO_T *>(p));
    }
    // The nodes can go before the closing rule is drawn, because its length comes from the stored
    // total and not from the list.
    INTF_UIL_EnumerateArrayEnd(&stHead);
    MPCLI_PrintDashLine(MPCLI_GetArrayTableWidth());
    Print("\n");
    return 1;
}

// Prints one array's block. The caller owns cfg and lends the same structure for each id; it is
// filled and read only when verbose is set.
void ShowOne(uint32_t id, bool verbose, UIL_FULL_CFG_T *cfg)
{
    UIL_ARRAY_INFO_T stArray;
    (void)memset_s(&stArray, sizeof(stArray), 0, sizeof(stArray));
    // Only a successful start is paired with INTF_UIL_GetArrayInfoEnd; both later ways out make
    // that call.
    if (INTF_UIL_GetArrayInfoStart(id, &stArray) != MPI_RET_OK) {
        (void)printf("The disk array whose ID is %u does not exist.\n", id);
        (void)fflush(stdout);
        return;
    }
    // The configuration is fetched before anything of the block is printed, so a failure gives
    // just its message and no half-finished block. The serial number read by the lookup above
    // selects the array.
    if (verbose && INTF_UIL_GetFullConfig("", stArray.szArraySn, cfg) != MPI_RET_OK) {
        Print("Get config information failed.\n");
        INTF_UIL_GetArrayInfoEnd(&stArray);
        return;
    }
    MPCLI_PrintArraysForDetail(&stArray);
    if (verbose) {
        MPCLI_PrintConfigForArray(cfg);
    }
    MPCLI_PrintEqualLine(MPCLI_ARRAY_DETAIL_WIDTH);
    Print("\n");
    INTF_UIL_GetArrayInfoEnd(&stArray);
}

// Called with argc 2 or 3: argv[1] is the id list and argv[2], if there, has to be the verbose
// word. All checks come before the first array is looked up, so a bad word prints no block at all.
uint8_t ShowDetail(uint32_t argc, char **argv)
{
    // The id buffer is released at the single exit below, which is why the branches set result
    // instead of returning.
    auto *ids = static_cast<uint32_t *>(MPCLI_ZMalloc(MPCLI_ID_LIST_MAX * sizeof(uint32_t)));
    if (ids == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "puiArrayId");
        return 0;
    }
    uint32_t count = 0;
    uint8_t result = 0;
    // A list that does not parse adds only the usage text, whereas an empty list or a wrong third
    // word gets the "Invalid input" line as well.
    if (!MPCLI_ParseIdList(argv[1], "id", ids, MPCLI_ID_LIST_MAX, &count, MPCLI_ID_KIND_ARRAY)) {
        Print("Usage:\n" MPCLI_SHOW_ARRAY_USAGE_LINE);
    } else if (count == 0 ||
               (argc == 3 && (argv[2] == nullptr || strcmp(argv[2], MPCLI_VERBOSE_WORD) != 0))) {
        PrintInvalid();
    } else if (argc == 3 && !MPCLI_VerboseConfigReadable()) {
        result = 0;
    } else {
        /* Zero-filled once; each array's lookup writes every item it reads. */
        UIL_FULL_CFG_T stCfg;
        (void)memset_s(&stCfg, sizeof(stCfg), 0, sizeof(stCfg));
        // The result is 1 once the loop has run, even if some ids do not exist: ShowOne reports
        // such an id and the next one is still shown.
        for (uint32_t i = 0; i < count; ++i) {
            ShowOne(ids[i], argc == 3, &stCfg);
        }
        result = 1;
    }
    free(ids);
    return result;
}

// Shared by the controller blocks and the shared module section, so both indent alike. A missing
// state text prints as empty, since "%s" must not be given a null pointer.
void PrintPathLine(const UIL_PATH_INFO_T *path)
{
    (void)printf("                Path%u: %s\n", path->uiPathId,
                 path->pcStateText != nullptr ? path->pcStateText : "");
}

}  // namespace

// argc counts the command's own word: 1 gives the table, 2 adds the id list and 3 adds the verbose
// word. More than 3 is refused before any query.
uint8_t MPCLI_ShowArray(uint32_t argc, char **argv)
{
    if (argc == 0 || argv == nullptr || argv[0] == nullptr) {
        Print(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return 0;
    }
    if (argc > 3) {
        PrintInvalid();
        return 0;
    }
    return argc == 1 ? ShowTable() : ShowDetail(argc, argv);
}

// Works in two passes, since the titles can be centred only when the longest value of each column
// is known. An empty list prints nothing and leaves the stored total as it was.
void MPCLI_PrintArraysHead(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter. ArrayInfo is NULL");
        return;
    }
    if (UIL_ListEmpty(head)) {
        return;
    }
    uint32_t *w = g_mpcliArrayWidth.auiWidth;
    for (UIL_LIST_HEAD_T *p = head->next; p != head; p = p->next) {
        auto *a = reinterpret_cast<UIL_ARRAY_INFO_T *>(p);
        // Trimming works on the strings in the nodes and has to precede the strlen calls below;
        // otherwise padding would widen the columns. The rows printed later read the same trimmed
        // strings.
        MPCLI_ClearStrEndSpace(a->szArrayName);
        MPCLI_ClearStrEndSpace(a->szArraySn);
        MPCLI_ClearStrEndSpace(a->szProductId);
        MPCLI_ClearStrEndSpace(a->szVendorId);
        MPCLI_UpdateColumnWidth(&w[kColId], MPCLI_GetDigit((int32_t)a->uiArrayId), kMinimum[kColId]);
        MPCLI_UpdateColumnWidth(&w[kColName], (uint32_t)strlen(a->szArrayName), kMinimum[kColName]);
        MPCLI_UpdateColumnWidth(&w[kColSn], (uint32_t)strlen(a->szArraySn), kMinimum[kColSn]);
        MPCLI_UpdateColumnWidth(&w[kColProduct], (uint32_t)strlen(a->szProductId),
                                kMinimum[kColProduct]);
        MPCLI_UpdateColumnWidth(&w[kColVendor], (uint32_t)strlen(a->szVendorId),
                                kMinimum[kColVendor]);
    }
    // With every column at its minimum this gives 8 + 10 + 20 + 11 + 12 = 61, plus 12, a rule of
    // 73 characters over cells that take 71.
    uint32_t total = kRuleExtra;
    for (uint32_t c = 0; c < kColCount; ++c) {
        total += w[c];
    }
    g_mpcliArrayWidth.uiTotal = total;
    MPCLI_PrintDashLine(total);
    Print("\n");
    for (uint32_t c = 0; c < kColCount; ++c) {
        Centre(kTitles[c], c);
    }
    Print("\n");
}

// Expects the widths set by MPCLI_PrintArraysHead. All five cells are prepared before the first is
// printed, so a failed copy drops the whole row and not the end of it.
void MPCLI_PrintArrayInfo(const UIL_ARRAY_INFO_T *array)
{
    if (array == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter. ArrayInfo is NULL");
        return;
    }
    // The buffers bound what a row can show: an id of 7 digits, then 80, 20, 8 and 16 characters
    // of name, serial number, vendor and product. The copy count of size minus 1 cuts longer text
    // and leaves room for the terminator.
    char acId[8] = {0};
    char acName[81] = {0};
    char acSn[21] = {0};
    char acVendor[9] = {0};
    char acProduct[17] = {0};
    if (snprintf_s(acId, sizeof(acId), sizeof(acId) - 1, "%u", array->uiArrayId) == -1 ||
        strncpy_s(acName, sizeof(acName), array->szArrayName, sizeof(acName) - 1) != EOK ||
        strncpy_s(acSn, sizeof(acSn), array->szArraySn, sizeof(acSn) - 1) != EOK ||
        strncpy_s(acVendor, sizeof(acVendor), array->szVendorId, sizeof(acVendor) - 1) != EOK ||
        strncpy_s(acProduct, sizeof(acProduct), array->szProductId, sizeof(acProduct) - 1) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return;
    }
    Centre(acId, kColId);
    Centre(acName, kColName);
    Centre(acSn, kColSn);
    Centre(acVendor, kColVendor);
    Centre(acProduct, kColProduct);
    Print("\n");
}

uint32_t MPCLI_GetArrayTableWidth(void)
{
    return g_mpcliArrayWidth.uiTotal;
}

// Prints the array's heading, then a block for each controller that has LUNs and at least one path
// off a shared card, and last one common section for the shared cards.
void MPCLI_PrintArraysForDetail(const UIL_ARRAY_INFO_T *array)
{
    if (array == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return;
    }
    char acTitle[256] = {0};
    if (snprintf_s(acTitle, sizeof(acTitle), sizeof(acTitle) - 1, "Array#%u Information",
                   array->uiArrayId) == -1) {
        UIL_LOG_CONDITION("(iErrno == -1)");
        return;
    }
    MPCLI_PrintEqualLine(MPCLI_ARRAY_DETAIL_WIDTH);
    Print("\n");
    MPCLI_CoutStrInMiddleSpace(acTitle, MPCLI_ARRAY_DETAIL_WIDTH);
    Print("\n");
    MPCLI_PrintEqualLine(MPCLI_ARRAY_DETAIL_WIDTH);
    Print("\n");
    (void)printf("Array Name     : %s\n", array->szArrayName);
    (void)printf("Array SN       : %s\n", array->szArraySn);
    (void)printf("Vendor Name    : %s\n", array->szVendorId);
    (void)printf("Product Name   : %s\n", array->szProductId);
    (void)fflush(stdout);

    // Declared outside the loop because it is carried through the calls for all controllers,
    // unlike ctrlCount, which starts at 0 for each.
    uint32_t sharedCount = 0;
    bool shared = false;
    const UIL_LIST_HEAD_T *tpgs = &array->stTpgList;
    for (const UIL_LIST_HEAD_T *p = tpgs->next; p != tpgs; p = p->next) {
        const auto *tpg = reinterpret_cast<const UIL_TPG_INFO_T *>(p);
        if (tpg->uiLunNum == 0) {
            continue;
        }
        char acCtrl[MPCLI_CTRL_NAME_LEN] = {0};
        MPCLI_strFormatControllerId(array->uiArrayId, tpg->uiTpgId, array->uiCapability, acCtrl,
                                    sizeof(acCtrl));
        bool own = false;
        const UIL_LIST_HEAD_T *paths = &tpg->stPhyPathList;
        for (const UIL_LIST_HEAD_T *q = paths->next; q != paths; q = q->next) {
            // One path is enough to set either flag, and a controller with both kinds sets both:
            // it gets its own block, and its shared paths go to the common section.
            if (reinterpret_cast<const UIL_PATH_INFO_T *>(q)->uiSharedCard == 1) {
                shared = true;
            } else {
                own = true;
            }
        }
        /* Each controller shows its own largest count: a counter carried over from an earlier
         * controller would show that controller's count here. */
        uint32_t ctrlCount = 0;
        // Has to stay ahead of the test of own: a controller with shared paths alone prints no
        // block, but its LUNs must still reach sharedCount.
        INTF_UIL_GetLunNumForTpg(tpg, &sharedCount, &ctrlCount);
        if (!own) {
            continue;
        }
        (void)printf("Controller %s\n", acCtrl);
        (void)printf("       Status  : %s", tpg->uiTpgState == 1 ? "Enable" : "Disable");
        // The status line is still open here; the line feed at the start of the next format ends
        // it, with or without this suffix.
        if (tpg->bIsRemote == 1) {
            (void)fputs("(Remote)", stdout);
        }
        (void)printf("\n       LunCount: %u\n       PathInfo: \n", ctrlCount);
        for (const UIL_LIST_HEAD_T *q = paths->next; q != paths; q = q->next) {
            const auto *path = reinterpret_cast<const UIL_PATH_INFO_T *>(q);
            // Paths without LUNs are left out, yet they count for own above, so a controller's
            // path list can be empty.
            if (path->uiLunNum != 0 && path->uiSharedCard != 1) {
                PrintPathLine(path);
            }
        }
        (void)fflush(stdout);
    }
    if (shared) {
        (void)printf("%s\n", "Shared Interface Modules");
        (void)printf("       Status  : %s\n", "Enable");
        (void)printf("       LunCount: %u\n       PathInfo: \n", sharedCount);
        MPCLI_PrintSharedModulePaths(array);
    }
    (void)fflush(stdout);
}

// Walks the controllers once more and prints every path on a shared card. LUN counts are not
// looked at here, neither the controller's nor the path's.
void MPCLI_PrintSharedModulePaths(const UIL_ARRAY_INFO_T *array)
{
    if (array == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return;
    }
    const UIL_LIST_HEAD_T *tpgs = &array->stTpgList;
    for (const UIL_LIST_HEAD_T *p = tpgs->next; p != tpgs; p = p->next) {
        const UIL_LIST_HEAD_T *paths = &reinterpret_cast<const UIL_TPG_INFO_T *>(p)->stPhyPathList;
        for (const UIL_LIST_HEAD_T *q = paths->next; q != paths; q = q->next) {
            const auto *path = reinterpret_cast<const UIL_PATH_INFO_T *>(q);
            if (path->uiSharedCard == 1) {
                PrintPathLine(path);
            }
        }
    }
    (void)fflush(stdout);
}

// Supplies only the labels, padded for this block's layout; the values and the line printing
// belong to MPCLI_PrintConfigLines.
void MPCLI_PrintConfigForArray(const UIL_FULL_CFG_T *cfg)
{
    static const MPCLI_CFG_LABELS_T kLabels = {"Working Mode   : ", "LUN Trespass   : ",
                                               "LoadBalance Mode          : "};
    MPCLI_PrintConfigLines(cfg, &kLabels);
}
