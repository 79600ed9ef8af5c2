// Finding a named header in a message's header block as the filter reads
// lines (the further fields of 'list --field' and libmboxhost), and where
// a separator line begins (the end of a message's size).
#include <gtest/gtest.h>

#include "mail/header_block.h"

namespace {

struct Found {
    std::vector<std::string> values;
    std::vector<bool> found;
};

Found Find(const std::string &block, const std::vector<std::string> &names) {
    Found f;
    host::FindHeaders(block, names, &f.values, &f.found);
    return f;
}

TEST(HeaderBlock, FindsNamedHeadersInAnyCaseWithTheirFoldingKept) {
    std::string block =
        "From: a@b\nTO: Bob <b@c>\nMessage-ID: <1@x>\nList-Id: Announce\r\n <announce.example.org>\r\nSubject: s\n"
        "\nTo: not a header, the body\n";
    Found f = Find(block, {"to", "message-id", "LIST-ID", "cc"});
    ASSERT_EQ(f.found, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(f.values[0], " Bob <b@c>\n");
    EXPECT_EQ(f.values[1], " <1@x>\n");
    EXPECT_EQ(f.values[2], " Announce\r\n <announce.example.org>\r\n");  // handed to the filter folded
    EXPECT_EQ(f.values[3], "");
}

TEST(HeaderBlock, TheLastLineCountsAndTheBlockEndsWhereTheFilterEndsIt) {
    const struct {
        const char *block;
        bool found;
        const char *value;
    } cases[] = {
        {"To: first\nTo: second\n\n", true, " second\n"},       // the last one
        {"X: y\n\nTo: body\n", false, ""},                       // after the empty line
        {"X: y\r\rTo: body\r", false, ""},                       // lone CRs end lines too
        {"X: y\nFrom someone else\nTo: z\n", false, ""},         // a "From " line ends the block
        {"X: y\nfrom someone else\nTo: z\n", false, ""},         // in any case
        {"Tox: a\nTo : b\nTo:c", true, "c"},                     // the name must be followed by its colon
        {"To:\n\n", true, "\n"},                                 // present, empty
        {"X: a\n To: folded into X\n\n", false, ""},             // a continuation is no header
    };
    for (const auto &c : cases) {
        Found f = Find(c.block, {"to"});
        EXPECT_EQ(f.found[0], c.found) << c.block;
        EXPECT_EQ(f.values[0], c.value) << c.block;
    }
    EXPECT_TRUE(host::BlankValue(" \t\r\n \n"));
    EXPECT_FALSE(host::BlankValue(" x\n"));
}

TEST(HeaderBlock, SeparatorStartFromTheBytesBeforeAMessage) {
    std::string bytes = "body\n\nFrom a@b Mon Jan  1 00:00:00 2024\n";
    EXPECT_EQ(host::SeparatorStartIn(bytes, 100), 106);
    EXPECT_EQ(host::SeparatorStartIn("From a@b Mon Jan  1 00:00:00 2024\r\n", 0), 0);
    // The line may begin before the bytes given: not known.
    EXPECT_EQ(host::SeparatorStartIn("a@b Mon Jan  1 00:00:00 2024\n", 50), -1);
}

}  // namespace
