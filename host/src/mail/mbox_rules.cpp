// The filter's mailbox rules as the host restates them (mbox_rules.h).
#include "mail/mbox_rules.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

bool StartsNoCase(const std::string &text, const char *name) {
    size_t n = std::strlen(name);
    if (text.size() < n) return false;
    for (size_t k = 0; k < n; ++k) {
        char c = text[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[k]) return false;
    }
    return true;
}

bool StartsFromNoCase(const std::string &line) { return StartsFromNoCase(line.data(), line.size()); }

bool FromDashStyle(const std::string &firstLine, bool lineEnded) {
    constexpr size_t kOpening = 6;  // "from -"
    constexpr size_t kColonWindow = 24;
    if (!StartsNoCase(firstLine, "from -")) return false;
    size_t window = firstLine.size() - kOpening;
    // The input ends within the window: not of the flavour.
    if (window < kColonWindow && !lineEnded) return false;
    return firstLine.find(':', kOpening) < kOpening + kColonWindow;
}

SeparatorVerdict JudgeSeparator(const std::string &line, bool dashStyle) {
    return JudgeSeparator(line.data(), line.size(), dashStyle);
}

size_t FindFirstOf(const char *p, size_t from, size_t size, char a, char b, char c) {
    size_t i = from;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
    for (; i + 16 <= size; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, vc));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < size; ++i)
        if (p[i] == a || p[i] == b || p[i] == c) return i;
    return size;
}

SeparatorVerdict JudgeSeparator(const char *line, size_t size, bool dashStyle) {
    if (!StartsFromNoCase(line, size)) return SeparatorVerdict::NotFrom;
    if (dashStyle) return JudgeSeparatorFrom(line, size, true, size, size);
    // The sender word runs to the first space or line end (every separator
    // line of a mailbox is judged, so by searches rather than a byte at a
    // time).
    const size_t end = FindFirstOf(line, 5, size, ' ', '\r', '\n');
    return JudgeSeparatorFrom(line, size, false, end, FindFirstOf(line, 5, end, '@', '@', '@'));
}

SeparatorVerdict JudgeSeparatorFrom(const char *line, size_t size, bool dashStyle, size_t senderEnd, size_t firstAt) {
    if (!dashStyle) {
        // The sender word's at-signs and dashes decide, then a ":" after it.
        const size_t end = senderEnd, first = firstAt;
        if (first < end && FindFirstOf(line, first + 1, end, '@', '@', '@') < end) return SeparatorVerdict::TwoAtSigns;
        if (end == 5 && end < size) return SeparatorVerdict::EmptySender;
        if (first == end && FindFirstOf(line, 5, end, '-', '-', '-') == end) return SeparatorVerdict::NoAtSign;
        if (end >= size) return SeparatorVerdict::NothingAfterSender;
        if (FindFirstOf(line, end, size, ':', ':', ':') == size) return SeparatorVerdict::NoColon;
        return SeparatorVerdict::Accepted;
    }
    // A "from -" mailbox: a dash that begins a word of the sender.
    size_t i = 5;
    bool dash = false;
    char previous = ' ';
    for (; i < size && line[i] != ' ' && line[i] != '\r' && line[i] != '\n'; ++i) {
        if (line[i] == '-') dash = previous == ' ';
        previous = line[i];
    }
    if (i == 5 && i < size) return SeparatorVerdict::NotDashSender;
    if (!dash) return SeparatorVerdict::NotDashSender;
    if (i >= size) return SeparatorVerdict::NothingAfterSender;
    if (FindFirstOf(line, i, size, ':', ':', ':') == size) return SeparatorVerdict::NoColon;
    return SeparatorVerdict::Accepted;
}

std::string SeparatorSender(const std::string &line) {
    size_t i = line.find(' ');
    if (i == std::string::npos) return "";
    i = line.find_first_not_of(' ', i);
    if (i == std::string::npos) return "";
    return line.substr(i, line.find(' ', i) - i);
}

}  // namespace host
