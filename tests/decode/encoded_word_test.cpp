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

// One row of the field table: a header field's raw bytes and the whole trace they must produce.
// The braces in the table fill the members by position, so their order here is part of the table's
// format.
struct FieldCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    // A std::string rather than a C string because some rows hold zero bytes inside the field, and
    // the length passed to the scan must count them.
    std::string field;
    // The trace is compared as one string, so it fixes the order and number of calls as well as
    // their values. A selected set comes before its characters, and a code point beyond 16 bits
    // counts as two calls: U+1F600 less 0x10000 is 0xf600, whose upper ten bits give 0xd83d and
    // lower ten 0xde00.
    std::string calls;
};

// Cases show as their name in test listings.
void PrintTo(const FieldCase &c, std::ostream *os) { *os << '"' << c.name << '"'; }

// Needs no state of its own: the row comes from GetParam(), and the test body makes the host.
class HeaderFields : public ::testing::TestWithParam<FieldCase> {};

// Each row runs on a new filter instance, so a set selected or a state left by one field can't
// change the trace of another and rows may be added, removed or run alone in any order.
TEST_P(HeaderFields, EmitExactly) {
    DecodeHost host;
    // Field() copies the bytes into a block of exactly their size first, so rows that stop inside
    // a word also catch reads past the field's end when AddressSanitizer is on.
    EXPECT_EQ(host.Field(GetParam().field), GetParam().calls);
    // Checked apart from the trace, so a fault noted by the recorder fails the row even when the
    // calls themselves match.
    EXPECT_TRUE(host.out.faults.empty());
}

// The longest label the table expects to be accepted: 21 + 10 = 31 bytes. Its row still selects
// ISO 8859-2 in spite of the leading x's, so it pins both the length limit and a match that
// doesn't begin at the label's first byte.
const std::string kLabel31 = std::string(21, 'x') + "iso-8859-2";  // 31 bytes
// One byte over the limit, 22 + 10 = 32. The row expects no routine 90 call at all and the entire
// field, delimiters included, as plain characters.
const std::string kLabel32 = std::string(22, 'x') + "iso-8859-2";

// Fields whose bytes all reach the host as they stand.
FieldCase Plain(const char *name, const std::string &field) { return {name, field, Text(field)}; }

// Stays below the labels and Plain(), because objects in one source file are initialised in order
// of definition. Rows with zero bytes go through Bytes(), as a plain literal would end at the
// first zero. The \? breaks up two question marks before an equals sign, which could otherwise be
// read as a trigraph for #. UTF-7 rows follow from bit counts: AOk holds 18 bits, 0x00e9 and two
// zero bits of padding; AOl leaves the bits 01, hence the extra U+FFFD; AOkA leaves eight bits,
// too many for padding.
const FieldCase kFields[] = {
    // Text without encoded words, byte by byte and never joined.
    Plain("PlainText", "Re: lunch"),
    Plain("HighBytesNotJoined", "\xa4\x40\xff\x80"),
    {"ZeroByteOutsideWords", Bytes("a\0b"), Ch({'a', 0, 'b'})},

    // UTF-8.
    {"Utf8B", "=?utf-8?B?w6k=?=", Set(MBOX_CS_DEFAULT) + Ch({0xe9})},
    {"Utf8LettersAnyCase", "=?UTF-8?b?w6k=?=", Set(MBOX_CS_DEFAULT) + Ch({0xe9})},
    // Beyond 16 bits: the UTF-16 surrogate pair, high unit first.
    {"Utf8FourBytes", "=?utf-8?Q?=F0=9F=98=80?=", Set(MBOX_CS_DEFAULT) + Ch({0xd83d, 0xde00})},
    {"Utf8EmojiInASubject", "=?UTF-8?B?U2FsZSDwn46JIHRvZGF5?=",
     Set(MBOX_CS_DEFAULT) + Text("Sale ") + Ch({0xd83c, 0xdf89}) + Text(" today")},
    {"Utf8FirstBeyond16Bits", "=?utf-8?Q?=F0=90=80=80?=", Set(MBOX_CS_DEFAULT) + Ch({0xd800, 0xdc00})},
    {"Utf8LastCodePoint", "=?utf-8?Q?=F4=8F=BF=BF?=", Set(MBOX_CS_DEFAULT) + Ch({0xdbff, 0xdfff})},
    {"Utf8PastTheLastCodePoint", "=?utf-8?Q?=F4=90=80=80x?=", Set(MBOX_CS_DEFAULT) + Ch({0xfffd, 'x'})},
    {"Utf8FourByteLeadF7", "=?utf-8?Q?=F7=BF=BF=BF?=", Set(MBOX_CS_DEFAULT) + Ch({0xfffd})},
    {"Utf8OverlongFourBytes", "=?utf-8?Q?=F0=8F=BF=BF?=", Set(MBOX_CS_DEFAULT) + Ch({0xfffd})},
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

    // UTF-7, decoded here into UTF-16 units under the default set.
    {"Utf7B", "=?utf-7?B?R3IrQVB3QTN3LWU=?=", Set(MBOX_CS_DEFAULT) + Ch({'G', 'r', 0xfc, 0xdf, 'e'})},
    {"Utf7ShiftClosedByDash", "=?utf-7?Q?+AOk-x?=", Set(MBOX_CS_DEFAULT) + Ch({0xe9, 'x'})},
    {"Utf7ShiftClosedByText", "=?utf-7?Q?+AOk_x?=", Set(MBOX_CS_DEFAULT) + Ch({0xe9, ' ', 'x'})},
    {"Utf7ShiftToTheEnd", "=?utf-7?Q?+AOk?=", Set(MBOX_CS_DEFAULT) + Ch({0xe9})},
    {"Utf7PlusDashIsPlus", "=?UTF-7?Q?1+-1=3D2?=", Set(MBOX_CS_DEFAULT) + Text("1+1=2")},
    {"Utf7SecondDashStays", "=?utf-7?Q?+AOk--?=", Set(MBOX_CS_DEFAULT) + Ch({0xe9, '-'})},
    {"Utf7SurrogatePairAsItCame", "=?utf-7?Q?+2D3cAA-?=", Set(MBOX_CS_DEFAULT) + Ch({0xd83d, 0xdc00})},
    {"Utf7TwoUnitsOneShift", "=?utf-7?Q?+ZeVnLIqe-?=", Set(MBOX_CS_DEFAULT) + Ch({0x65e5, 0x672c, 0x8a9e})},
    // Not UTF-7: one U+FFFD each, the text around kept.
    {"Utf7BitsLeftOver", "=?utf-7?Q?+AOkA-z?=", Set(MBOX_CS_DEFAULT) + Ch({0xe9, 0xfffd, 'z'})},
    {"Utf7NonZeroPadding", "=?utf-7?Q?+AOl-?=", Set(MBOX_CS_DEFAULT) + Ch({0xe9, 0xfffd})},
    {"Utf7PlusBeforeBlank", "=?utf-7?Q?a+_b?=", Set(MBOX_CS_DEFAULT) + Ch({'a', 0xfffd, ' ', 'b'})},
    {"Utf7PlusAtTheEnd", "=?utf-7?Q?a+?=", Set(MBOX_CS_DEFAULT) + Text("a")},
    {"Utf7EightBitByte", "=?utf-7?Q?a=E9b?=", Set(MBOX_CS_DEFAULT) + Ch({'a', 0xfffd, 'b'})},
    {"Utf7TextAfterTheWordIsPlain", "=?utf-7?Q?+AOk-?= +0000", Set(MBOX_CS_DEFAULT) + Ch({0xe9}) + Text(" +0000")},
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
    // Blanks between two encoded words are not shown (RFC 2047 6.2), a fold
    // between them arriving here as one space; blanks next to text stay.
    {"WordsSeparatedBySpace", "=?iso-8859-1?Q?a?= =?iso-8859-2?Q?b?=",
     Set(MBOX_CS_ISO8859_1) + Text("a") + Set(MBOX_CS_ISO8859_2) + Text("b")},
    {"WordsSeparatedByBlanks", "=?utf-8?q?Gr=C3=BC?= \t  =?utf-8?q?=C3=9Fe?=",
     Set(MBOX_CS_DEFAULT) + Ch({'G', 'r', 0xfc}) + Set(MBOX_CS_DEFAULT) + Ch({0xdf, 'e'})},
    {"JapaneseSplitInTwoWords", "=?UTF-8?B?5Lya?= =?UTF-8?B?6K2w?=",
     Set(MBOX_CS_DEFAULT) + Ch({0x4f1a}) + Set(MBOX_CS_DEFAULT) + Ch({0x8b70})},
    {"ThreeWordsInARow", "=?utf-8?q?a?= =?utf-8?q?b?=  =?utf-8?q?c?=",
     Set(MBOX_CS_DEFAULT) + Text("a") + Set(MBOX_CS_DEFAULT) + Text("b") + Set(MBOX_CS_DEFAULT) + Text("c")},
    {"SpaceInsideTheWordStays", "=?utf-8?q?a_?= =?utf-8?q?_b?=",
     Set(MBOX_CS_DEFAULT) + Text("a ") + Set(MBOX_CS_DEFAULT) + Text(" b")},
    {"BlanksBeforeTextStay", "=?iso-8859-1?Q?a?=  b =?iso-8859-1?Q?c?=",
     Set(MBOX_CS_ISO8859_1) + Text("a") + Text("  b ") + Set(MBOX_CS_ISO8859_1) + Text("c")},
    {"BlanksBeforeABrokenWordStay", "=?iso-8859-1?Q?a?= =?x =?iso-8859-1?Q?c?=",
     Set(MBOX_CS_ISO8859_1) + Text("a") + Text(" =?x ") + Set(MBOX_CS_ISO8859_1) + Text("c")},
    {"BlanksAfterAZeroEndedWordStay", Bytes("=?iso-8859-1?Q?a\0x =?iso-8859-1?Q?c?="),
     Set(MBOX_CS_ISO8859_1) + Text("a") + Text(" ") + Set(MBOX_CS_ISO8859_1) + Text("c")},
    {"TrailingBlanksAfterTheLastWordStay", "=?iso-8859-1?Q?a?=  ", Set(MBOX_CS_ISO8859_1) + Text("a  ")},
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

    // Sets the host has no number for: Unicode from the set's table, under
    // the default set, one character per byte.
    {"Iso8859_15Euro", "=?ISO-8859-15?Q?=A4?=", Set(MBOX_CS_DEFAULT) + Ch({0x20ac})},
    {"Iso8859_15AsciiAndLatin", "=?iso-8859-15?Q?=BDuf_=E9?=", Set(MBOX_CS_DEFAULT) + Ch({0x153, 'u', 'f', ' ', 0xe9})},
    {"Iso8859_1StaysLatin1", "=?iso-8859-1?Q?=A4?=", Set(MBOX_CS_ISO8859_1) + Ch({0xa4})},
    {"Koi8U", "=?koi8-u?B?8NLJ16bU?=", Set(MBOX_CS_DEFAULT) + Ch({0x41f, 0x440, 0x438, 0x432, 0x456, 0x442})},
    {"Iso8859_16", "=?iso-8859-16?Q?=AA=BA?=", Set(MBOX_CS_DEFAULT) + Ch({0x218, 0x219})},
    {"Windows1258", "=?windows-1258?Q?=80=D5=EC?=", Set(MBOX_CS_DEFAULT) + Ch({0x20ac, 0x1a0, 0x301})},
    {"Tis620", "=?tis-620?Q?=A1=E0?=", Set(MBOX_CS_DEFAULT) + Ch({0xe01, 0xe40})},
    {"Tis620UndefinedByte", "=?tis-620?Q?=A0=FF?=", Set(MBOX_CS_DEFAULT) + Ch({0xfffd, 0xfffd})},
    {"Windows874", "=?windows-874?Q?=80=A0=A1?=", Set(MBOX_CS_DEFAULT) + Ch({0x20ac, 0xa0, 0xe01})},
    {"TableEmptyText", "=?koi8-u?Q?\?=x", Set(MBOX_CS_DEFAULT) + Text("x")},

    // EUC-JP: Shift_JIS codes under the Shift_JIS set.
    {"EucJp", "=?EUC-JP?B?xvzL3LjspM6378y+?=",
     Set(MBOX_CS_CP932) + Ch({0x93fa, 0x967b, 0x8cea, 0x82cc, 0x8c8f, 0x96bc})},
    {"EucJpHalfWidthKatakana", "=?euc-jp?Q?=8E=B1a=8E=DF?=", Set(MBOX_CS_CP932) + Ch({0xb1, 'a', 0xdf})},
    {"EucJpJisX0212IsReplaced", "=?euc-jp?Q?=8F=B0=A1=A4=A2?=",
     Set(MBOX_CS_CP932) + Set(MBOX_CS_DEFAULT) + Ch({0xfffd}) + Set(MBOX_CS_CP932) + Ch({0x82a0})},
    {"EucJpLeadAtTheEnd", "=?euc-jp?Q?a=A4?=", Set(MBOX_CS_CP932) + Text("a") + Set(MBOX_CS_DEFAULT) + Ch({0xfffd})},
    {"EucJpBrokenPairDecodesTheNextAfresh", "=?euc-jp?Q?=A4b=8Ex?=",
     Set(MBOX_CS_CP932) + Set(MBOX_CS_DEFAULT) + Ch({0xfffd}) + Set(MBOX_CS_CP932) + Text("b") +
         Set(MBOX_CS_DEFAULT) + Ch({0xfffd}) + Set(MBOX_CS_CP932) + Text("x")},
    {"EucJpStrayBytes", "=?euc-jp?Q?=80=A0=FF?=", Set(MBOX_CS_CP932) + Set(MBOX_CS_DEFAULT) + Ch({0xfffd, 0xfffd, 0xfffd})},
    {"EucJpEmptyText", "=?euc-jp?Q?\?=", Set(MBOX_CS_CP932)},

    // GB18030: GBK's pairs, a four-byte sequence U+FFFD.
    {"Gb18030", "=?gb18030?B?xOO6w8rAvec=?=", Set(MBOX_CS_CP936) + Ch({0xc4e3, 0xbac3, 0xcac0, 0xbde7})},
    {"Gb18030FourBytes", "=?GB18030?Q?=81@=949=FC6=C4=E3?=",
     Set(MBOX_CS_CP936) + Ch({0x8140}) + Set(MBOX_CS_DEFAULT) + Ch({0xfffd}) + Set(MBOX_CS_CP936) + Ch({0xc4e3})},
    {"Gb18030FourBytesCutIsAPair", "=?gb18030?Q?=949=FC?=", Set(MBOX_CS_CP936) + Ch({0x9439, 0xfc00})},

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

// The last argument names each test after its row instead of its index, as in
// Fields/HeaderFields.EmitExactly/Utf8B, so a filter on one row keeps working when rows are
// inserted above it.
INSTANTIATE_TEST_SUITE_P(Fields, HeaderFields, ::testing::ValuesIn(kFields),
                         [](const ::testing::TestParamInfo<FieldCase> &info) { return std::string(info.param.name); });

// Uses FieldAt() because Field() can't make these inputs: ExactBlock holds a real pointer even for
// empty text.
TEST(HeaderText, NullOrEmptyFieldEmitsNothing) {
    DecodeHost host;
    const uint8_t byte = 'a';
    // The length is deliberately not zero, so the result can't come from the length check alone: a
    // null pointer must stop the scan before any byte is read.
    EXPECT_EQ(host.FieldAt(nullptr, 5), "");
    // The reverse case, a readable byte with length 0, which must not be emitted.
    EXPECT_EQ(host.FieldAt(&byte, 0), "");
}

// Ties the number of heap requests to the number of encoded words and checks that the blocks are
// given back by the time the field ends.
TEST(HeaderText, OneHeapBlockPerEncodedWordAndNoneForText) {
    DecodeHost host;
    // The host is already built here, so requests made while creating the instance don't enter the
    // counts below.
    testheap::Reset();
    // A baseline rather than zero, since the instance may hold blocks of its own for as long as
    // the host lives.
    long live = testheap::LiveBlocks();
    host.Field("Plain subject with = and ? and =? broken");
    // A broken =? must not cost a block either. The count of 0 also relies on the test's own
    // strings and ExactBlock, which use new, not being counted.
    EXPECT_EQ(testheap::Requests(), 0);
    host.Field("=?utf-8?Q?a?= b =?big5?B?pEA=?= =?iso-8859-1?Q?\?=");
    // Counted on from 0: one for the UTF-8 word, one for the Big5 word and one for the last word,
    // whose text is empty but still takes a block. The plain b between them adds none.
    EXPECT_EQ(testheap::Requests(), 3);
    EXPECT_EQ(testheap::LiveBlocks(), live);
}

// Refuses each decoding block in turn and checks what was emitted before the refusal, that nothing
// leaks and that the host hears of no error.
TEST(HeaderText, RefusedDecodingBlockEndsTheFieldSilently) {
    DecodeHost host;
    // Plain text stands before, between and after the two words, so the trace shows exactly where
    // the scan stopped.
    const std::string field = "a=?iso-8859-1?Q?b?=c=?iso-8859-2?Q?d?=e";
    const std::string whole = Text("a") + Set(MBOX_CS_ISO8859_1) + Text("b") + Text("c") +
                              Set(MBOX_CS_ISO8859_2) + Text("d") + Text("e");
    // Indexed by refused - 1. Refusing the first block leaves only a: the word's routine 90 call
    // is missing too, so the set is selected only once the block exists. Refusing the second keeps
    // everything through c. The field makes just two requests, so a third refusal is never met and
    // the whole trace comes out.
    const std::string upTo[] = {Text("a"), Text("a") + Set(MBOX_CS_ISO8859_1) + Text("b") + Text("c"), whole};
    for (long refused = 1; refused <= 3; ++refused) {
        // Restarts the count for each round; otherwise the requests of earlier rounds would shift
        // which one is refused.
        testheap::Reset();
        long live = testheap::LiveBlocks();
        // Planned after the baseline is taken and right before the scan, so that the refusal falls
        // on a decoding block.
        testheap::RefuseRequest(refused);
        EXPECT_EQ(host.Field(field), upTo[refused - 1]) << "refused request " << refused;
        // Holds for the second round as well, where the first word's block was obtained before the
        // refusal and has to be released.
        EXPECT_EQ(testheap::LiveBlocks(), live);
        EXPECT_TRUE(host.out.faults.empty());
        EXPECT_EQ(host.out.Count(MBOX_RTN_ERROR), 0) << "nothing is reported";
    }
    // The third round's refusal was never met, so it is withdrawn here rather than left waiting
    // for a later request.
    testheap::RefuseRequest(0);
}

// ---- the decoders in place --------------------------------------------------

struct DecodeCase {
    // Only the encoded text between the third question mark and the closing ?=, without label or
    // letter.
    std::string text;
    std::string decoded;  // up to and including the terminating zero
};

// The text in a block of text length + 1 bytes, as the field scan makes it.
std::string DecodeInBlock(uint8_t *(*decode)(uint8_t *, uint32_t), const std::string &text) {
    // The extra byte is room for the terminating zero. Text that doesn't shrink needs it: a_b
    // decodes to three bytes, so the zero lands at index 3, the last byte of a four-byte block.
    ExactBlock block(text + std::string(1, '\0'));
    // The decoder is told the text's length without the extra byte, and so must write its zero at
    // index n at the furthest.
    uint32_t n = block.size() - 1;
    uint8_t *result = decode(block.data(), n);
    EXPECT_EQ(result, block.data());
    // Built with an explicit length because decoded bytes may be zero. It returns the entire
    // block, so whatever lies behind the terminator comes along.
    return std::string(reinterpret_cast<const char *>(block.data()), n + 1);
}

TEST(DecodeBase64, InPlaceWithTerminatingZero) {
    // In QQ==QUJD the first group yields A and ends at its padding, and the next starts five
    // characters after it began, at UJD. With U = 20, J = 9 and D = 3 that gives 20 * 4 + 0 = 0x50
    // and 9 * 16 + 0 = 0x90. A lone Q has only six bits and yields no byte. AAAA yields three real
    // zeros before the terminator, so a zero doesn't stop the decoder. Characters outside the
    // alphabet count as 63, the same as a slash.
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
        // Compares only up to the terminator, since bytes after it are unspecified: QUI fills a
        // four-byte block, but only A, B and the zero are checked.
        EXPECT_EQ(after.substr(0, c.decoded.size()), c.decoded) << "'" << c.text << "'";
    }
}

TEST(DecodeQEncoding, InPlaceWithTerminatingZero) {
    // A digit missing at the end counts as 0, so x=4 gives 0x40, and x= gives a zero byte followed
    // by the terminator, filling all three bytes of its block. A bad digit also counts as 0: =G1
    // gives 0x01, and =?= takes both following characters as digits. A decoded zero stays in the
    // middle of a=00b here; in the field rows it is the emitting step that ends at it.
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
        // The message shows the encoded text, as the loop goes on after a mismatch and several
        // cases may fail in one run.
        EXPECT_EQ(after.substr(0, c.decoded.size()), c.decoded) << "'" << c.text << "'";
    }
}

}  // namespace
