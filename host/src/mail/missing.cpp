#include "mail/missing.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// A first look covers an ordinary header block; a longer one is read once
// more, up to the bound, and beyond it the field keeps its text.
constexpr size_t kFirstLook = 4096;
constexpr size_t kMaxLook = 64 * 1024;

constexpr size_t kClassifyBytes = 15;  // "content-length:", the longest name
constexpr uint64_t kSubjectPrefix = 9;  // "subject:" and one byte
constexpr uint64_t kFromPrefix = 6;     // "from:" and one byte

enum class Kind { Other, Blank, Subject, Separator, ContentLength, From, Date, End, Undecided };

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The bytes and whether they end where the input ends.
struct View {
    const std::string &b;
    bool toEnd;
};

// Passes over the line end at i (which holds a CR or an LF); false when a
// CR is the last byte given and the input may go on (an LF may follow).
bool PassLineEnd(const View &v, size_t *i) {
    if (v.b[*i] == '\n') {
        ++*i;
        return true;
    }
    if (*i + 1 >= v.b.size()) {
        if (!v.toEnd) return false;
        ++*i;
        return true;
    }
    *i += v.b[*i + 1] == '\n' ? 2 : 1;
    return true;
}

// The class of the line at *i; for an Other line *i moves past it, for a
// recognised one it stays at the line's start.
Kind Classify(const View &v, size_t *i) {
    size_t at = *i;
    std::string scratch;
    while (scratch.size() < kClassifyBytes) {
        if (at >= v.b.size()) return v.toEnd ? Kind::End : Kind::Undecided;
        char c = v.b[at];
        if (IsLineEndByte(c)) {
            if (!scratch.empty()) break;
            if (!PassLineEnd(v, &at)) return Kind::Undecided;
            *i = at;
            return Kind::Blank;
        }
        scratch.push_back(c);
        ++at;
    }
    // A zero byte ends the text that is compared.
    size_t zero = scratch.find('\0');
    if (zero != std::string::npos) scratch.resize(zero);
    static const struct {
        const char *name;
        Kind kind;
    } kNames[] = {{"subject:", Kind::Subject},
                  {"from ", Kind::Separator},
                  {"content-length:", Kind::ContentLength},
                  {"from:", Kind::From},
                  {"date:", Kind::Date}};
    for (const auto &n : kNames)
        if (StartsNoCase(scratch, n.name)) return n.kind;
    while (at < v.b.size() && !IsLineEndByte(v.b[at])) ++at;
    if (at >= v.b.size()) return v.toEnd ? Kind::End : Kind::Undecided;
    if (!PassLineEnd(v, &at)) return Kind::Undecided;
    *i = at;
    return Kind::Other;
}

// The filter's test of whether a joint gets no space.
bool EndsWithEncodedWord(const std::string &t) {
    if (t.size() <= 4) return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos || eq + 1 >= t.size() || t[eq + 1] != '?') return false;
    return t[t.size() - 2] == '?' && t[t.size() - 1] == '=';
}

enum class Unfolded { Read, CutByEnd, Undecided };

// Reads the logical line at *i into *text, as the filter unfolds it.
Unfolded Unfold(const View &v, size_t *i, std::string *text) {
    text->clear();
    size_t at = *i;
    for (;;) {
        while (at < v.b.size() && !IsLineEndByte(v.b[at])) text->push_back(v.b[at++]);
        if (at >= v.b.size()) return v.toEnd ? Unfolded::CutByEnd : Unfolded::Undecided;
        if (!PassLineEnd(v, &at)) return Unfolded::Undecided;
        if (text->empty()) break;  // an empty line has no continuation lines
        if (at >= v.b.size()) {
            if (!v.toEnd) return Unfolded::Undecided;
            break;
        }
        if (!IsBlank(v.b[at])) break;
        bool joinWithoutSpace = EndsWithEncodedWord(*text);
        while (at < v.b.size() && IsBlank(v.b[at])) ++at;
        if (at >= v.b.size() && !v.toEnd) return Unfolded::Undecided;
        while (!text->empty() && IsBlank(text->back())) text->pop_back();
        if (!joinWithoutSpace) text->push_back(' ');
    }
    *i = at;
    return Unfolded::Read;
}

// The "from -" flavour, as the filter decides it from the first line:
// "from -" in any case, then a ":" within the next 24 bytes, before the
// line ends and before the input does.
bool DashStyleOf(MailboxPeek &peek) {
    char head[30];
    size_t n = peek.ReadAt(0, head, sizeof head);
    std::string line(head, n);
    size_t end = line.find_first_of("\r\n");
    if (end != std::string::npos) line.resize(end);
    return FromDashStyle(line, end != std::string::npos);
}

HeaderFields LookForward(MailboxPeek &peek, int64_t offset) {
    HeaderFields fields;
    const bool dashStyle = DashStyleOf(peek);
    for (size_t want : {kFirstLook, kMaxLook}) {
        std::string bytes(want, '\0');
        size_t got = peek.ReadAt(offset, &bytes[0], want);
        bytes.resize(got);
        fields = ReadHeaderFields(bytes, got < want, dashStyle);
        if (fields.decided || got < want) break;
    }
    return fields;
}

// Where the physical line that ends at end (exclusive, its line end
// already taken off) begins; false when it begins before the bytes given,
// unless they start at the start of the file.
bool LineBegin(const std::string &b, size_t end, bool fromFileStart, size_t *begin) {
    size_t k = end;
    while (k > 0 && !IsLineEndByte(b[k - 1])) --k;
    if (k == 0 && !fromFileStart) return false;
    *begin = k;
    return true;
}

// Takes off the line end that ends at end; false when there is none.
bool DropLineEnd(const std::string &b, size_t *end) {
    if (*end == 0 || !IsLineEndByte(b[*end - 1])) return false;
    if (b[*end - 1] == '\n' && *end >= 2 && b[*end - 2] == '\r') *end -= 2;
    else --*end;
    return true;
}

bool SeparatorLineIn(const std::string &b, bool fromFileStart, std::string *line) {
    size_t end = b.size();
    if (!DropLineEnd(b, &end)) return false;
    size_t begin = 0;
    if (!LineBegin(b, end, fromFileStart, &begin)) return false;
    // A physical line that begins with a blank continues a non-empty line
    // before it: go back to the first line of the logical line.
    while (begin > 0 && begin < end && IsBlank(b[begin])) {
        size_t prevEnd = begin;
        DropLineEnd(b, &prevEnd);
        size_t prevBegin = 0;
        if (!LineBegin(b, prevEnd, fromFileStart, &prevBegin)) return false;
        if (prevBegin == prevEnd) break;  // an empty line is continued by nothing
        begin = prevBegin;
    }
    std::string logical = b.substr(begin);
    View v{logical, true};
    size_t at = 0;
    return Unfold(v, &at, line) == Unfolded::Read;
}

}  // namespace

HeaderFields ReadHeaderFields(const std::string &bytes, bool toEnd, bool dashStyle) {
    HeaderFields fields;
    View v{bytes, toEnd};
    size_t at = 0;
    std::string text;
    for (;;) {
        Kind kind = Classify(v, &at);
        switch (kind) {
            case Kind::Other: continue;
            case Kind::Separator: {
                // Only a line that passes the separator test ends the block;
                // any other "From " line is a header line.
                size_t end = at;
                while (end < bytes.size() && !IsLineEndByte(bytes[end])) ++end;
                if (end >= bytes.size() && !toEnd) return fields;
                if (end >= bytes.size() || EndsHeaderBlock(bytes.substr(at, end - at), dashStyle)) {
                    fields.decided = true;  // the block ends here, or with the input
                    return fields;
                }
                at = end;
                if (!PassLineEnd(v, &at)) return fields;
                continue;
            }
            case Kind::Blank:
            case Kind::End: fields.decided = true; return fields;
            case Kind::Undecided: return fields;
            case Kind::ContentLength:
                // Its number does not matter here, only that it is passed over.
                while (at < bytes.size() && !IsLineEndByte(bytes[at])) ++at;
                if (at >= bytes.size()) {
                    fields.decided = toEnd;
                    return fields;
                }
                if (!PassLineEnd(v, &at)) return fields;
                continue;
            case Kind::Subject:
            case Kind::From:
            case Kind::Date: {
                Unfolded u = Unfold(v, &at, &text);
                if (u == Unfolded::Undecided) return fields;
                if (kind == Kind::Subject) {
                    fields.hasSubject = true;
                    fields.subjectLength = text.size();
                } else if (kind == Kind::From) {
                    fields.hasFrom = true;
                    fields.fromLength = text.size();
                }
                if (u == Unfolded::CutByEnd) {
                    fields.decided = true;
                    return fields;
                }
                continue;
            }
        }
    }
}

bool SeparatorLineBefore(MailboxPeek &peek, int64_t rowOffset, std::string *line) {
    if (rowOffset <= 0) return false;
    for (size_t want : {kFirstLook, kMaxLook}) {
        int64_t from = std::max<int64_t>(0, rowOffset - static_cast<int64_t>(want));
        std::string bytes(static_cast<size_t>(rowOffset - from), '\0');
        if (peek.ReadAt(from, &bytes[0], bytes.size()) != bytes.size()) return false;
        if (SeparatorLineIn(bytes, from == 0, line)) return true;
        if (from == 0) return false;
    }
    return false;
}

void MarkMissingFields(MessageRow *row, MailboxPeek *peek) {
    // Compared in place: every row asks, and most have neither.
    auto isNone = [](const std::string &text) { return text.size() == 4 && std::memcmp(text.data(), "None", 4) == 0; };
    bool subjectNone = isNone(row->subject), senderNone = isNone(row->sender);
    if (peek == nullptr || row->offset <= 0 || !(subjectNone || senderNone)) return;
    HeaderFields fields = LookForward(*peek, row->offset);
    if (!fields.decided) return;
    if (subjectNone) row->subjectMissing = !fields.hasSubject || fields.subjectLength <= kSubjectPrefix;
    if (!senderNone) return;
    if (fields.hasFrom) {
        row->senderMissing = fields.fromLength <= kFromPrefix;
        return;
    }
    std::string separator;
    if (SeparatorLineBefore(*peek, row->offset, &separator)) row->senderMissing = SeparatorSender(separator).empty();
}

}  // namespace host
