// STAGED: the section announcement arrives with the scanning work.
#include "filter/proc.h"

MBOX_API(uint16_t) VwStreamSection(StreamBuffer *, MBOXProc *) { return MBOX_STATUS_OK; }
