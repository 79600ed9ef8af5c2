// What the host reads of a message itself, beside the filter: a named
// header of the header block (for the further fields a caller asks for)
// and where a separator line begins (the row's separator and the previous
// message's end).  Both follow the filter's reading of lines: a line end
// is LF, CR LF or a lone CR; a line that begins with a blank continues the
// one before; the header block ends at an empty line, at a line that
// begins with "From " (any case) or at the end of the bytes.
//
// What is easy to get wrong: the header's text is handed to the filter
// still folded, with its own line ends, so that the filter unfolds and
// decodes it exactly as it does a subject; only its name is found here.
#ifndef MBOXHOST_HEADER_BLOCK_H
#define MBOXHOST_HEADER_BLOCK_H

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// For each name, the last header line of that name (any case) in the
// block, from the byte after its colon through its continuation lines and
// their line ends; found[i] false when the block has none.
void FindHeaders(const std::string &block, const std::vector<std::string> &names, std::vector<std::string> *values,
                 std::vector<bool> *found);

// True when the header's text, folding and blanks aside, is empty.
bool BlankValue(const std::string &value);

// bytes: the mailbox from `from` up to a message's start (the byte after
// its separator line).  The offset where that separator line begins, or -1
// when it does not begin within the bytes (and from > 0).
int64_t SeparatorStartIn(const std::string &bytes, int64_t from);
// The same over size bytes in place.
int64_t SeparatorStartIn(const char *bytes, size_t size, int64_t from);

}  // namespace host

#endif
