// The model is deliberately plain and shares no code with the filter.
#include "extract_support.h"

#include <algorithm>


namespace extracttest {

namespace {

// Folds A to Z only and leaves other bytes as they are, so the match doesn't depend on a locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The space is part of the word, so "From" at a line's end does not match. The bounds check comes
// first, which lets callers pass a pos at or past the end and get false.
bool StartsFromWord(const std::string &m, size_t pos) {
    static const char word[] = "from ";
    for (size_t i = 0; i < 5; ++i)
        if (pos + i >= m.size() || Lower(m[pos + i]) != word[i]) return false;
    return true;
}

bool IsLineEndByte(char c) { return c == '\r' || c == '\n'; }

}  // namespace

// For a pos inside the mailbox the result is greater than pos, so loops that step by it end. From
// 0, "a\r\nb" gives 3, "a\rb" gives 2 and "ab" gives 2, its size.
size_t LineEndAfter(const std::string &m, size_t pos) {
    while (pos < m.size() && !IsLineEndByte(m[pos])) ++pos;
    if (pos >= m.size()) return m.size();
    if (m[pos] == '\r' && pos + 1 < m.size() && m[pos + 1] == '\n') return pos + 2;
    return pos + 1;
}

bool IsQuotedFromLine(const std::string &m, size_t pos) {
    if (pos >= m.size() || m[pos] != '>') return false;
    while (pos < m.size() && m[pos] == '>') ++pos;
    // pos is at most m.size() here, so compare cannot throw. A tail shorter than five bytes
    // compares unequal.
    return m.compare(pos, 5, "From ") == 0;  // exactly: writers quote no other spelling
}

bool PassesSeparatorRule(const std::string &m, size_t pos, bool fromDash) {
    if (!StartsFromWord(m, pos)) return false;
    size_t word = pos + 5, wordEnd = word;
    while (wordEnd < m.size() && m[wordEnd] != ' ' && !IsLineEndByte(m[wordEnd])) ++wordEnd;
    // Two spaces after "From" pass this test but leave an empty sender, which the rules below turn
    // down.
    if (wordEnd >= m.size() || m[wordEnd] != ' ') return false;  // ended by a line end or the input's end
    std::string sender = m.substr(word, wordEnd - word);
    long ats = std::count(sender.begin(), sender.end(), '@');
    long dashes = std::count(sender.begin(), sender.end(), '-');
    // Outside a "from -" mailbox, "a@b" and "f-g" qualify, while "a@b@c" and "time" do not.
    bool qualifies = fromDash ? (!sender.empty() && sender[0] == '-' && dashes == 1)
                              : (ats == 1 || (ats == 0 && dashes > 0));
    if (!qualifies) return false;
    // The search starts at the space after the sender, so a colon inside the sender does not
    // count.
    for (size_t i = wordEnd; i < m.size() && !IsLineEndByte(m[i]); ++i)
        if (m[i] == ':') return true;
    return false;
}

bool IsFromDashMailbox(const std::string &m) {
    static const char word[] = "from -";
    if (m.size() < 6) return false;
    for (size_t i = 0; i < 6; ++i)
        if (Lower(m[i]) != word[i]) return false;
    // Up to 24 bytes, stopping before a line end; the input must not end
    // within them.
    bool colon = false;
    for (size_t i = 6; i < 30; ++i) {
        // Running out of input answers false even after a colon: "From - a:b" with no line end
        // fails, but with one it passes.
        if (i >= m.size()) return false;
        if (IsLineEndByte(m[i])) break;
        colon = colon || m[i] == ':';
    }
    return colon;
}

std::string ExpectedByNumber(const std::string &m, int64_t start, int64_t end) {
    std::string out;
    size_t stop = static_cast<size_t>(std::min<int64_t>(end, static_cast<int64_t>(m.size())));
    for (size_t pos = static_cast<size_t>(start); pos < stop;) {
        size_t next = LineEndAfter(m, pos);
        size_t from = pos + (IsQuotedFromLine(m, pos) ? 1 : 0);
        size_t to = std::min(next, stop);
        // Nothing is left when end falls just after the ">" of a quoted line: with start 0 and end
        // 1 on ">From x", from and to are both 1.
        if (from < to) out.append(m, from, to - from);
        pos = next;
    }
    return out;
}

std::string ExpectedByOffset(const std::string &m, int64_t start, bool fromDash) {
    std::string out;
    for (size_t pos = static_cast<size_t>(start); pos < m.size();) {
        size_t next = LineEndAfter(m, pos);
        bool blank = IsLineEndByte(m[pos]);
        // The blank line before a separator is left out of the copy. When it ends the mailbox,
        // next is m.size(), the rule fails there and the blank line is copied.
        if (blank && PassesSeparatorRule(m, next, fromDash)) break;
        if (!blank && fromDash && PassesSeparatorRule(m, pos, fromDash)) break;
        size_t from = pos + (IsQuotedFromLine(m, pos) ? 1 : 0);
        out.append(m, from, next - from);
        pos = next;
    }
    return out;
}

namespace {

uint32_t Percent(int64_t position, int64_t start, int64_t end) {
    // Both callers get here only with start below end, so the divisor is never zero. The cast
    // drops the fraction: 2 of 3 bytes gives 66.
    double p = static_cast<double>(position - start) / static_cast<double>(end - start) * 100.0;
    return p >= 100.0 ? 100u : static_cast<uint32_t>(p);
}

}  // namespace

ModelCopy ModelByNumber(const std::string &m, int64_t start, int64_t end) {
    ModelCopy copy;
    copy.readerAfter = start;
    const int64_t size = static_cast<int64_t>(m.size());
    for (int64_t pos = start; pos < end;) {
        // A recorded end past the mailbox stops here with the reader at the input's end and no
        // further percentage.
        if (pos >= size) {
            copy.readerAfter = size;
            break;
        }
        const size_t p = static_cast<size_t>(pos);
        // The line is cut before its percentage is worked out, so a line that crosses end reports
        // 100 and leaves the reader at end.
        const int64_t next = std::min<int64_t>(static_cast<int64_t>(LineEndAfter(m, p)), end);
        const int64_t from = pos + (IsQuotedFromLine(m, p) ? 1 : 0);
        if (from < next) copy.bytes.append(m, static_cast<size_t>(from), static_cast<size_t>(next - from));
        copy.percents.push_back(Percent(next, start, end));
        copy.lineEnds.push_back(next);
        copy.readerAfter = pos = next;
    }
    return copy;
}

ModelCopy ModelByOffset(const std::string &m, int64_t start, bool fromDash, int64_t size) {
    ModelCopy copy;
    copy.readerAfter = start;
    for (int64_t pos = start; pos < size;) {
        // size bounds the loop and scales the percentages, but only m supplies bytes, so a size
        // beyond m must stop here.
        if (pos >= static_cast<int64_t>(m.size())) break;
        const size_t p = static_cast<size_t>(pos);
        const size_t next = LineEndAfter(m, p);
        const bool blank = IsLineEndByte(m[p]);
        if (blank && PassesSeparatorRule(m, next, fromDash)) {
            copy.readerAfter = static_cast<int64_t>(next);  // at the separator line
            break;
        }
        // readerAfter already equals pos, set by the previous line or by start.
        if (!blank && fromDash && PassesSeparatorRule(m, p, fromDash)) break;  // reader at this line
        const size_t from = p + (IsQuotedFromLine(m, p) ? 1 : 0);
        copy.bytes.append(m, from, next - from);
        copy.percents.push_back(Percent(static_cast<int64_t>(next), start, size));
        copy.lineEnds.push_back(static_cast<int64_t>(next));
        copy.readerAfter = pos = static_cast<int64_t>(next);
    }
    return copy;
}

std::unique_ptr<testhost::Session> Listed(const std::string &mailbox) {
    auto session = std::make_unique<testhost::Session>(mailbox);
    if (!session->List()) return nullptr;
    return session;
}

MessageEntry EntryOf(const testhost::Session &session, uint32_t i) {
    const MBOXProc *proc = session.proc;
    // proc is tested before its fields are read, and the entry is returned by value.
    if (proc == nullptr || proc->index == nullptr || i >= proc->messageCount) return {-1, -1};
    return proc->index[i];
}

}  // namespace extracttest
