// Descriptions of the operation events: the event's row gives the English and the Chinese
// format, and its description function fills them from the operation's record.
#include <cstdarg>
#include <cstring>

#include "uil_oper_event.h"
#include "util_bounded.h"

namespace {

// Turns an operation record into an English and a Chinese description. UIL_GetOperDscByEventID
// finds the event's row in the event table and UIL_CallOperDscFunc finds its description function
// by the same id; that function then fills the row's two formats from the record's value,
// parameter and object id. The callers own both buffers and pass them zeroed, since a function
// that stops early leaves what it has not reached as it was. English comes before Chinese, so a
// cut English text means no Chinese one. The only shared state is constant tables.
constexpr uint8_t kEnglish = 0;
// The word tables treat 0 as English and any other number as Chinese, so these two values must
// stay in step with the lookup functions.
constexpr uint8_t kChinese = 1;
// The order matters to the functions that loop over it: a failure in the English pass returns
// before the Chinese buffer is written.
constexpr uint8_t kLanguages[] = {kEnglish, kChinese};
// One byte more than the value field, so that ReadValue can terminate a value that fills it
// completely.
constexpr size_t kValueTextLen = UIL_OPER_VALUE_LEN + 1;

/* A step that fails traces under the description function's name and ends it. */
#define UIL_DSC_STEP(ok)                       \
    do {                                       \
        if (!(ok)) {                           \
            UIL_LOG_CONDITION("iErrno == -1"); \
            return;                            \
        }                                      \
    } while (0)

// Guards the row number handed in by outside callers: with 90 rows, 89 is the last valid one and
// 90 gives null. The description functions that get null return with both buffers untouched.
const UIL_OPER_EVENT_T *EventRow(uint32_t row)
{
    return row < UIL_OPER_EVENT_COUNT ? &g_UIL_operEventTable[row] : nullptr;
}

const char *RowFormat(const UIL_OPER_EVENT_T *ev, uint8_t language)
{
    return language == kEnglish ? ev->pcEnglish : ev->pcChinese;
}

/* The record's value as a text: a value that fills all 64 bytes has no terminator of its own. */
void ReadValue(const UIL_OPER_LOG_PARA_T *para, char (&out)[kValueTextLen])
{
    // The bounded length stops at the end of the field, so a value without a terminator does not
    // run on into the record's next member.
    const size_t len = strnlen(para->szValue, sizeof(para->szValue));
    (void)memcpy_s(out, sizeof(out), para->szValue, len);
    // For a value of 64 characters this writes index 64, the extra byte that kValueTextLen
    // provides; an empty value gives an empty text.
    out[len] = '\0';
}

/* At most size - 1 characters; false when the text had to be cut (the cut text stays). */
bool Format(char *buf, size_t size, uint8_t language, const char *fmt, ...)
{
    // The arguments are not checked against the format, which comes from a table at run time; a
    // caller must pass them in the order and with the types that its row's conversions expect.
    va_list ap;
    va_start(ap, fmt);
    // A limit of size - 1 makes the library keep a terminated, cut text and return -1 on overflow;
    // with a limit as large as the buffer it would empty the buffer instead. A 128-byte
    // description therefore holds at most 127 bytes of text.
    const int n = vsnprintf_s(buf, size, size - 1, fmt, ap);
    va_end(ap);
    // Only -1 means failure; an empty result returns 0 and counts as success.
    if (n != -1) {
        return true;
    }
    // The limit counts bytes while a GBK Chinese character takes two, so the cut can fall inside
    // one. 64 such characters need 128 bytes; cut to 127 they leave 63 whole characters and a
    // stray lead byte, which has to go.
    if (language == kChinese) {
        UIL_EndOnWholeGbkChar(buf);
    }
    // The caller sees a failure although the buffer holds usable text, so UIL_DSC_STEP ends the
    // description there and the cut text is what remains.
    return false;
}

/* The object text of the record's kind, filled with its id. */
bool ObjText(const UIL_OPER_LOG_PARA_T *para, uint8_t language, char *buf, size_t size)
{
    // The lookup gives a row from 0 to 3 for whatever kind the record holds, so the index stays
    // inside the four-row table without a further check.
    uint32_t row = 0;
    UIL_GetOperObjTypeIndex(para->uiObjType, &row);
    const UIL_TEXT_INT_ROW_T &obj = g_UIL_operObjTypeTable[row];
    // The id is the only argument, so an object text can use at most one conversion, and it has to
    // be one for an unsigned number.
    return Format(buf, size, language, language == kEnglish ? obj.english : obj.chinese,
                  para->uiObjId);
}

/* The object texts in both languages. */
bool ObjTexts(const UIL_OPER_LOG_PARA_T *para, char *objEn, char *objZh, size_t size)
{
    // Both buffers must have the same size, as one size serves for the two. If the English text is
    // cut, the Chinese one is not made at all.
    return ObjText(para, kEnglish, objEn, size) && ObjText(para, kChinese, objZh, size);
}

/* The first two ';'-separated parts of the value, empty parts skipped, each cut to its length.
 * The record is cut in a copy, so a second description gives the same text. */
bool SplitValue(const UIL_OPER_LOG_PARA_T *para, char *first, size_t firstLen, char *second,
                size_t secondLen)
{
    // strtok_s overwrites each separator it finds with a terminator, which is why it works on this
    // copy and not on the record.
    char work[kValueTextLen];
    ReadValue(para, work);
    char *context = nullptr;
    // Leading separators are skipped, so "3;10" and ";;3;10" both give "3" first, and ";10" gives
    // "10" as the first part.
    const char *part = strtok_s(work, ";", &context);
    // An empty value, or one made only of separators, is no failure: both parts keep the empty
    // texts the caller prepared.
    if (part == nullptr) {
        return true;
    }
    // The destination size is one above the cut length, which leaves room for the terminator. With
    // a length of 8, "ABCDEFGHIJ" is kept as "ABCDEFGH".
    if (strncpy_s(first, firstLen + 1, part, firstLen) != EOK) {
        return false;
    }
    // A null first argument continues after the previous part, from the place kept in context.
    // Anything after the second part is ignored: "3;10;7" gives "3" and "10".
    part = strtok_s(nullptr, ";", &context);
    // A missing second part also counts as success and leaves the second text empty.
    return part == nullptr || strncpy_s(second, secondLen + 1, part, secondLen) == EOK;
}

/* Both formats filled with the first two parts of the value, each cut to its length. */
void TwoParts(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese, uint32_t row,
              size_t firstLen, size_t secondLen)
{
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    // Both parts are zeroed because SplitValue writes only the parts it finds. Each length passed
    // in must not exceed UIL_OPER_VALUE_LEN, since SplitValue takes length + 1 as the size of
    // these buffers.
    char first[UIL_OPER_VALUE_LEN + 1] = {0};
    char second[UIL_OPER_VALUE_LEN + 1] = {0};
    // A failed copy ends the function before either description is started.
    if (!SplitValue(para, first, firstLen, second, secondLen)) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return;
    }
    UIL_DSC_STEP(Format(english, UIL_OPER_DSC_LEN, kEnglish, ev->pcEnglish, first, second));
    UIL_DSC_STEP(Format(chinese, UIL_OPER_DSC_LEN, kChinese, ev->pcChinese, first, second));
}

/* Both formats filled with the value alone. */
void ValueOnly(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese, uint32_t row)
{
    // The row's format should take one %s or none: row 77 has no conversion, and there the value
    // is passed but does not show.
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    char value[kValueTextLen];
    ReadValue(para, value);
    UIL_DSC_STEP(Format(english, UIL_OPER_DSC_LEN, kEnglish, ev->pcEnglish, value));
    UIL_DSC_STEP(Format(chinese, UIL_OPER_DSC_LEN, kChinese, ev->pcChinese, value));
}

/* A switch word looked up by the value text, then the object text (64 bytes). */
void WordAndObject(const UIL_TEXT_STR_ROW_T *words, uint32_t count,
                   const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese, uint32_t row)
{
    // The caller's count must match the length of its word table. A value that is not among the
    // keys still gives a description, with "Unknown Str" in the place of the word.
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    char objEn[UIL_OPER_OBJ_TEXT_LEN] = {0};
    char objZh[UIL_OPER_OBJ_TEXT_LEN] = {0};
    // The object texts are made before anything is written to the output, so one that does not fit
    // in 63 bytes leaves both descriptions untouched.
    UIL_DSC_STEP(ObjTexts(para, objEn, objZh, sizeof(objEn)));
    char value[kValueTextLen];
    ReadValue(para, value);
    // The word goes in before the object text, as in "%s Luntrespass feature %s". Rows 70 and 71
    // have only the first %s, so the object text is passed but not shown there.
    UIL_DSC_STEP(Format(english, UIL_OPER_DSC_LEN, kEnglish, ev->pcEnglish,
                        UIL_LookupTextByStrKey(words, count, value, kEnglish), objEn));
    UIL_DSC_STEP(Format(chinese, UIL_OPER_DSC_LEN, kChinese, ev->pcChinese,
                        UIL_LookupTextByStrKey(words, count, value, kChinese), objZh));
}

}  // namespace

// Maps whatever kind a record carries to a valid index of g_UIL_operObjTypeTable; the default case
// keeps ObjText inside that table for unknown kinds. A new kind with its own text needs a case
// here and a row there.
void UIL_GetOperObjTypeIndex(uint32_t kind, uint32_t *row)
{
    if (row == nullptr) {
        return;
    }
    switch (kind) {
        case UIL_OPER_OBJ_COMMON:
            *row = 0;
            break;
        case UIL_OPER_OBJ_ARRAY:
            *row = 1;
            break;
        case UIL_OPER_OBJ_VLUN:
            *row = 2;
            break;
        default:
            *row = 3;
            break;
    }
}

// Searches the function table by event id. The row is passed on as given and is not compared with
// the event, so a direct caller must supply the row that belongs to the id; otherwise the
// function's arguments meet another event's format.
void UIL_CallOperDscFunc(uint32_t eventId, const UIL_OPER_LOG_PARA_T *para, char *english,
                         char *chinese, uint32_t row)
{
    // The description functions write to both buffers without checking them, so this check covers
    // them when they are called through the table.
    if (english == nullptr || chinese == nullptr) {
        return;
    }
    /* A caller that passes no record for an event that reads one gets the empty record's text
     * rather than a crash. */
    static const UIL_OPER_LOG_PARA_T kNoRecord = {};
    // An event without an entry leaves both buffers as they were, and the caller is not told.
    for (const UIL_OPER_DSC_FUNC_T &f : g_UIL_operDscFuncTable) {
        if (f.uiEventId == eventId) {
            f.pfnDsc(para != nullptr ? para : &kNoRecord, english, chinese, row);
            return;
        }
    }
}

// Searches the event table from row 0 for the id and uses the row number found both to choose the
// formats and as the result for the caller.
void UIL_GetOperDscByEventID(uint32_t eventId, const UIL_OPER_LOG_PARA_T *para, char *english,
                             char *chinese, uint32_t *row)
{
    uint32_t found = 0;
    // The bound is tested before the row is read, so an unknown id stops at 90 without reading
    // past the table.
    while (found < UIL_OPER_EVENT_COUNT && g_UIL_operEventTable[found].uiEventId != eventId) {
        ++found;
    }
    // Nothing is written for an unknown event, so a caller that wants to recognise one has to
    // preset its row variable to a value outside 0 to 89.
    if (found == UIL_OPER_EVENT_COUNT) {
        return;
    }
    // This event must be caught before the function table is used, because a description function
    // would read the text as if it were a record.
    if (eventId == UIL_OPER_EVENT_WRITE_CONFIG) {
        /* This event is given a text in place of the record. */
        const char *text = reinterpret_cast<const char *>(para);
        const UIL_OPER_EVENT_T &ev = g_UIL_operEventTable[found];
        // This branch does not go through UIL_CallOperDscFunc, so it needs its own buffer check;
        // returning here also leaves the row unset.
        if (english == nullptr || chinese == nullptr) {
            return;
        }
        // A cut text returns from this whole function and so skips the assignment of the row. The
        // text "abc" gives "(abc)Write to configuration".
        UIL_DSC_STEP(Format(english, UIL_OPER_DSC_LEN, kEnglish, ev.pcEnglish, text));
        UIL_DSC_STEP(Format(chinese, UIL_OPER_DSC_LEN, kChinese, ev.pcChinese, text));
    } else {
        // No result comes back from the call, so for these events the row is set even when the
        // description was cut or the event has no function.
        UIL_CallOperDscFunc(eventId, para, english, chinese, found);
    }
    if (row != nullptr) {
        *row = found;
    }
}

void UIL_GetOperDscWithNoneParam(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                                 uint32_t row)
{
    (void)para;
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    // The row's text is printed as an argument and not used as the format, so a percent sign in it
    // would be shown as it is and never look for a parameter.
    UIL_DSC_STEP(Format(english, UIL_OPER_DSC_LEN, kEnglish, "%s", ev->pcEnglish));
    UIL_DSC_STEP(Format(chinese, UIL_OPER_DSC_LEN, kChinese, "%s", ev->pcChinese));
}

// The value is inserted as text, without any conversion to a number: "60" with row 5 gives "Set
// failback time to 60 s".
void UIL_GetOperOneParam(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                         uint32_t row)
{
    ValueOnly(para, english, chinese, row);
}

// The alarm's serial number arrives in the value: "12" with row 24 gives "Clear alarm
// (serial=12)".
void UIL_GetOperClearAlarmDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                              uint32_t row)
{
    ValueOnly(para, english, chinese, row);
}

// Fills formats that take the value first and the object text second. With the value "30", row 6
// gives "Set hold on time to 30 s " followed by the object text.
void UIL_GetOperTwoParam(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                         uint32_t row)
{
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    char objEn[UIL_OPER_OBJ_TEXT_LEN] = {0};
    char objZh[UIL_OPER_OBJ_TEXT_LEN] = {0};
    // Made first, so an object text that does not fit ends the function before either description
    // is begun.
    UIL_DSC_STEP(ObjTexts(para, objEn, objZh, sizeof(objEn)));
    char value[kValueTextLen];
    ReadValue(para, value);
    UIL_DSC_STEP(Format(english, UIL_OPER_DSC_LEN, kEnglish, ev->pcEnglish, value, objEn));
    UIL_DSC_STEP(Format(chinese, UIL_OPER_DSC_LEN, kChinese, ev->pcChinese, value, objZh));
}

// For events that are described by their object alone, such as "Start rebalancelun %s"; the
// record's value is not read.
void UIL_GetOperArrayVlunIDParam(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                                 uint32_t row)
{
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    char objEn[UIL_OPER_OBJ_TEXT_LEN] = {0};
    char objZh[UIL_OPER_OBJ_TEXT_LEN] = {0};
    UIL_DSC_STEP(ObjTexts(para, objEn, objZh, sizeof(objEn)));
    UIL_DSC_STEP(Format(english, UIL_OPER_DSC_LEN, kEnglish, ev->pcEnglish, objEn));
    UIL_DSC_STEP(Format(chinese, UIL_OPER_DSC_LEN, kChinese, ev->pcChinese, objZh));
}

// The value text is the key of the switch word. The count of 2 is the length of the word table and
// has to change with it.
void UIL_OpenCloseDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese, uint32_t row)
{
    WordAndObject(g_UIL_operOpenCloseTable, 2, para, english, chinese, row);
}

// Takes the same path as UIL_OpenCloseDsc, but the controller load balancing events draw their
// switch word from a table of their own.
void UIL_OpenCloseLBDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                        uint32_t row)
{
    WordAndObject(g_UIL_operOpenCloseLbTable, 2, para, english, chinese, row);
}

// Unlike UIL_OpenCloseDsc, the switch word comes from the numeric parameter, because the value
// text is needed for the option. With the value "24", row 78 reads "duration is 24 hours" after
// the word.
void UIL_OpenCloseWithOneOptionDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                                   uint32_t row)
{
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    char value[kValueTextLen];
    ReadValue(para, value);
    for (uint8_t language : kLanguages) {
        char *out = language == kEnglish ? english : chinese;
        const char *word =
            UIL_LookupTextByIntKey(g_UIL_operOpenCloseNumTable, 2, para->uiParam, language);
        // On overflow sprintf_s empties the buffer, where Format would keep the cut text. A
        // failure in the English pass returns before the Chinese one.
        if (sprintf_s(out, UIL_OPER_DSC_LEN, RowFormat(ev, language), word, value) == -1) {
            UIL_LOG(KLS_LOG_ERROR, "sprintf_s failed");
            return;
        }
    }
}

// The parameter selects the word and the object id is printed as a plain number, without an object
// text. For id 3, row 11 ends in "physical path(path id = 3)".
void UIL_EnableDisableDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                          uint32_t row)
{
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    for (uint8_t language : kLanguages) {
        // The arguments follow the order of rows 11 and 12, the word for %s and then the id for
        // %u; swapping them would make %s read a number as a pointer.
        UIL_DSC_STEP(Format(
            language == kEnglish ? english : chinese, UIL_OPER_DSC_LEN, language,
            RowFormat(ev, language),
            UIL_LookupTextByIntKey(g_UIL_operEnableDisableTable, 2, para->uiParam, language),
            para->uiObjId));
    }
}

// Three parts of the record are used: the parameter selects the enable or disable word, the value
// names the controller, and the object id is printed as the array id.
void UIL_GetCtrlOper(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese, uint32_t row)
{
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    char value[kValueTextLen];
    ReadValue(para, value);
    /* A controller given by its number is shown by name; a number the table lacks, and a
     * controller given any other way, is shown as it was given. */
    char name[UIL_OPER_OBJ_TEXT_LEN] = {0};
    // Looked up once, in English, because the same controller name goes into both descriptions.
    // The lookup runs for every kind of record, but its result is shown only for a controller
    // given by number.
    const char *known = UIL_LookupTextByStrKey(g_UIL_operCtrlNameTable, 16, value, kEnglish);
    // The name is copied into a local buffer so that the next step can replace it; it is cut to 63
    // characters if longer.
    if (strncpy_s(name, sizeof(name), known, sizeof(name) - 1) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return;
    }
    // A missing key shows only in the text that the lookup returns, hence the comparison with
    // UIL_UNKNOWN_STR. If the table lacks the number "99", the name becomes "99" and the reader
    // still sees which controller was meant.
    if (para->uiObjType == UIL_OPER_OBJ_CTRL_BY_NUMBER && strcmp(known, UIL_UNKNOWN_STR) == 0 &&
        strncpy_s(name, sizeof(name), value, sizeof(name) - 1) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return;
    }
    const char *shown = para->uiObjType == UIL_OPER_OBJ_CTRL_BY_NUMBER ? name : value;
    for (uint8_t language : kLanguages) {
        // The order is that of "%s controller %s(array ID = %u)": word, controller, array id.
        UIL_DSC_STEP(Format(
            language == kEnglish ? english : chinese, UIL_OPER_DSC_LEN, language,
            RowFormat(ev, language),
            UIL_LookupTextByIntKey(g_UIL_operEnableDisableTable, 2, para->uiParam, language),
            shown, para->uiObjId));
    }
}

// The parameter selects the local or remote word, the value names the controller and the object id
// is the QGW id. With the value "0A" and id 7, row 45 ends in "controller 0A (QGW ID = 7)".
void UIL_GetQgwLocalRemoteCtrlParam(const UIL_OPER_LOG_PARA_T *para, char *english,
                                    char *chinese, uint32_t row)
{
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    char value[kValueTextLen];
    ReadValue(para, value);
    for (uint8_t language : kLanguages) {
        UIL_DSC_STEP(Format(
            language == kEnglish ? english : chinese, UIL_OPER_DSC_LEN, language,
            RowFormat(ev, language),
            UIL_LookupTextByIntKey(g_UIL_operLocalRemoteTable, 2, para->uiParam, language), value,
            para->uiObjId));
    }
}

// The row's format has a single %s, so the algorithm word and the object text are first joined
// with a space and then inserted as one text.
void UIL_GetOperLBDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese, uint32_t row)
{
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    // The wider buffers let an object text run to 127 bytes here, against 63 in most of the other
    // functions.
    char objEn[UIL_OPER_OBJ_TEXT_WIDE_LEN] = {0};
    char objZh[UIL_OPER_OBJ_TEXT_WIDE_LEN] = {0};
    UIL_DSC_STEP(ObjTexts(para, objEn, objZh, sizeof(objEn)));
    char value[kValueTextLen];
    ReadValue(para, value);
    char algEn[UIL_OPER_DSC_LEN] = {0};
    char algZh[UIL_OPER_DSC_LEN] = {0};
    // The value is the key of the algorithm word. A joined text that does not fit ends the
    // function while both descriptions are still untouched.
    UIL_DSC_STEP(Format(algEn, sizeof(algEn), kEnglish, "%s %s",
                        UIL_LookupTextByStrKey(g_UIL_operLbAlgTable, 3, value, kEnglish), objEn));
    UIL_DSC_STEP(Format(algZh, sizeof(algZh), kChinese, "%s %s",
                        UIL_LookupTextByStrKey(g_UIL_operLbAlgTable, 3, value, kChinese), objZh));
    // The joined text can pass the first step and still be cut here, because the words of the
    // format also take room in the 128 bytes.
    UIL_DSC_STEP(Format(english, UIL_OPER_DSC_LEN, kEnglish, ev->pcEnglish, algEn));
    UIL_DSC_STEP(Format(chinese, UIL_OPER_DSC_LEN, kChinese, ev->pcChinese, algZh));
}

// Fills the three conversions of row 46: the mode from the value, the primary array id from the
// parameter, and the object text at the end.
void UIL_GetOperTwModeDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                          uint32_t row)
{
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    char objEn[UIL_OPER_OBJ_TEXT_WIDE_LEN] = {0};
    char objZh[UIL_OPER_OBJ_TEXT_WIDE_LEN] = {0};
    UIL_DSC_STEP(ObjTexts(para, objEn, objZh, sizeof(objEn)));
    char value[kValueTextLen];
    ReadValue(para, value);
    UIL_DSC_STEP(
        Format(english, UIL_OPER_DSC_LEN, kEnglish, ev->pcEnglish, value, para->uiParam, objEn));
    UIL_DSC_STEP(
        Format(chinese, UIL_OPER_DSC_LEN, kChinese, ev->pcChinese, value, para->uiParam, objZh));
}

// The value carries both numbers: "3;10" with row 8 gives "Set IO retry count to 3 and retry
// interval to 10 s". Ten characters are enough for any unsigned 32-bit number, as 4294967295 has
// ten digits.
void UIL_GetOperIORetryTimeDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                               uint32_t row)
{
    TwoParts(para, english, chinese, row, UIL_OPER_RETRY_PART_LEN, UIL_OPER_RETRY_PART_LEN);
}

// The value is "vendor;product". The cuts at 8 and 16 characters are the widths of these two
// fields in SCSI inquiry data. "ABC;XYZ" with row 22 ends in "vendorid=ABC,proudctid=XYZ".
void UIL_AddDelSupportArray(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                            uint32_t row)
{
    TwoParts(para, english, chinese, row, UIL_OPER_VENDOR_PART_LEN, UIL_OPER_PRODUCT_PART_LEN);
}

// The value is the key of the state word; one missing from the six-row table shows as "Unknown
// Str".
void UIL_GetOperPathIoStateDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                               uint32_t row)
{
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    char value[kValueTextLen];
    ReadValue(para, value);
    for (uint8_t language : kLanguages) {
        // Here the path id comes before the word, the reverse of UIL_EnableDisableDsc, because
        // rows 20 and 21 have %u ahead of %s.
        UIL_DSC_STEP(Format(language == kEnglish ? english : chinese, UIL_OPER_DSC_LEN, language,
                            RowFormat(ev, language), para->uiObjId,
                            UIL_LookupTextByStrKey(g_UIL_operPathIoStateTable, 6, value, language)));
    }
}

void UIL_GetOperTimeZoneDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                            uint32_t row)
{
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    /* The hours east or west are carried in the unsigned field. */
    const auto hours = static_cast<int32_t>(para->uiParam);
    // The formats use %d, so the signed value shows zones to the west correctly: a parameter of
    // 0xFFFFFFF8 becomes -8 and gives "Set time zone to -8 hour".
    UIL_DSC_STEP(Format(english, UIL_OPER_DSC_LEN, kEnglish, ev->pcEnglish, hours));
    UIL_DSC_STEP(Format(chinese, UIL_OPER_DSC_LEN, kChinese, ev->pcChinese, hours));
}

void UIL_GetOperFailoverDelayDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                                 uint32_t row)
{
    (void)para;
    (void)english;
    (void)chinese;
    (void)row;
}

void UIL_GetOperBusyDelayDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                             uint32_t row)
{
    (void)para;
    (void)english;
    (void)chinese;
    (void)row;
}

// The object id is passed as an unsigned number and nothing else is read from the record, so the
// row given must have a single %u.
void UIL_GetUIDOneParam(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                        uint32_t row)
{
    const UIL_OPER_EVENT_T *ev = EventRow(row);
    if (ev == nullptr) {
        return;
    }
    UIL_DSC_STEP(Format(english, UIL_OPER_DSC_LEN, kEnglish, ev->pcEnglish, para->uiObjId));
    UIL_DSC_STEP(Format(chinese, UIL_OPER_DSC_LEN, kChinese, ev->pcChinese, para->uiObjId));
}
