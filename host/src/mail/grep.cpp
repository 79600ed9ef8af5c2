/*
 * Searches a message's bytes, fed in pieces, for a pattern that Build has turned into either a
 * folded literal or a compiled regex. Begin resets the per-message state, Feed searches as pieces
 * arrive, and End searches a last line that had no line end. Both modes report through matched_,
 * which stays set until the next Begin and makes further Feed calls return at once.
 */
#include "mail/grep.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

namespace {

constexpr size_t kMaxLine = 8 * 1024;

char Small(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII capitals to small letters, 16 bytes a step where SSE2 is there.
void FoldInto(char *to, const char *from, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // The SSE2 compares are strict, so the limits sit one outside the range. Setting bit 0x20
    // turns 'A' (0x41) into 'a' (0x61).
    const __m128i beforeA = _mm_set1_epi8('A' - 1), afterZ = _mm_set1_epi8('Z' + 1), bit = _mm_set1_epi8(0x20);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
        // Signed: bytes from 0x80 on are below 'A'.
        __m128i capital = _mm_and_si128(_mm_cmpgt_epi8(v, beforeA), _mm_cmplt_epi8(v, afterZ));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), _mm_or_si128(v, _mm_and_si128(capital, bit)));
    }
#endif
    for (; i < n; ++i) to[i] = Small(from[i]);
}

// CR and LF count as special because the literal search runs over raw bytes, line ends included,
// and would otherwise match across two lines.
bool IsLiteral(const std::string &p) {
    return p.find_first_of("\\^$.|?*+()[]{}\r\n") == std::string::npos;
}

}  // namespace

// Works on a local object, so a bad pattern leaves *m untouched.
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
    carry_ = 0;
    afterCr_ = false;
    // An empty literal matches at once, which also keeps literal_.size() - 1 in Feed from wrapping
    // below zero.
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
        // piece folded after it, searched together.
        size_t need = carry_ + size;
        if (work_.size() < need) work_.resize(std::max(need, 2 * work_.size()));
        FoldInto(&work_[carry_], data, size);
        if (std::string_view(work_.data(), need).find(literal_) != std::string_view::npos) {
            matched_ = true;
            return true;
        }
        // One byte less than the literal: for "abc", "xxab" leaves "ab", and a following "cd" is
        // searched as "abcd".
        size_t keep = std::min(literal_.size() - 1, need);
        std::memmove(&work_[0], work_.data() + need - keep, keep);
        carry_ = keep;
        return false;
    }
    for (size_t i = 0; i < size && !matched_;) {
        // The LF of a CR LF ends no second line.
        if (afterCr_ && data[i] == '\n') {
            afterCr_ = false;
            ++i;
            continue;
        }
        afterCr_ = false;
        const char *stop = static_cast<const char *>(std::memchr(data + i, '\n', size - i));
        // Looking only before the LF finds whichever line end comes first.
        const char *cr = static_cast<const char *>(std::memchr(data + i, '\r', (stop ? stop - data : size) - i));
        if (cr != nullptr) stop = cr;
        size_t end = stop != nullptr ? static_cast<size_t>(stop - data) : size;
        // Gathered up to the bound; a longer line is searched in pieces.
        while (i < end && !matched_) {
            // SearchLine empties line_ at the bound, so there is room here for at least one byte
            // and the loop advances.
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
