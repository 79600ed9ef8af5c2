// The names split gives the files it writes.  A subject comes from the
// mail and may hold anything: sanitised, it can never name another folder
// ("/", "\", ".." and drive colons go), drive a terminal (control bytes and
// C1 controls go), turn invisible or reversed (bidirectional controls go),
// or name a Windows device (CON, NUL, COM1, COM or LPT with a superscript
// digit and the others get a "_" in front), and it is cut to a bounded length at a character boundary.
//
// Maildir names follow the Maildir rules: time.MusecPpidQcount.host, the
// host's "/" and ":" written as \057 and \072, and ":2,FLAGS" (flags in
// ASCII order) for a message in cur/.  Windows cannot have ":" in a file
// name; there the separator is "!", as Maildir tools on Windows use.
#ifndef MBOXHOST_NAMES_H
#define MBOXHOST_NAMES_H

#include <cstdint>
#include <string>

namespace host {
namespace names {

// At most maxBytes of UTF-8; "" when nothing is left.
std::string SanitizeSubject(const std::string &subject, size_t maxBytes = 80);
// A whole file name made safe the same way (the user's pattern included).
std::string SafeFileName(const std::string &name);

// The pattern of --name: %n the number, %d the date (YYYY-MM-DD, UTC, or
// "nodate"), %s the sanitised subject ("no-subject" when empty), %% a
// percent sign.  False, with a one-line error, for a pattern that is empty,
// holds a path separator or an unknown % code.
bool CheckPattern(const std::string &pattern, std::string *error);
// date: seconds since 1970, when hasDate.
std::string Expand(const std::string &pattern, uint64_t number, bool hasDate, int64_t date, const std::string &subject);

// The Maildir info of a message from its Status and X-Status values (as
// mutt and Python's mailbox read them): R seen (S), O old, A replied (R),
// F flagged (F), D deleted (T), T draft (D).  *cur: the message belongs in
// cur/ (it is old or has a flag).
std::string MaildirFlags(const std::string &status, const std::string &xstatus, bool *cur);
std::string MaildirUnique(int64_t seconds, int64_t microseconds, int pid, uint64_t count, const std::string &host);
extern const char kMaildirColon;

// The line starts with zero or more ">" and then exactly "From " (capital
// F): the lines a mailbox writer quotes with one more ">", and the only
// ones whose ">" extraction takes away again.
bool NeedsFromQuote(const char *line, size_t length);

}  // namespace names
}  // namespace host

#endif
