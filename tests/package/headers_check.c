/*
 * The public headers compile on their own in strict C89 and C99 (the test
 * passes -pedantic -Werror), and each entry point type of mboxfilter.h
 * matches its entry point: a mismatch is an incompatible pointer
 * assignment, which the flags make an error.
 */
#include <mboxfilter/mboxfilter.h>
#include <mboxfilter/hostutil.h>
#include <mboxfilter/mboxhost.h>
#include <mboxfilter/version.h>

#if MBOXFILTER_VERSION_NUMBER != \
    ((MBOXFILTER_VERSION_MAJOR << 16) | (MBOXFILTER_VERSION_MINOR << 8) | MBOXFILTER_VERSION_PATCH)
#error "MBOXFILTER_VERSION_NUMBER disagrees with its parts"
#endif

static const char version[] = MBOXFILTER_VERSION_STRING;

int main(void) {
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
    return version[0] == '\0';
}
