// UTF-8 text as mboxhost shows it: encoding and strict decoding, terminal
// column widths (East Asian wide characters take two columns, combining
// marks none), cutting a cell to a width with an ellipsis, and the quoting
// of JSON strings and RFC 4180 CSV fields.
//
// Header text from a mailbox is untrusted: every function here accepts any
// bytes, and a byte that is not part of valid UTF-8 counts as U+FFFD.
#ifndef MBOXHOST_TEXT_H
#define MBOXHOST_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace host::text {

constexpr char32_t kReplacement = 0xFFFD;

// Appends the UTF-8 form of cp; surrogates and values beyond U+10FFFF
// become U+FFFD.
void AppendUtf8(std::string *out, char32_t cp);

// Length of the valid UTF-8 sequence of two to four bytes at p (n bytes
// available), or 0 when none starts there (overlong forms, surrogates and
// values beyond U+10FFFF are not valid).
size_t ValidSequenceLength(const uint8_t *p, size_t n);

// Decodes the character at *pos and moves *pos past it; an invalid byte
// gives U+FFFD and moves on by one.
char32_t NextCodePoint(const std::string &s, size_t *pos);

// The text with every invalid byte replaced by U+FFFD.
std::string ValidUtf8(const std::string &s);

// For a table or plain line: tabs and line ends become spaces, other
// control characters (C0, DEL, C1) become U+FFFD, so that header text can
// neither break a line nor drive the terminal.
std::string Printable(const std::string &s);

// What a terminal must not receive raw, beyond the line breaks: the C0
// and C1 controls and DEL (ESC starts a command, BEL rings) and the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069), which reorder the text shown after them, other
// columns included.
bool IsBidiControl(char32_t cp);

// The same three, for output that goes to a terminal (terminal true):
// Printable also shows bidirectional controls as U+FFFD; JsonString writes
// C1 and bidirectional controls as \u escapes too (the same JSON value);
// CsvField shows every control but tab and line ends (LF, CR LF), and the
// bidirectional ones, as U+FFFD.  With terminal false, the text as the
// other forms give it: files and pipes get the values as they are.
std::string Printable(const std::string &s, bool terminal);

int CodePointWidth(char32_t cp);  // 0, 1 or 2 terminal columns
int DisplayWidth(const std::string &s);

// The longest start of s that fits into columns, with "…" at its end when
// something was cut.  *width receives the columns that the result takes.
std::string Truncate(const std::string &s, int columns, int *width = nullptr);

// s followed by spaces up to columns (nothing added when it is wider).
std::string PadRight(const std::string &s, int columns);
std::string PadLeft(const std::string &s, int columns);

// A JSON string literal with its quotes.
std::string JsonString(const std::string &s, bool terminal = false);

// One CSV field (RFC 4180): quoted when it holds a comma, a quote, CR or LF,
// with quotes doubled.
std::string CsvField(const std::string &s, bool terminal = false);

}  // namespace host::text

#endif
