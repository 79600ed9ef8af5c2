// Which messages a command works on: --from RE, --subject RE, --since DATE
// and --until DATE, all of which a message must satisfy; and for list
// --header NAME=RE, the header's text decoded as the filter decodes a
// subject and searched as --subject searches (a message without such a
// header is not taken).
//
//  - RE is an ECMAScript regular expression (std::regex), searched for
//    anywhere in the decoded UTF-8 sender or subject, without regard to
//    case: of ASCII letters by the matcher, of Latin, Greek and Cyrillic
//    ones by folding both the expression and the text to small letters
//    first; other scripts match as written.  Only the first 8 KiB of a
//    value is searched, which bounds the matcher's work and stack on a
//    hostile header.
//  - DATE is YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM], or any date the
//    message date parser reads (dates.h).  A date without a zone is local
//    time (UTC under --utc).  --since takes messages at or after DATE;
//    --until those before its end: the end of the day for YYYY-MM-DD, the
//    end of the minute or second written otherwise, so that
//    "--since 2024-01-01 --until 2024-01-31" is the whole of January.
//  - A message with no date, or one the parser cannot read, is not
//    selected by --since or --until (it is by the other options).
//
// What is easy to get wrong: a bad expression or date is the user's
// mistake, a usage error with one clear line, never an exception escaping;
// and a search that throws (std::regex reports too much work that way)
// counts as no match rather than ending the program.
#ifndef MBOXHOST_SELECT_H
#define MBOXHOST_SELECT_H

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace host {

struct SelectionOptions {
    std::string from, subject, since, until;  // "" when not given
    std::vector<std::string> headers;         // --header NAME=RE, as given (list only)
    bool utc = false;                         // a DATE without a zone is UTC
};

class Selection {
public:
    // Selects every message.
    Selection() = default;
    // False, with a one-line *error naming the option, for a bad RE or DATE.
    static bool Build(const SelectionOptions &options, Selection *selection, std::string *error);

    // True when some option narrows the choice.
    bool Active() const { return from_ || subject_ || hasSince_ || hasUntil_ || !headers_.empty(); }
    // hasDate false: the message has no readable date (date is then unused).
    // Says nothing of the --header options, which SelectsHeader judges.
    bool Selects(const std::string &sender, const std::string &subject, bool hasDate, int64_t date) const;

    // The headers --header names, in order given (a name may come twice).
    const std::vector<std::string> &HeaderNames() const { return headerNames_; }
    // Whether the i-th --header takes a message whose header of that name
    // is text (decoded, header_fields.h), or absent (found false: never).
    bool SelectsHeader(size_t i, bool found, const std::string &text) const;

private:
    std::shared_ptr<std::regex> from_, subject_;
    std::vector<std::string> headerNames_;
    std::vector<std::shared_ptr<std::regex>> headers_;
    bool hasSince_ = false, hasUntil_ = false;
    int64_t since_ = 0, until_ = 0;  // until_: the first second no longer selected
};

// A DATE of the command line into seconds since 1970 UTC; *end is the
// first second after the span the text names (its day, minute or second).
bool ParseDateOption(const std::string &text, bool utc, int64_t *start, int64_t *end);

}  // namespace host

#endif
