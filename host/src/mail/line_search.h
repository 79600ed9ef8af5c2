// Where a line that may be a "From " line starts: the look-alike check's
// search (mail/checks.cpp), the one pass of the program's own over every
// byte of the bodies, so it takes the widest vectors the processor has.
//
// What is easy to get wrong: a hit is a candidate only (F or f, then R or
// r, after a byte that may end a line; the byte before is checked to be an
// LF or a CR here, the rest of "From " is the caller's); a line whose F is
// the block's last byte is a hit, as its R may come in the next block.  The
// vector steps read the byte before each piece and the one after it, so
// they stop where a step and the byte after it no longer fit in the block
// and leave the rest to the byte loop, which asks the same.
#ifndef MBOXHOST_MAIL_LINE_SEARCH_H
#define MBOXHOST_MAIL_LINE_SEARCH_H

#include <cstddef>

namespace host {

// The first index k from i on (up to n, else n) where a line starts with F
// or f followed by R or r (or by the block's end): data[k - 1] is an LF or
// a CR, or k is 0 and previous, the byte before the block (-1: none), is.
size_t NextFromLineStart(const unsigned char *data, size_t n, size_t i, int previous);

// The same by a given width, for the tests: every width the processor has
// gives the same answers.
enum class LineSearchWidth { Bytes, Sse2, Avx2, Avx512 };
bool LineSearchAvailable(LineSearchWidth width);
size_t NextFromLineStartBy(LineSearchWidth width, const unsigned char *data, size_t n, size_t i, int previous);

}  // namespace host

#endif
