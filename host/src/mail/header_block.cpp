#include "mail/header_block.h"

#include <cctype>

namespace host {

namespace {

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The end of the line that begins at at, its line end included.
size_t LineEndAfter(const std::string &b, size_t at) {
    while (at < b.size() && !IsLineEnd(b[at])) ++at;
    if (at < b.size()) {
        if (b[at] == '\r' && at + 1 < b.size() && b[at + 1] == '\n') return at + 2;
        return at + 1;
    }
    return at;
}

bool StartsWithNoCase(const std::string &b, size_t at, const std::string &word) {
    if (b.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(b[at + i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

}  // namespace

void FindHeaders(const std::string &block, const std::vector<std::string> &names, std::vector<std::string> *values,
                 std::vector<bool> *found) {
    values->assign(names.size(), std::string());
    found->assign(names.size(), false);
    size_t at = 0;
    int current = -1;  // the field whose continuation lines are being taken
    while (at < block.size()) {
        size_t next = LineEndAfter(block, at);
        if (IsLineEnd(block[at])) break;  // the empty line
        if (IsBlank(block[at])) {
            if (current >= 0) (*values)[static_cast<size_t>(current)].append(block, at, next - at);
            at = next;
            continue;
        }
        if (StartsWithNoCase(block, at, "From ")) break;
        current = -1;
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string &name = names[i];
            if (name.empty() || !StartsWithNoCase(block, at, name)) continue;
            size_t colon = at + name.size();
            if (colon >= next || block[colon] != ':') continue;
            (*values)[i].assign(block, colon + 1, next - colon - 1);
            (*found)[i] = true;
            current = static_cast<int>(i);
        }
        at = next;
    }
}

bool BlankValue(const std::string &value) {
    for (char c : value)
        if (!IsBlank(c) && !IsLineEnd(c)) return false;
    return true;
}

int64_t SeparatorStartIn(const std::string &bytes, int64_t from) {
    return SeparatorStartIn(bytes.data(), bytes.size(), from);
}

int64_t SeparatorStartIn(const char *b, size_t size, int64_t from) {
    size_t end = size;
    if (end == 0 || !IsLineEnd(b[end - 1])) return from == 0 && end == 0 ? 0 : -1;
    if (b[end - 1] == '\n' && end >= 2 && b[end - 2] == '\r') end -= 2;
    else --end;
    // The first byte of the physical line that ends at end.
    auto lineBegin = [&](size_t stop, size_t *begin) {
        size_t i = stop;
        while (i > 0 && !IsLineEnd(b[i - 1])) --i;
        if (i == 0 && from != 0) return false;  // it may begin before the bytes
        *begin = i;
        return true;
    };
    size_t begin = 0;
    if (!lineBegin(end, &begin)) return -1;
    // A separator line folded onto lines that begin with a blank begins
    // at the first of them.
    while (begin > 0 && begin < end && IsBlank(b[begin])) {
        size_t prevEnd = begin;
        if (b[prevEnd - 1] == '\n' && prevEnd >= 2 && b[prevEnd - 2] == '\r') prevEnd -= 2;
        else --prevEnd;
        size_t prevBegin = 0;
        if (!lineBegin(prevEnd, &prevBegin)) return -1;
        if (prevBegin == prevEnd) break;  // an empty line is continued by nothing
        begin = prevBegin;
    }
    return from + static_cast<int64_t>(begin);
}

}  // namespace host
