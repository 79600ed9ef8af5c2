// The --sort subject key: reply and forward prefixes of mail clients
// taken away, repeated and mixed, and nothing that only looks like one.
#include <gtest/gtest.h>

#include "mail/subject_key.h"

namespace {

TEST(SubjectKey, PrefixesOfManyClientsAndLanguagesAreTakenAway) {
    const struct {
        const char *subject, *key;
    } cases[] = {
        {"Re: Sommerfest", "Sommerfest"},
        {"RE: Sommerfest", "Sommerfest"},
        {"re:Sommerfest", "Sommerfest"},
        {"Fwd: Fw: FW: Sommerfest", "Sommerfest"},
        {"AW: WG: Antrag", "Antrag"},
        {"SV: VS: Møde", "Møde"},
        {"Antw: Vergadering", "Vergadering"},
        {"R\xC3\xA9" "f. : R\xC3\x89" "F: TR: R\xC3\xA9union", "R\xC3\xA9union"},  // Réf. : RÉF: TR: Réunion
        {"Re[2]: Re(3): Re: x", "x"},
        {"  Re:   AW:  x  ", "x  "},
        {"\xE5\x9B\x9E\xE5\xA4\x8D\xEF\xBC\x9A\xE4\xBC\x9A\xE8\xAD\xB0", "\xE4\xBC\x9A\xE8\xAD\xB0"},  // 回复：会議
        {"\xE7\xAD\x94\xE5\xA4\x8D: \xE8\xBD\xAC\xE5\x8F\x91: x", "x"},                                   // 答复: 转发: x
        {"Re: Fwd: ", ""},
        {"Re:", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(host::WithoutReplyPrefixes(c.subject), c.key) << c.subject;
}

TEST(SubjectKey, WordsWithoutTheirColonAreTheSubject) {
    for (const char *subject : {"Re union", "TR-808 for sale", "Reply needed", "Fwd to the team", "Re[x]: a",
                                "Re[]: a", "AWOL: b", "Sveriges: c", "", "Grüße aus Köln"})
        EXPECT_EQ(host::WithoutReplyPrefixes(subject), subject) << subject;
    // Only the prefixes at the start go.
    EXPECT_EQ(host::WithoutReplyPrefixes("Re: about Re: and Fwd:"), "about Re: and Fwd:");
}

}  // namespace
