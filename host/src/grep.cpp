/*
 * Searches a text that arrives in pieces for one pattern, ignoring case. Build chooses the way: a
 * pattern without special characters is sought as a folded string across piece borders, any other
 * as a regular expression over one gathered line at a time. Begin has to come before each text;
 * Feed then answers true from the first match on, and End searches a last line that had no line
 * end.
 */
#include "grep.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

constexpr size_t kMaxLine = 8 * 1024;

char Small(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// CR and LF count as special because the literal search does not split its text into lines.
bool IsLiteral(const std::string &p) {
    return p.find_first_of("\\^$.|?*+()[]{}\r\n") == std::string::npos;
}

}  // namespace

bool TextMatcher::Build(const std::string &pattern, TextMatcher *m, std::string *error) {
    TextMatcher result;
    if (IsLiteral(pattern)) {
        result.literalMode_ = true;
        for (char c : pattern) result.literal_ += Small(c);
    } else {
        try {
            result.re_ = std::make_shared<std::regex>(pattern, std::regex::ECMAScript | std::regex::icase |
                                                                   std::regex::optimize);
        } catch (const std::regex_error &e) {
            *error = "option '--grep': '" + pattern + "' is not a regular expression (" + e.what() + ")";
            return false;
        }
    }
    *m = result;
    return true;
}

void TextMatcher::Begin() {
    line_.clear();
    afterCr_ = false;
    // An empty literal matches at once, which also keeps Feed from computing literal_.size() - 1
    // on an empty string.
    matched_ = literalMode_ && literal_.empty();
}

void TextMatcher::SearchLine() {
    try {
        if (std::regex_search(line_, *re_)) matched_ = true;
    } catch (const std::regex_error &) {
        // Too much work for the matcher: no match.
    }
    line_.clear();
}

bool TextMatcher::Feed(const char *data, size_t size) {
    if (matched_) return true;
    if (literalMode_) {
        // The carry (the last bytes of the pieces before, folded) and this
        // piece folded, searched together.
        size_t keep = literal_.size() - 1;
        size_t from = line_.size();
        line_.resize(from + size);
        for (size_t i = 0; i < size; ++i) line_[from + i] = Small(data[i]);
        if (line_.find(literal_) != std::string::npos) {
            matched_ = true;
            return true;
        }
        // One byte less than the literal is enough to find a match across pieces: for "abc", "xab"
        // leaves "ab", and a following "c" completes it.
        if (line_.size() > keep) line_.erase(0, line_.size() - keep);
        return false;
    }
    for (size_t i = 0; i < size && !matched_;) {
        // The LF of a CR LF ends no second line.
        if (afterCr_ && data[i] == '\n') {
            // The flag outlives the call, so a CR LF split between two pieces is still one line
            // end.
            afterCr_ = false;
            ++i;
            continue;
        }
        afterCr_ = false;
        const char *stop = static_cast<const char *>(std::memchr(data + i, '\n', size - i));
        // Looks for a CR only before the LF found, so stop becomes whichever comes first.
        const char *cr = static_cast<const char *>(std::memchr(data + i, '\r', (stop ? stop - data : size) - i));
        if (cr != nullptr) stop = cr;
        size_t end = stop != nullptr ? static_cast<size_t>(stop - data) : size;
        // Gathered up to the bound; a longer line is searched in pieces.
        while (i < end && !matched_) {
            size_t take = std::min(end - i, kMaxLine - line_.size());
            line_.append(data + i, take);
            i += take;
            if (line_.size() >= kMaxLine) SearchLine();
        }
        if (stop != nullptr && !matched_) {
            afterCr_ = *stop == '\r';
            SearchLine();
            i = end + 1;
        }
    }
    return matched_;
}

bool TextMatcher::End() {
    if (!matched_ && !literalMode_ && !line_.empty()) SearchLine();
    return matched_;
}

}  // namespace host
