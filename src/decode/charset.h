// Character-set labels of encoded words mapped to host CharSetId values.
#ifndef MBOXFILTER_DECODE_CHARSET_H
#define MBOXFILTER_DECODE_CHARSET_H

#include <cstdint>

#include "mboxfilter/mboxfilter.h"

// Position of the first occurrence of name in label (ASCII letters folded),
// or -1.
int FindTextNoCase(const char *label, const char *name);
uint32_t LookupCharSet(const char *label);

inline bool IsSingleByteSet(uint32_t charSet) { return (charSet & MBOX_CHARSET_SINGLE_BYTE) != 0; }

#endif
