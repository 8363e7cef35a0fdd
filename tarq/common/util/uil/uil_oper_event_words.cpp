// Words of the operation-event descriptions: algorithm, path state, controller and switch names
// and the object texts, each in English and in GBK Chinese (shown as characters beside them).
#include "uil_oper_event.h"

const UIL_TEXT_STR_ROW_T g_UIL_operLbAlgTable[3] = {
    {"round-robin", "round robin algorithm", "\xc2\xd6\xd1\xaf\xcb\xe3\xb7\xa8"}, /* 轮询算法 */
    /* 最小队列深度算法 */
    {"min-queue-depth", "minimal queue depth algorithm",
     "\xd7\xee\xd0\xa1\xb6\xd3\xc1\xd0\xc9\xee\xb6\xc8\xcb\xe3\xb7\xa8"},
    /* 最小任务算法 */
    {"min-task", "minimal task algotithm", "\xd7\xee\xd0\xa1\xc8\xce\xce\xf1\xcb\xe3\xb7\xa8"},
};

const UIL_TEXT_STR_ROW_T g_UIL_operPathIoStateTable[6] = {
    {"19", "normal", "\xd5\xfd\xb3\xa3"},                   /* 正常 */
    {"21", "busy", "\xb7\xb1\xc3\xa6"},                     /* 繁忙 */
    {"22", "unknown error", "\xce\xb4\xd6\xaa\xb4\xed\xce\xf3"}, /* 未知错误 */
    {"23", "not steady", "\xb2\xbb\xce\xc8\xb6\xa8"},       /* 不稳定 */
    {"24", "timeout", "\xb3\xac\xca\xb1"},                  /* 超时 */
    {"25", "high latency", "\xb8\xdf\xca\xb1\xd1\xd3"},     /* 高时延 */
};

/* Controller numbers as their names: the number halved, then A for even or B for odd. */
const UIL_TEXT_STR_ROW_T g_UIL_operCtrlNameTable[16] = {
    {"0", "0A", "0A"},   {"1", "0B", "0B"},   {"2", "1A", "1A"},   {"3", "1B", "1B"},
    {"4", "2A", "2A"},   {"5", "2B", "2B"},   {"6", "3A", "3A"},   {"7", "3B", "3B"},
    {"8", "4A", "4A"},   {"9", "4B", "4B"},   {"10", "5A", "5A"},  {"11", "5B", "5B"},
    {"12", "6A", "6A"},  {"13", "6B", "6B"},  {"14", "7A", "7A"},  {"15", "7B", "7B"},
};

/* The controller load-balance switch counts the other way round: "0" opens it. */
const UIL_TEXT_STR_ROW_T g_UIL_operOpenCloseLbTable[2] = {
    {"0", "Open", "\xb4\xf2\xbf\xaa"},  /* 打开 */
    {"1", "Close", "\xb9\xd8\xb1\xd5"}, /* 关闭 */
};

const UIL_TEXT_STR_ROW_T g_UIL_operOpenCloseTable[2] = {
    {"1", "Open", "\xb4\xf2\xbf\xaa"},  /* 打开 */
    {"0", "Close", "\xb9\xd8\xb1\xd5"}, /* 关闭 */
};

const UIL_TEXT_INT_ROW_T g_UIL_operOpenCloseNumTable[2] = {
    {0, "Close", "\xb9\xd8\xb1\xd5"}, /* 关闭 */
    {1, "Open", "\xb4\xf2\xbf\xaa"},  /* 打开 */
};

const UIL_TEXT_INT_ROW_T g_UIL_operEnableDisableTable[2] = {
    {0, "Disable", "\xbd\xfb\xd3\xc3"}, /* 禁用 */
    {1, "Enable", "\xc6\xf4\xd3\xc3"},  /* 启用 */
};

const UIL_TEXT_INT_ROW_T g_UIL_operLocalRemoteTable[2] = {
    {0, "Local", "\xb1\xbe\xb6\xcb"},  /* 本端 */
    {1, "Remote", "\xd4\xb6\xb6\xcb"}, /* 远端 */
};

const UIL_TEXT_INT_ROW_T g_UIL_operObjTypeTable[4] = {
    {UIL_OPER_OBJ_COMMON, "", ""},
    {UIL_OPER_OBJ_ARRAY, "for array id %u", "(\xd5\xf3\xc1\xd0ID\xce\xaa%u)"}, /* (阵列ID为%u) */
    {UIL_OPER_OBJ_VLUN, "for vlun id %u", "(VLUN ID\xce\xaa%u)"},           /* (VLUN ID为%u) */
    {UIL_OPER_OBJ_PATH, "for path id %u", "(PATH ID\xce\xaa%u)"},           /* (PATH ID为%u) */
};
