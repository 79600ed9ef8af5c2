// The filter's mailbox rules as the host restates them (mbox_rules.h).
#include "mail/mbox_rules.h"

#include <cstring>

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

bool StartsFromNoCase(const std::string &line) { return StartsNoCase(line, "from "); }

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
    if (!StartsFromNoCase(line)) return SeparatorVerdict::NotFrom;
    if (!dashStyle) {
        // The sender word runs to the first space or line end; its at-signs
        // and dashes decide, then a ":" after it (every separator line of
        // a mailbox is judged, so by searches rather than a byte at a time).
        const char *p = line.data();
        const size_t n = line.size();
        size_t end = n;
        for (char stop : {' ', '\r', '\n'}) {
            const void *hit = std::memchr(p + 5, stop, end - 5);
            if (hit != nullptr) end = static_cast<size_t>(static_cast<const char *>(hit) - p);
        }
        const char *first = static_cast<const char *>(std::memchr(p + 5, '@', end - 5));
        if (first != nullptr && std::memchr(first + 1, '@', static_cast<size_t>(p + end - first - 1)) != nullptr)
            return SeparatorVerdict::TwoAtSigns;
        if (end == 5 && end < n) return SeparatorVerdict::EmptySender;
        if (first == nullptr && std::memchr(p + 5, '-', end - 5) == nullptr) return SeparatorVerdict::NoAtSign;
        if (end >= n) return SeparatorVerdict::NothingAfterSender;
        if (std::memchr(p + end, ':', n - end) == nullptr) return SeparatorVerdict::NoColon;
        return SeparatorVerdict::Accepted;
    }
    size_t i = 5;
    bool at = false, dash = false;
    char previous = ' ';
    for (; i < line.size() && line[i] != ' ' && line[i] != '\r' && line[i] != '\n'; ++i) {
        char c = line[i];
        if (c == '@' && !dashStyle) {
            if (at) return SeparatorVerdict::TwoAtSigns;
            at = true;
        } else if (c == '-' && !at) {
            dash = dashStyle ? previous == ' ' : true;
        }
        previous = c;
    }
    if (i == 5 && i < line.size()) return dashStyle ? SeparatorVerdict::NotDashSender : SeparatorVerdict::EmptySender;
    if (!at && !dash) return dashStyle ? SeparatorVerdict::NotDashSender : SeparatorVerdict::NoAtSign;
    if (i >= line.size()) return SeparatorVerdict::NothingAfterSender;
    if (line.find(':', i) == std::string::npos) return SeparatorVerdict::NoColon;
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
