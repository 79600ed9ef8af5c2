// Character-set labels of encoded words mapped to host CharSetId values.
#ifndef MBOXFILTER_DECODE_CHARSET_H
#define MBOXFILTER_DECODE_CHARSET_H

#include <cstdint>

#include "mboxfilter/mboxfilter.h"

// Position of the first occurrence of name in label (ASCII letters folded),
// or -1.
int FindTextNoCase(const char *label, const char *name);

// How the decoded bytes of an encoded word become characters.
enum class TextForm : uint8_t {
    kBytes,         // bytes of the set, pairs joined by the host's lead-byte test
    kUtf8,          // code points decoded here, under the default set
    kUtf7,          // UTF-16 units decoded here, under the default set
    kIso2022Jp,     // runs of units through routine 129
    kUnicodeTable,  // a single-byte set the host lacks: code points from upperHalf, under the default set
    kEucJp,         // converted to Shift_JIS codes, under the Shift_JIS set
    kGb18030,       // GBK pairs; a four-byte sequence is U+FFFD
};

struct CharSetChoice {
    uint32_t charSet;            // the set the host is told (for kUnicodeTable the default set)
    TextForm form;
    const uint16_t *upperHalf;   // kUnicodeTable: code points of the bytes 0x80 to 0xFF
};

// One row of the lookup order.  groupRows is nonzero for a gate: the number
// of rows after it that it opens; a gate's choice is unused.
constexpr int kMostNamesInRow = 10;
struct CharSetNameRow {
    const char *names[kMostNamesInRow];  // tested in order, null after the last
    CharSetChoice choice;
    int groupRows;
};

// The lookup order itself, first row first; *rows receives the count.
const CharSetNameRow *CharSetNameRows(int *rows);

// The first row of the order whose name the label holds decides (gates
// opening or skipping their groups); no row found gives the default set.
CharSetChoice ChooseCharSet(const char *label);
// The set ChooseCharSet gives the label.
uint32_t LookupCharSet(const char *label);

inline bool IsSingleByteSet(uint32_t charSet) { return (charSet & MBOX_CHARSET_SINGLE_BYTE) != 0; }

#endif
