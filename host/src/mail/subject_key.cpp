#include "mail/subject_key.h"

#include <cstring>

namespace host {

namespace {

// Reply and forward words of mail clients in many languages, small
// letters (ASCII); the longer of two that share a start comes first.
const char *const kPrefixWords[] = {
    "antw", "aw", "doorst", "enc", "fwd", "fw", "odp", "pd", "ref", "r\xC3\xA9" "f", "r\xC3\x89" "f", "rif", "re",
    "rv", "sv", "tr", "vb", "vs", "wg", "ynt", "ilt",
    "\xE5\x9B\x9E\xE5\xA4\x8D",  // 回复
    "\xE5\x9B\x9E\xE8\xA6\x86",  // 回覆
    "\xE7\xAD\x94\xE5\xA4\x8D",  // 答复
    "\xE8\xBD\xAC\xE5\x8F\x91",  // 转发
    "\xE8\xBD\x89\xE5\xAF\x84",  // 轉寄
    "\xE8\xBD\xAC\xE5\xAF\x84",  // 转寄
    "\xE8\xBF\x94\xE4\xBF\xA1",  // 返信
    "\xE8\xBB\xA2\xE9\x80\x81",  // 転送
};

const char kWideColon[] = "\xEF\xBC\x9A";  // ：

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Small(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length of the prefix word at at, or 0.
size_t WordAt(const std::string &s, size_t at) {
    for (const char *word : kPrefixWords) {
        size_t n = std::strlen(word), i = 0;
        if (s.size() - at < n) continue;
        while (i < n && Small(s[at + i]) == word[i]) ++i;
        if (i == n) return n;
    }
    return 0;
}

// The end of a whole prefix (word, counter, colon) that begins at at, or 0.
size_t PrefixEnd(const std::string &s, size_t at) {
    size_t i = at + WordAt(s, at);
    if (i == at) return 0;
    // A counter: "Re[2]:", "Re(3):".
    if (i < s.size() && (s[i] == '[' || s[i] == '(')) {
        char close = s[i] == '[' ? ']' : ')';
        size_t j = i + 1;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j == i + 1 || j >= s.size() || s[j] != close) return 0;
        i = j + 1;
    }
    if (i < s.size() && s[i] == '.') ++i;  // "Réf. :"
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i < s.size() && s[i] == ':') return i + 1;
    if (s.compare(i, 3, kWideColon) == 0) return i + 3;
    return 0;
}

}  // namespace

std::string WithoutReplyPrefixes(const std::string &subject) {
    size_t at = 0;
    for (;;) {
        size_t i = at;
        while (i < subject.size() && IsBlank(subject[i])) ++i;
        size_t end = PrefixEnd(subject, i);
        if (end == 0) {
            at = i;
            break;
        }
        at = end;
    }
    return subject.substr(at);
}

}  // namespace host
