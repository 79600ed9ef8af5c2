/*
 * The public headers compile on their own in strict C89 and C99 (the test
 * passes -pedantic -Werror), and each entry point type of mboxfilter.h
 * matches its entry point: a mismatch is an incompatible pointer
 * assignment, which the flags make an error.  Every output routine ID the
 * filter calls has its prototype: a host routine written to it converts to
 * that type without a cast and binds as MBOXRoutine.
 */
#include <mboxfilter/mboxfilter.h>
#include <mboxfilter/hostutil.h>
#include <mboxfilter/mboxhost.h>
#include <mboxfilter/version.h>

#if MBOXFILTER_VERSION_NUMBER != \
    ((MBOXFILTER_VERSION_MAJOR << 16) | (MBOXFILTER_VERSION_MINOR << 8) | MBOXFILTER_VERSION_PATCH)
#error "MBOXFILTER_VERSION_NUMBER disagrees with its parts"
#endif

/* Initialising an array this way compiles only if the macro expands to a string literal. main
   reads the first byte, so the array also counts as used. */
static const char version[] = MBOXFILTER_VERSION_STRING;

/* Host routines as a host writes them, one per routine ID. */
#define UNUSED_USERS (void)user1, (void)user2
/* The masking with 0 uses the parameter and still gives 0: for ch 0x41, 0x41 & 0 is 0. BindAll
   assigns this routine to the character set type as well, so its signature has to fit both types. */
static uint32_t MBOX_CALL OnChar(uint32_t ch, uintptr_t user1, uintptr_t user2) { UNUSED_USERS; return ch & 0; }
static uint32_t MBOX_CALL OnBreak(uint32_t code, uintptr_t user1, uintptr_t user2) { UNUSED_USERS; return code & 0; }
/* There is no literal 0 in the mask here, so the result is 0 only when no bit is set in both
   arguments, as when zero is 0. */
static uint32_t MBOX_CALL OnEnd(uint32_t what, uint32_t zero, uintptr_t user1, uintptr_t user2) {
    UNUSED_USERS;
    return what & zero;
}
/* Reading mark[0] requires a pointer to at least one element, even though the mask discards the
   value. */
static uint32_t MBOX_CALL OnMark(const uint32_t *mark, uintptr_t user1, uintptr_t user2) { UNUSED_USERS; return mark[0] & 0; }
/* Stands in for three routine types that take only the two user values: section begin, fields end
   and field text. Changing its parameters breaks all three assignments in BindAll. */
static uint32_t MBOX_CALL OnNoArguments(uintptr_t user1, uintptr_t user2) { UNUSED_USERS; return 0; }
static uint32_t MBOX_CALL OnSectionType(uint32_t type, uint32_t zero1, uint32_t zero2, uintptr_t user1, uintptr_t user2) {
    UNUSED_USERS;
    return type & zero1 & zero2;
}
static uint32_t MBOX_CALL OnSectionName(const char *name, uintptr_t user1, uintptr_t user2) { UNUSED_USERS; return name[0] & 0; }
static uint32_t MBOX_CALL OnFieldBegin(uint32_t kind, uint32_t counter, const uint32_t *tag, uintptr_t user1,
                                       uintptr_t user2) {
    UNUSED_USERS;
    return kind & counter & tag[0] & 0;
}
static uint32_t MBOX_CALL OnFieldEnd(uint32_t kind, uint32_t counter, uintptr_t user1, uintptr_t user2) {
    UNUSED_USERS;
    return kind & counter & 0;
}
static uint32_t MBOX_CALL OnFieldFormat(uint32_t format, uint32_t mode, uint32_t zero1, uint32_t zero2, uintptr_t user1,
                                        uintptr_t user2) {
    UNUSED_USERS;
    return format & mode & zero1 & zero2;
}
/* Serves both the field define and the field attributes types, which therefore have to accept the
   same three-value signature. */
static uint32_t MBOX_CALL OnThree(uint32_t a, uint32_t b, uint32_t c, uintptr_t user1, uintptr_t user2) {
    UNUSED_USERS;
    return a & b & c & 0;
}
/* The cast keeps the expression in uint32_t, since a uint16_t operand would otherwise be promoted
   first. units must point to at least one element, whatever count says. */
static uint32_t MBOX_CALL OnUnits(const uint16_t *units, uint32_t count, uint32_t charSet, uintptr_t user1,
                                  uintptr_t user2) {
    UNUSED_USERS;
    return (uint32_t)units[0] & count & charSet & 0;
}

/* Holds routines of different signatures in one array by way of the generic pointer type. A
   routine has to be converted back to its own type before it is called. */
typedef struct Binding {
    int16_t id;
    MBOXRoutine routine;
} Binding;

/* main names this function without calling it, so its body is compiled and type-checked but proc
   is never used at run time. */
static int BindAll(MBOXProc *proc) {
    /* The check happens in these initialisers, which have no casts. A cast here would hide a wrong
       signature; the casts to MBOXRoutine come only afterwards. */
    MBOXCharRoutine onChar = OnChar;
    MBOXBreakRoutine onBreak = OnBreak;
    MBOXEndRoutine onEnd = OnEnd;
    MBOXMarkRoutine onMark = OnMark;
    MBOXSectionBeginRoutine onSectionBegin = OnNoArguments;
    MBOXFieldsEndRoutine onFieldsEnd = OnNoArguments;
    MBOXSectionTypeRoutine onSectionType = OnSectionType;
    MBOXSectionNameRoutine onSectionName = OnSectionName;
    MBOXErrorRoutine onError = OnBreak;
    MBOXFieldBeginRoutine onFieldBegin = OnFieldBegin;
    MBOXFieldEndRoutine onFieldEnd = OnFieldEnd;
    MBOXCharSetRoutine onCharSet = OnChar;
    MBOXFieldFormatRoutine onFieldFormat = OnFieldFormat;
    MBOXFieldDefineRoutine onFieldDefine = OnThree;
    MBOXFieldAttrsRoutine onFieldAttrs = OnThree;
    MBOXFieldTextRoutine onFieldText = OnNoArguments;
    MBOXUnitsRoutine onUnits = OnUnits;
    /* One slot for each typed pointer above; a further binding needs a larger array. The slots are
       filled by assignment because strict C89 wants constant expressions in an array's initialiser
       list, and these pointers are local variables. */
    Binding bindings[17];
    int i = 0, n;
    /* The comma operator finishes its left side first, so both assignments reach the same slot
       before i moves on: slot 0 is filled, then i becomes 1. */
    bindings[i].id = MBOX_RTN_CHAR, bindings[i++].routine = (MBOXRoutine)onChar;
    bindings[i].id = MBOX_RTN_BREAK, bindings[i++].routine = (MBOXRoutine)onBreak;
    bindings[i].id = MBOX_RTN_END, bindings[i++].routine = (MBOXRoutine)onEnd;
    bindings[i].id = MBOX_RTN_MARK, bindings[i++].routine = (MBOXRoutine)onMark;
    bindings[i].id = MBOX_RTN_SECTION_BEGIN, bindings[i++].routine = (MBOXRoutine)onSectionBegin;
    bindings[i].id = MBOX_RTN_FIELDS_END, bindings[i++].routine = (MBOXRoutine)onFieldsEnd;
    bindings[i].id = MBOX_RTN_SECTION_TYPE, bindings[i++].routine = (MBOXRoutine)onSectionType;
    bindings[i].id = MBOX_RTN_SECTION_NAME, bindings[i++].routine = (MBOXRoutine)onSectionName;
    bindings[i].id = MBOX_RTN_ERROR, bindings[i++].routine = (MBOXRoutine)onError;
    bindings[i].id = MBOX_RTN_FIELD_BEGIN, bindings[i++].routine = (MBOXRoutine)onFieldBegin;
    bindings[i].id = MBOX_RTN_FIELD_END, bindings[i++].routine = (MBOXRoutine)onFieldEnd;
    bindings[i].id = MBOX_RTN_CHARSET, bindings[i++].routine = (MBOXRoutine)onCharSet;
    bindings[i].id = MBOX_RTN_FIELD_FORMAT, bindings[i++].routine = (MBOXRoutine)onFieldFormat;
    bindings[i].id = MBOX_RTN_FIELD_DEFINE, bindings[i++].routine = (MBOXRoutine)onFieldDefine;
    bindings[i].id = MBOX_RTN_FIELD_ATTRS, bindings[i++].routine = (MBOXRoutine)onFieldAttrs;
    bindings[i].id = MBOX_RTN_FIELD_TEXT, bindings[i++].routine = (MBOXRoutine)onFieldText;
    bindings[i].id = MBOX_RTN_UNITS, bindings[i++].routine = (MBOXRoutine)onUnits;
    /* After the last binding i is 17, so slots 0 to 16 are passed on and n ends at 17, the value
       returned. */
    for (n = 0; n < i; n++) VwSetSoRtn(bindings[n].id, bindings[n].routine, proc);
    return n;
}

int main(void) {
    /* As in BindAll, the pointers are initialised without casts so that the compiler compares each
       type with its function. None of these functions is called here. */
    VwGetRtnsFn getRtns = VwGetRtns;
    VwStreamOpenFn streamOpen = VwStreamOpen;
    VwStreamSectionFn streamSection = VwStreamSection;
    VwStreamReadFn streamRead = VwStreamRead;
    VwStreamTellFn streamTell = VwStreamTell;
    VwStreamSeekFn streamSeek = VwStreamSeek;
    VwGetInfoFn getInfo = VwGetInfo;
    VwGetDataFn getData = VwGetData;
    VwSetDataFn setData = VwSetData;
    VwLocalUpFn localUp = VwLocalUp;
    VwLocalDownFn localDown = VwLocalDown;
    VwAllocProcFn allocProc = VwAllocProc;
    VwFreeProcFn freeProc = VwFreeProc;
    VwSetUserFn setUser = VwSetUser;
    VwSetSoRtnFn setSoRtn = VwSetSoRtn;
    VwStreamCloseFn streamClose = VwStreamClose;
    SODummyFn dummy = SODummy;
    VwDoSpecialFn doSpecial = VwDoSpecial;
    AllocateMBOXBufferFn allocateBuffer = AllocateMBOXBuffer;
    FreeMBOXBufferFn freeBuffer = FreeMBOXBuffer;
    (void)getRtns, (void)streamOpen, (void)streamSection, (void)streamRead, (void)streamTell;
    (void)streamSeek, (void)getInfo, (void)getData, (void)setData, (void)localUp, (void)localDown;
    (void)allocProc, (void)freeProc, (void)setUser, (void)setSoRtn, (void)streamClose, (void)dummy;
    (void)doSpecial, (void)allocateBuffer, (void)freeBuffer;
    (void)BindAll;
    /* The comparison gives 0, the success status, when the version string has text, and 1 when it
       is empty. */
    return version[0] == '\0';
}
