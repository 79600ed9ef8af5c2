// STAGED: extraction arrives with the extraction work.
#include "extract/extract.h"

MBOX_API(uint16_t) VwDoSpecial(StreamBuffer *, SpecialRequest *, ProgressCallback, uintptr_t, uint16_t *,
                               uint32_t, MBOXProc *) {
    return 0;
}
