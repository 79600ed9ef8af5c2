// The key 'list --sort subject' orders by: the subject without the reply
// and forward prefixes mail clients put before it ("Re:", "Fwd:", "AW:",
// "SV:", "Antw:", "Réf. :", "回复：", ...), so that a thread's messages sort
// together, as mail clients sort them.
//
// A prefix is one of the words of the table (any case of ASCII letters;
// "RÉF" as "réf"), then optionally a counter "[2]" or "(2)", optional
// blanks and a colon (ASCII or the full-width "："); blanks before and
// between prefixes go with them.  Prefixes repeat and mix ("Re: AW: Fwd:
// x" is "x").  What is easy to get wrong: a word of the table followed by
// no colon ("Re union", "TR-808") is the subject itself; a subject of
// prefixes alone has the empty key, which sorts first.
#ifndef MBOXHOST_SUBJECT_KEY_H
#define MBOXHOST_SUBJECT_KEY_H

#include <string>

namespace host {

// The subject (UTF-8) with its leading reply and forward prefixes removed.
std::string WithoutReplyPrefixes(const std::string &subject);

}  // namespace host

#endif
