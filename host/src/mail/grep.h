// 'list --grep RE': messages whose text matches RE, the text being the
// raw bytes of the message as extract writes them (headers and body,
// nothing decoded: an encoded word or a base64 body matches as it stands).
//
// The extraction streams through the matcher, which looks at it line by
// line (line ends excluded, so ^ and $ are a line's start and end), with
// ASCII letters matched without regard to case, as the other selection
// options do.  RE is an ECMAScript regular expression over bytes: "."
// is any one byte but a line end, and a character beyond ASCII is the
// sequence of its UTF-8 bytes.  An RE without special characters is a
// literal, found by a substring search at copying speed; any other runs
// through std::regex on each line, and a line longer than 8 KiB is
// searched in pieces of 8 KiB (a match across a cut is not seen), which
// bounds the matcher's work and stack on a hostile message.
//
// What is easy to get wrong: the filter hands a long line in pieces, so a
// line is gathered across pieces (up to the bound) before it is searched,
// and a literal is searched across the pieces' joints.
#ifndef MBOXHOST_GREP_H
#define MBOXHOST_GREP_H

#include <memory>
#include <regex>
#include <string>

namespace host {

class TextMatcher {
public:
    // False, with a one-line *error, for a bad RE.
    static bool Build(const std::string &pattern, TextMatcher *matcher, std::string *error);

    // Before each message.
    void Begin();
    // The message's bytes, in pieces of any size; true once it matched
    // (the rest of the message need not be given).
    bool Feed(const char *data, size_t size);
    // After the last piece: whether the message matched.
    bool End();
    bool Matched() const { return matched_; }

private:
    void SearchLine();
    bool literalMode_ = false;
    std::string literal_;  // in small letters
    std::shared_ptr<std::regex> re_;
    std::string line_;  // the line gathered so far (regex)
    std::string work_;  // the literal's carry and the piece, folded; grows only
    size_t carry_ = 0;  // bytes of work_ kept from the pieces before
    bool matched_ = false;
    bool afterCr_ = false;  // the last piece ended with a CR
};

}  // namespace host

#endif
