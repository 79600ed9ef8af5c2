// STAGED: the message loop arrives with the message-loop work; until then
// every call reports the end of the input.
#include "scan/message_loop.h"

uint16_t ScanNextMessage(StreamBuffer *, MBOXProc *) { return kScanEndOfDocument; }
