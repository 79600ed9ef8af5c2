// Header fields with RFC 2047 encoded words: the exact output routine calls
// each field produces (routine 1 characters, routine 90 sets, routine 129
// runs), the in-place B and Q decoders, and the decoding block's life.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "decode/encoded_word.h"
#include "decode_host.h"
#include "test_heap.h"

namespace {

using decodetest::Bytes;
using decodetest::Ch;
using decodetest::DecodeHost;
using decodetest::ExactBlock;
using decodetest::Units;
using decodetest::Set;
using decodetest::Text;

// A header field and the whole trace it must produce. The name also becomes the test's name, so it
// has to be unique within kFields and hold nothing but letters, digits and underscores, or
// GoogleTest rejects it.
struct FieldCase {
    const char *name;
    // Raw bytes of the field. A row with a zero byte has to go through Bytes(), because a
    // std::string made from a bare literal stops at the first zero and would test a shorter field.
    std::string field;
    // Set, Ch, Text and Units lines joined in call order. The comparison covers the full string,
    // so a call too many, too few or out of place fails the row.
    std::string calls;
};

// Cases show as their name in test listings.
void PrintTo(const FieldCase &c, std::ostream *os) { *os << '"' << c.name << '"'; }

class HeaderFields : public ::testing::TestWithParam<FieldCase> {};

// A new host per row keeps anything one field leaves in the instance away from the next. Field()
// copies the bytes into a block of their exact size, so a read past the end shows up under
// AddressSanitizer even when the trace is right.
TEST_P(HeaderFields, EmitExactly) {
    DecodeHost host;
    EXPECT_EQ(host.Field(GetParam().field), GetParam().calls);
    EXPECT_TRUE(host.out.faults.empty());
}

// 21 + 10 = 31 bytes, the longest label these rows expect to be accepted. The set name sits at the
// very end, so a label cut short by even one byte would no longer give MBOX_CS_ISO8859_2.
const std::string kLabel31 = std::string(21, 'x') + "iso-8859-2";  // 31 bytes
// 22 + 10 = 32 bytes, one too many: the row expects no set call and every byte of the field,
// markup included, as ordinary characters.
const std::string kLabel32 = std::string(22, 'x') + "iso-8859-2";

// Fields whose bytes all reach the host as they stand.
FieldCase Plain(const char *name, const std::string &field) { return {name, field, Text(field)}; }

const FieldCase kFields[] = {
    // Text without encoded words, byte by byte and never joined.
    Plain("PlainText", "Re: lunch"),
    Plain("HighBytesNotJoined", "\xa4\x40\xff\x80"),
    {"ZeroByteOutsideWords", Bytes("a\0b"), Ch({'a', 0, 'b'})},

    // UTF-8.
    {"Utf8B", "=?utf-8?B?w6k=?=", Set(MBOX_CS_DEFAULT) + Ch({0xe9})},
    {"Utf8LettersAnyCase", "=?UTF-8?b?w6k=?=", Set(MBOX_CS_DEFAULT) + Ch({0xe9})},
    {"Utf8FourBytes", "=?utf-8?Q?=F0=9F=98=80?=", Set(MBOX_CS_DEFAULT) + Ch({0xfffd})},
    {"Utf8ThreeBytes", "=?utf-8?q?=E2=82=AC5?=", Set(MBOX_CS_DEFAULT) + Ch({0x20ac, '5'})},
    {"Utf8StrayBytesDropped", "=?utf-8?Q?a=80b=BFc=FEd=FFe?=", Set(MBOX_CS_DEFAULT) + Text("abcde")},
    {"Utf8CutFourIsReplaced", "=?utf-8?Q?=F0=9F?=", Set(MBOX_CS_DEFAULT) + Ch({0xfffd})},
    {"Utf8FiveAndSixBytes", "=?utf-8?Q?=F8=88=80=80=80e=FD=BF=BF=BF=BF=BFf?=",
     Set(MBOX_CS_DEFAULT) + Ch({0xfffd, 'e', 0xfffd, 'f'})},
    // Ill-formed sequences: the bytes read so far are one U+FFFD, and the
    // byte that broke the sequence begins the next character.
    {"Utf8Latin1ByteLabelledUtf8", "=?UTF-8?Q?Luc=eda_Charlie?=",
     Set(MBOX_CS_DEFAULT) + Text("Luc") + Ch({0xfffd}) + Text("a Charlie")},
    {"Utf8LeadBeforeAscii", "=?utf-8?Q?=C3A?=", Set(MBOX_CS_DEFAULT) + Ch({0xfffd, 'A'})},
    {"Utf8LeadBeforeLead", "=?utf-8?Q?=C3=C3=A9?=", Set(MBOX_CS_DEFAULT) + Ch({0xfffd, 0xe9})},
    {"Utf8LeadBeforeStrayByte", "=?utf-8?Q?=E2=FFx?=", Set(MBOX_CS_DEFAULT) + Ch({0xfffd, 'x'})},
    {"Utf8LeadAtTheEnd", "=?utf-8?Q?ab=C3?=", Set(MBOX_CS_DEFAULT) + Text("ab") + Ch({0xfffd})},
    {"Utf8CutThreeAtTheEnd", "=?utf-8?Q?=E2=82?=", Set(MBOX_CS_DEFAULT) + Ch({0xfffd})},
    {"Utf8CutThreeBeforeAscii", "=?utf-8?Q?=E2=82x=E2=82=AC?=", Set(MBOX_CS_DEFAULT) + Ch({0xfffd, 'x', 0x20ac})},
    {"Utf8CutFourBeforeAscii", "=?utf-8?Q?=F0=9F=98y?=", Set(MBOX_CS_DEFAULT) + Ch({0xfffd, 'y'})},
    {"Utf8LoneContinuationDropped", "=?utf-8?Q?=A9z=C3=A9?=", Set(MBOX_CS_DEFAULT) + Ch({'z', 0xe9})},
    {"Utf8CutByTheDecodedZero", "=?utf-8?Q?=C3=00=A9?=", Set(MBOX_CS_DEFAULT) + Ch({0xfffd})},
    {"Utf8WellFormedUnchanged", "=?utf-8?B?6Yi05pyoIOiKseWtkA==?=",
     Set(MBOX_CS_DEFAULT) + Ch({0x9234, 0x6728, ' ', 0x82b1, 0x5b50})},
    {"Utf8OverlongAndSurrogate", "=?utf-8?Q?=C0=80=ED=A0=80?=", Set(MBOX_CS_DEFAULT) + Ch({0x0000, 0xd800})},

    // Single-byte sets: one character per decoded byte.
    {"Latin1Q", "=?iso-8859-1?Q?caf=E9_au_lait?=",
     Set(MBOX_CS_ISO8859_1) + Text("caf") + Ch({0xe9, 0x20}) + Text("au") + Ch({0x20}) + Text("lait")},
    {"EmptyTextSelectsTheSet", "=?windows-1251?Q?\?=ok", Set(MBOX_CS_CP1251) + Text("ok")},
    {"EmptyBText", "=?koi8-r?B?\?=", Set(MBOX_CS_KOI8R)},
    {"UnknownLabelDefaultSet", "=?x-unknown?Q?=A4=40?=", Set(MBOX_CS_DEFAULT) + Ch({0xa4, 0x40})},
    {"Utf7PassesBytes", "=?utf-7?Q?+AOk-?=", Set(MBOX_CS_UTF7) + Text("+AOk-")},
    {"QuestionMarkInsideText", "=?iso-8859-1?Q?a?b?=", Set(MBOX_CS_ISO8859_1) + Text("a?b")},

    // Labels.
    {"EmptyLabel", "=?\?Q?abc?=", Set(MBOX_CS_DEFAULT) + Text("abc")},
    {"Label31Bytes", "=?" + kLabel31 + "?Q?ab?=", Set(MBOX_CS_ISO8859_2) + Text("ab")},
    Plain("Label32Bytes", "=?" + kLabel32 + "?Q?ab?="),
    {"ZeroInLabel", Bytes("=?ut\0f-8?Q?a?="), Text(Bytes("=?ut\0f-8?Q?a?="))},

    // Encoding letters.
    Plain("UnknownLetter", "=?utf-8?X?abc?="),
    Plain("LetterWithoutQuestionMark", "=?utf-8?Qabc?="),
    Plain("BrokenStart", "=?x"),
    {"BrokenThenWord", "=?x =?iso-8859-1?Q?y?=", Text("=?x ") + Set(MBOX_CS_ISO8859_1) + Text("y")},

    // Words side by side.
    {"WordsSeparatedBySpace", "=?iso-8859-1?Q?a?= =?iso-8859-2?Q?b?=",
     Set(MBOX_CS_ISO8859_1) + Text("a") + Text(" ") + Set(MBOX_CS_ISO8859_2) + Text("b")},
    {"WordsAdjacent", "=?iso-8859-1?Q?a?==?iso-8859-1?Q?b?=",
     Set(MBOX_CS_ISO8859_1) + Text("a") + Set(MBOX_CS_ISO8859_1) + Text("b")},
    {"TextAroundAWord", "Re: =?iso-8859-1?Q?=E9t=E9?= 2024",
     Text("Re: ") + Set(MBOX_CS_ISO8859_1) + Ch({0xe9, 't', 0xe9}) + Text(" 2024")},

    // B text.
    {"BGroupOfOnlyPadding", "=?iso-8859-1?B?QUJD=?=", Set(MBOX_CS_ISO8859_1) + Text("ABC")},
    {"BGroupAfterEarlyEndStartsFiveOn", "=?iso-8859-1?B?QQ==QUJD?=", Set(MBOX_CS_ISO8859_1) + Ch({'A', 0x50, 0x90})},
    {"BGroupAfterEarlyEndUnderUtf8", "=?utf-8?B?QQ==QUJD?=", Set(MBOX_CS_DEFAULT) + Ch({'A', 0x50})},
    {"BSkipsTheByteAfterAnEarlyEnd", "=?iso-8859-1?B?QQ=xQUJD?=", Set(MBOX_CS_ISO8859_1) + Ch({'A', 0x50, 0x90})},
    {"BPartialGroups", "=?iso-8859-1?B?Zm9vYmE?=", Set(MBOX_CS_ISO8859_1) + Text("fooba")},
    {"BOneCharacterGivesNothing", "=?iso-8859-1?B?Zm9vY?=", Set(MBOX_CS_ISO8859_1) + Text("foo")},
    {"BOutsideAlphabetIs63", "=?iso-8859-1?B?!!!!\xff\xff\x80\xc3?=",
     Set(MBOX_CS_ISO8859_1) + Ch({0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
    {"BDecodedZeroEndsText", "=?iso-8859-1?B?QUFBAEJC?=", Set(MBOX_CS_ISO8859_1) + Text("AAA")},

    // Q text.
    {"QHexDigitsEitherCase", "=?iso-8859-1?Q?a=3db=3Dc?=", Set(MBOX_CS_ISO8859_1) + Text("a=b=c")},
    {"QHexDigitAtTheEnd", "=?iso-8859-1?Q?x=4?=", Set(MBOX_CS_ISO8859_1) + Ch({'x', 0x40})},
    {"QEqualsAtTheEnd", "=?iso-8859-1?Q?x=?=", Set(MBOX_CS_ISO8859_1) + Text("x")},
    {"QBadHexDigitIsZero", "=?iso-8859-1?Q?=G1=1g?=", Set(MBOX_CS_ISO8859_1) + Ch({0x01, 0x10})},
    {"QDecodedZeroEndsText", "=?iso-8859-1?Q?a=00b?=", Set(MBOX_CS_ISO8859_1) + Text("a")},

    // Double-byte sets: joined through the host's lead-byte test.
    {"Big5LeadByte", "=?big5?B?pEA=?=", Set(MBOX_CS_CP950) + Ch({0xa440})},
    {"Big5LeadByteLast", "=?big5?Q?a=A4?=", Set(MBOX_CS_CP950) + Ch({'a', 0xa400})},
    {"Big5ThenHighBytesOutside", "=?big5?Q?x?=\xa4\x40", Set(MBOX_CS_CP950) + Text("x") + Ch({0xa4, 0x40})},
    {"ShiftJisPair", "=?shift_jis?Q?=82=A0x?=", Set(MBOX_CS_CP932) + Ch({0x82a0, 'x'})},
    {"GbkPairs", "=?gb2312?B?xOO6ww==?=", Set(MBOX_CS_CP936) + Ch({0xc4e3, 0xbac3})},

    // Fields that end inside a word.
    Plain("EndsInsideLabel", "Re: =?utf-8"),
    Plain("EndsAfterLabel", "=?utf-8?"),
    Plain("EndsAfterLetter", "=?utf-8?B"),
    Plain("EndsAfterEqualsQuestion", "a=?"),
    Plain("EndsAfterEquals", "a="),
    {"EndsAfterThirdQuestionMark", "=?iso-8859-2?Q?", Set(MBOX_CS_ISO8859_2)},
    {"NoClosingTakesTheRest", "=?iso-8859-2?Q?abc", Set(MBOX_CS_ISO8859_2) + Text("abc")},
    {"ClosingCutByTheEnd", "=?iso-8859-2?Q?abc?", Set(MBOX_CS_ISO8859_2) + Text("abc?")},

    // A zero byte ends the text; scanning resumes two bytes after it.
    {"ZeroInText", Bytes("=?iso-8859-1?Q?ab\0cd?="), Set(MBOX_CS_ISO8859_1) + Text("ab") + Text("d?=")},
    {"ZeroLastResumesPastTheEnd", Bytes("=?iso-8859-1?Q?ab\0"), Set(MBOX_CS_ISO8859_1) + Text("ab")},
    {"ZeroNextToLast", Bytes("=?iso-8859-1?Q?ab\0c"), Set(MBOX_CS_ISO8859_1) + Text("ab")},

    // ISO-2022-JP: no routine 90, runs through routine 129.
    {"Iso2022Jp", "=?iso-2022-jp?Q?=1B$B0!$\"=1B(B?=", Units(MBOX_CS_CP932, {0x889f, 0x82a0})},
};

// The lambda replaces GoogleTest's running index with the row's name, so a failure reads
// Fields/HeaderFields.EmitExactly/Utf8B and a single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Fields, HeaderFields, ::testing::ValuesIn(kFields),
                         [](const ::testing::TestParamInfo<FieldCase> &info) { return std::string(info.param.name); });

// Calls FieldAt directly because Field() cannot produce a null pointer: ExactBlock allocates one
// byte even for an empty string.
TEST(HeaderText, NullOrEmptyFieldEmitsNothing) {
    DecodeHost host;
    const uint8_t byte = 'a';
    // The length is nonzero, so the pointer alone has to stop the call.
    EXPECT_EQ(host.FieldAt(nullptr, 5), "");
    // The pointer is good and the byte printable, so a scan that ignored the zero length would
    // show up as a character call.
    EXPECT_EQ(host.FieldAt(&byte, 0), "");
}

// The first field expects 0 requests although the test's own strings and ExactBlock allocate as
// well, so the count has to leave those out and cover just what the filter asks for.
TEST(HeaderText, OneHeapBlockPerEncodedWordAndNoneForText) {
    DecodeHost host;
    // Comes after the host is built, so that requests made while creating the instance are not
    // counted. The live count taken next includes what the instance holds.
    testheap::Reset();
    long live = testheap::LiveBlocks();
    // The "=?" here never finds the question mark that ends a label, so it stays text and no block
    // may be requested for it.
    host.Field("Plain subject with = and ? and =? broken");
    EXPECT_EQ(testheap::Requests(), 0);
    // Three words in three sets, the last with empty text: even that one takes a block. The count
    // runs on from the reset above, where the first field added 0, so the total is 3.
    host.Field("=?utf-8?Q?a?= b =?big5?B?pEA=?= =?iso-8859-1?Q?\?=");
    EXPECT_EQ(testheap::Requests(), 3);
    EXPECT_EQ(testheap::LiveBlocks(), live);
}

// Refuses the first, the second and then a third request in turn. The field holds two words and so
// makes two requests: the first two rounds stop at a word, and the third must come out whole,
// which shows that there is no further request.
TEST(HeaderText, RefusedDecodingBlockEndsTheFieldSilently) {
    DecodeHost host;
    const std::string field = "a=?iso-8859-1?Q?b?=c=?iso-8859-2?Q?d?=e";
    const std::string whole = Text("a") + Set(MBOX_CS_ISO8859_1) + Text("b") + Text("c") +
                              Set(MBOX_CS_ISO8859_2) + Text("d") + Text("e");
    // Indexed by refused - 1. A refused word leaves not even its routine 90 call, so the block has
    // to be requested before the set is selected; text already sent before that word stays sent.
    const std::string upTo[] = {Text("a"), Text("a") + Set(MBOX_CS_ISO8859_1) + Text("b") + Text("c"), whole};
    for (long refused = 1; refused <= 3; ++refused) {
        // Restarts the request count for each round, so that the number given to RefuseRequest
        // counts from this field's first word.
        testheap::Reset();
        long live = testheap::LiveBlocks();
        testheap::RefuseRequest(refused);
        EXPECT_EQ(host.Field(field), upTo[refused - 1]) << "refused request " << refused;
        EXPECT_EQ(testheap::LiveBlocks(), live);
        EXPECT_TRUE(host.out.faults.empty());
        EXPECT_EQ(host.out.Count(MBOX_RTN_ERROR), 0) << "nothing is reported";
    }
    // The last round planned a refusal of request 3, which this field never makes. Clearing it
    // here keeps the plan from hitting a later, unrelated request.
    testheap::RefuseRequest(0);
}

// ---- the decoders in place --------------------------------------------------

struct DecodeCase {
    // The encoded text without a terminator; DecodeInBlock adds the extra byte.
    std::string text;
    std::string decoded;  // up to and including the terminating zero
};

// The text in a block of text length + 1 bytes, as the field scan makes it.
std::string DecodeInBlock(uint8_t *(*decode)(uint8_t *, uint32_t), const std::string &text) {
    // The extra byte is room for the terminating zero when decoding does not shrink the text:
    // "a_b" becomes "a b", still 3 bytes, and its zero goes to index 3. Without it that write
    // would fall outside the block.
    ExactBlock block(text + std::string(1, '\0'));
    // The decoder is told the length of the text alone, not of the block.
    uint32_t n = block.size() - 1;
    uint8_t *result = decode(block.data(), n);
    EXPECT_EQ(result, block.data());
    // Returns the whole block by length, since decoded zeros would cut a C string short. Encoded
    // bytes may remain after the terminator, so callers compare just the leading part.
    return std::string(reinterpret_cast<const char *>(block.data()), n + 1);
}

// "QUI" has the values 16, 20, 8 and gives 0x41, 0x42; a lone "Q" is too little for a byte. In
// "QQ==QUJD" the first group ends early and decoding resumes at index 5, on "UJD": 20, 9, 3 give
// 0x50 and 0x90. Bytes outside the alphabet count as 63, the same as '/', so four of them make
// three 0xff bytes.
TEST(DecodeBase64, InPlaceWithTerminatingZero) {
    const DecodeCase cases[] = {
        {"", Bytes("\0")},
        {"QUJD", Bytes("ABC\0")},
        {"QUJD=", Bytes("ABC\0")},
        {"QQ==QUJD", Bytes("AP\x90\0")},
        {"QUI", Bytes("AB\0")},
        {"Q", Bytes("\0")},
        {"AAAA", Bytes("\0\0\0\0")},
        {"////", Bytes("\xff\xff\xff\0")},
        {"\x80\xff\xfe~", Bytes("\xff\xff\xff\0")},
    };
    for (const DecodeCase &c : cases) {
        std::string after = DecodeInBlock(&DecodeBase64, c.text);
        // Cut to the expected length, which includes the terminator: a missing zero fails,
        // leftovers behind it do not.
        EXPECT_EQ(after.substr(0, c.decoded.size()), c.decoded) << "'" << c.text << "'";
    }
}

// A character that is no hex digit counts as 0, so "=G1" is 0x01 and "=?=" is a zero byte. A digit
// missing at the end also counts as 0: "x=4" ends in 0x40, which is '@'. "x=" yields a decoded
// zero and then the terminator, hence two zeros.
TEST(DecodeQEncoding, InPlaceWithTerminatingZero) {
    const DecodeCase cases[] = {
        {"", Bytes("\0")},
        {"a_b", Bytes("a b\0")},
        {"=41=4a=4A", Bytes("AJJ\0")},
        {"x=4", Bytes("x@\0")},
        {"x=", Bytes("x\0\0")},
        {"=G1", Bytes("\x01\0")},
        {"a=00b", Bytes("a\0b\0")},
        {"=?=", Bytes("\0\0")},
    };
    for (const DecodeCase &c : cases) {
        std::string after = DecodeInBlock(&DecodeQEncoding, c.text);
        EXPECT_EQ(after.substr(0, c.decoded.size()), c.decoded) << "'" << c.text << "'";
    }
}

}  // namespace
