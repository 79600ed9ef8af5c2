// Header text to characters.  A header value (subject, sender, date) may
// hold RFC 2047 encoded words, "=?" label "?" B|Q "?" text "?=".  Bytes
// outside encoded words go to output routine 1 one by one, unchanged; each
// encoded word is copied into its own heap block, decoded there in place
// and emitted by its character set: routine 90 with the set (the default
// set before UTF-8 and UTF-7 characters and before the sets decoded here
// from tables, nothing before ISO-2022-JP), then the characters through
// routine 1 (ISO-2022-JP through routine 129).  UTF-7 is decoded here like
// UTF-8, so the host never holds it as its set.  EUC-JP goes out as
// Shift_JIS codes, GB18030 as GBK; what neither set can carry is U+FFFD
// under the default set.  Characters beyond U+FFFF are surrogate pairs.
//
// Easy to get wrong:
//  - The field is not zero-terminated and may end anywhere: inside the
//    label, after "=?", between "?" and "=" of the closing "?=".  Nothing
//    outside [text, text + length) is ever read; the resume point, two bytes
//    after whatever ended the text, may lie past the end and then ends the
//    scan.
//  - B text: a byte outside the base64 alphabet counts as 63, bytes of 0x80
//    and above included (the table has only 128 entries).  A group cut
//    short by "=" or the end skips five bytes, not four.
//  - Q text: hex digits at or past the end of the text count as 0.
//  - A zero byte ends the encoded text like "?=" does: scanning resumes two
//    bytes after it.  A decoded zero ('=00') ends the decoded text.
//  - UTF-8: a sequence ends at the first byte that does not continue it;
//    that byte is decoded afresh, never swallowed as a continuation.
//  - The selected set is never restored: text after a word shows in it.
//  - Blanks between two encoded words vanish only when the first was
//    closed by "?=" and the second really is one; "=?x" after blanks is
//    text, and its blanks stay.
//  - Encoded text is limited to 16-bit counts: a word whose text would be
//    65535 bytes or longer is no encoded word; its bytes stay ordinary
//    text.  Scanning for the end of such texts is shared between the "=?"
//    that follow, so fields full of them still take linear time.
#include "decode/encoded_word.h"

#include <cstddef>
#include <cstring>

#include "decode/charset.h"
#include "decode/iso2022jp.h"
#include "core/binding.h"
#include "core/copy_bytes.h"
#include "core/inlining.h"
#include "input/line_end_search.h"
#include "mboxfilter/hostutil.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kLongestLabel = 31;
constexpr uint32_t kLongestEncodedText = 0xFFFE;  // 65534: the largest that 16-bit counts carry
constexpr uint32_t kReplacementCharacter = 0xFFFD;

// ---- base64 and Q ------------------------------------------------------------

constexpr uint8_t kNoBase64 = 0xFF;

struct Base64Table {
    uint8_t value[128];
};

constexpr Base64Table BuildBase64Table() {
    Base64Table t{};
    for (uint8_t &v : t.value) v = kNoBase64;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t.value[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
    return t;
}

constexpr Base64Table kBase64 = BuildBase64Table();
static_assert(kBase64.value[0x41] == 0 && kBase64.value[0x2F] == 63 && kBase64.value[0x3D] == kNoBase64,
              "base64 alphabet of RFC 2045: 'A' 0, '/' 63, '=' none");

// Only the low six bits of an entry count, so every byte outside the
// alphabet is 63; bytes of 0x80 and above have no entry and are 63 too.
inline unsigned Base64Value(uint8_t b) { return b < 0x80 ? (kBase64.value[b] & 0x3Fu) : 0x3Fu; }

// Every byte's value for whole groups: as Base64Value, with kGroupStop for
// the two bytes that cut a group short ("=" and the zero byte).
constexpr uint8_t kGroupStop = 0x80;

struct Base64GroupTable {
    uint8_t value[256];
};

constexpr Base64GroupTable BuildBase64GroupTable() {
    Base64GroupTable t{};
    for (int b = 0; b < 256; ++b) t.value[b] = b < 0x80 ? static_cast<uint8_t>(kBase64.value[b] & 0x3F) : 0x3F;
    t.value['='] = kGroupStop;
    t.value[0] = kGroupStop;
    return t;
}

constexpr Base64GroupTable kBase64Group = BuildBase64GroupTable();

// A hex digit's value in either case, 0 for any other byte.
struct HexTable {
    uint8_t value[256];
};

constexpr HexTable BuildHexTable() {
    HexTable t{};
    for (int b = '0'; b <= '9'; ++b) t.value[b] = static_cast<uint8_t>(b - '0');
    for (int b = 'a'; b <= 'f'; ++b) t.value[b] = static_cast<uint8_t>(b - 'a' + 10);
    for (int b = 'A'; b <= 'F'; ++b) t.value[b] = static_cast<uint8_t>(b - 'A' + 10);
    return t;
}

constexpr HexTable kHex = BuildHexTable();

inline unsigned HexValue(uint8_t b) { return kHex.value[b]; }

// ---- UTF-8 -------------------------------------------------------------------

struct Utf8Lengths {
    uint8_t length[256];
};

// Sequence length by lead byte; 0 for bytes that begin no sequence
// (continuation bytes 0x80-0xBF, 0xFE, 0xFF).  ASCII is handled apart.
constexpr Utf8Lengths BuildUtf8Lengths() {
    Utf8Lengths t{};
    for (int b = 0xC0; b <= 0xDF; ++b) t.length[b] = 2;
    for (int b = 0xE0; b <= 0xEF; ++b) t.length[b] = 3;
    for (int b = 0xF0; b <= 0xF7; ++b) t.length[b] = 4;
    for (int b = 0xF8; b <= 0xFB; ++b) t.length[b] = 5;
    for (int b = 0xFC; b <= 0xFD; ++b) t.length[b] = 6;
    return t;
}

constexpr Utf8Lengths kUtf8Lengths = BuildUtf8Lengths();

// The lead byte's bits after its leading ones and their closing zero.
constexpr uint8_t kUtf8ValueMask[7] = {0, 0, 0x1F, 0x0F, 0x07, 0x03, 0x01};

// Code points beyond 16 bits travel as their UTF-16 surrogate pair, two
// calls of routine 1, for the host to join.  Only a four-byte sequence for
// U+10000 to U+10FFFF is such a character; five- and six-byte forms, and
// four-byte values that are overlong or beyond U+10FFFF, are one U+FFFD.
// An ill-formed sequence (a lead byte whose sequence is broken by a byte
// that is no continuation byte, or cut by the end of the text) is one
// U+FFFD for the bytes read so far, and decoding resumes at the byte that
// broke it: a Latin-1 byte labelled UTF-8 costs that byte only, never the
// text after it.  Overlong forms and surrogates of two and three bytes are
// emitted as computed.
void EmitUtf8Text(const MBOXProc *proc, const uint8_t *bytes, uint32_t length) {
    uint32_t i = 0;
    while (i < length) {
        uint8_t b = bytes[i++];
        if (b < 0x80) {
            EmitChar(proc, b);
            continue;
        }
        unsigned sequence = kUtf8Lengths.length[b];
        if (sequence == 0) continue;  // stray continuation byte, 0xFE or 0xFF
        uint32_t v = b & kUtf8ValueMask[sequence];
        unsigned k = 1;
        for (; k < sequence && i < length && (bytes[i] & 0xC0u) == 0x80u; ++k) v = (v << 6) | (bytes[i++] & 0x3Fu);
        if (k != sequence || sequence > 4) {
            EmitChar(proc, kReplacementCharacter);
        } else if (sequence <= 3) {
            EmitChar(proc, v);
        } else if (v >= 0x10000 && v <= 0x10FFFF) {
            v -= 0x10000;
            EmitChar(proc, 0xD800u | (v >> 10));
            EmitChar(proc, 0xDC00u | (v & 0x3FFu));
        } else {
            EmitChar(proc, kReplacementCharacter);
        }
    }
}

// UTF-7 (RFC 2152), as UTF-8 text arrives: the default set, one 16-bit
// unit per character.  Direct characters are themselves; "+" opens
// modified base64 (no "=" padding) of UTF-16 units, which any byte outside
// the base64 alphabet closes, a closing "-" being absorbed; "+-" is "+".
// The units go out as they come, so a pair stays a pair.  What is not
// UTF-7 is one U+FFFD: a byte of 0x80 or above, a "+" before a byte that
// neither begins base64 nor is "-" (that byte itself is kept), and bits
// left at the close that make no whole unit and are not zero padding.
void EmitUtf7Text(const MBOXProc *proc, const uint8_t *bytes, uint32_t length) {
    uint32_t i = 0;
    while (i < length) {
        uint8_t b = bytes[i++];
        if (b != '+') {
            EmitChar(proc, b < 0x80 ? b : kReplacementCharacter);
            continue;
        }
        if (i == length) break;  // a "+" that ends the text shifts into nothing
        if (bytes[i] == '-') {
            EmitChar(proc, '+');
            ++i;
            continue;
        }
        uint32_t bits = 0;
        unsigned count = 0;  // bits waiting in the low end of bits
        bool any = false;
        while (i < length && bytes[i] < 0x80 && kBase64.value[bytes[i]] != kNoBase64) {
            bits = (bits << 6) | kBase64.value[bytes[i++]];
            count += 6;
            any = true;
            if (count >= 16) {
                count -= 16;
                EmitChar(proc, (bits >> count) & 0xFFFFu);
                bits &= (1u << count) - 1u;
            }
        }
        if (!any || count >= 6 || bits != 0) EmitChar(proc, kReplacementCharacter);
        if (i < length && bytes[i] == '-') ++i;
    }
}

// A single-byte set the host has no number for: code points from its
// table, under the default set, as UTF-8 text arrives.
void EmitTableText(const MBOXProc *proc, const uint16_t *upperHalf, const uint8_t *bytes, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t b = bytes[i];
        EmitChar(proc, b < 0x80 ? b : upperHalf[b - 0x80]);
    }
}

// Characters of a word's set, and U+FFFD for what that set cannot carry:
// the replacement goes out under the default set (where values are code
// points), and the word's set is selected again before its next character.
class SetWithReplacement {
public:
    SetWithReplacement(const MBOXProc *proc, uint32_t charSet) : proc_(proc), charSet_(charSet) {
        SelectCharSet(proc_, charSet_);
    }
    void Char(uint32_t value) {
        if (away_) {
            SelectCharSet(proc_, charSet_);
            away_ = false;
        }
        EmitChar(proc_, value);
    }
    void Replacement() {
        if (!away_) {
            SelectCharSet(proc_, MBOX_CS_DEFAULT);
            away_ = true;
        }
        EmitChar(proc_, kReplacementCharacter);
    }

private:
    const MBOXProc *proc_;
    uint32_t charSet_;
    bool away_ = false;
};

inline bool InRange(uint8_t b, uint8_t low, uint8_t high) { return b >= low && b <= high; }

// EUC-JP as Shift_JIS: a JIS X 0208 pair (two bytes 0xA1 to 0xFE) becomes
// its Shift_JIS code as in ISO-2022-JP, half-width katakana after 0x8E is
// the single Shift_JIS byte it already is.  JIS X 0212 (after 0x8F) has no
// Shift_JIS code; it and every byte that begins no character are U+FFFD,
// and a byte that breaks a pair is decoded afresh.
void EmitEucJpText(const MBOXProc *proc, const uint8_t *bytes, uint32_t length) {
    SetWithReplacement out(proc, MBOX_CS_CP932);
    uint32_t i = 0;
    while (i < length) {
        uint8_t b = bytes[i];
        bool second = length - i > 1 && InRange(bytes[i + 1], 0xA1, 0xFE);
        if (b < 0x80) {
            out.Char(b);
            i += 1;
        } else if (b == 0x8E && second && bytes[i + 1] <= 0xDF) {
            out.Char(bytes[i + 1]);
            i += 2;
        } else if (b == 0x8F && second && length - i > 2 && InRange(bytes[i + 2], 0xA1, 0xFE)) {
            out.Replacement();
            i += 3;
        } else if (InRange(b, 0xA1, 0xFE) && second) {
            out.Char(JisToShiftJis(static_cast<uint8_t>(b & 0x7F), static_cast<uint8_t>(bytes[i + 1] & 0x7F)));
            i += 2;
        } else {
            out.Replacement();
            i += 1;
        }
    }
}

// Bytes of a code page: in a double-byte set a lead byte joins with the
// next byte (or with the terminating zero when it comes last).
void EmitCodePageText(const MBOXProc *proc, uint32_t charSet, const uint8_t *bytes, uint32_t length) {
    bool doubleByte = !IsSingleByteSet(charSet);
    uint32_t i = 0;
    while (i < length) {
        uint32_t b = bytes[i++];
        if (doubleByte && UTIsLeadByte(charSet, b) != 0) {
            uint32_t trail = i < length ? bytes[i] : 0;
            ++i;
            EmitChar(proc, (b << 8) | trail);
        } else {
            EmitChar(proc, b);
        }
    }
}

// GB18030: its two-byte part is GBK's, joined as any double-byte set; a
// four-byte sequence (lead, digit, lead, digit) names a character outside
// GBK and is U+FFFD.
void EmitGb18030Text(const MBOXProc *proc, const uint8_t *bytes, uint32_t length) {
    SetWithReplacement out(proc, MBOX_CS_CP936);
    uint32_t i = 0;
    while (i < length) {
        uint32_t b = bytes[i++];
        if (InRange(static_cast<uint8_t>(b), 0x81, 0xFE) && length - i >= 3 && InRange(bytes[i], 0x30, 0x39) &&
            InRange(bytes[i + 1], 0x81, 0xFE) && InRange(bytes[i + 2], 0x30, 0x39)) {
            out.Replacement();
            i += 3;
        } else if (UTIsLeadByte(MBOX_CS_CP936, b) != 0) {
            uint32_t trail = i < length ? bytes[i] : 0;
            ++i;
            out.Char((b << 8) | trail);
        } else {
            out.Char(b);
        }
    }
}

void EmitDecodedText(const MBOXProc *proc, const CharSetChoice &choice, const uint8_t *bytes, uint32_t length) {
    switch (choice.form) {
        case TextForm::kUtf8:
            SelectCharSet(proc, MBOX_CS_DEFAULT);
            EmitUtf8Text(proc, bytes, length);
            break;
        case TextForm::kUtf7:
            SelectCharSet(proc, MBOX_CS_DEFAULT);
            EmitUtf7Text(proc, bytes, length);
            break;
        case TextForm::kIso2022Jp:
            OutputIso2022JpText(bytes, length, proc);
            break;
        case TextForm::kUnicodeTable:
            SelectCharSet(proc, MBOX_CS_DEFAULT);
            EmitTableText(proc, choice.upperHalf, bytes, length);
            break;
        case TextForm::kEucJp:
            EmitEucJpText(proc, bytes, length);
            break;
        case TextForm::kGb18030:
            EmitGb18030Text(proc, bytes, length);
            break;
        case TextForm::kBytes:
        default:
            SelectCharSet(proc, choice.charSet);
            EmitCodePageText(proc, choice.charSet, bytes, length);
            break;
    }
}

// ---- the field scan ----------------------------------------------------------

struct FieldScan {
    const uint8_t *text;
    uint32_t end;  // the field's length
    const MBOXProc *proc;
    // Every position below this holds neither a zero byte nor the start of
    // "?=": an encoded text cannot end there.  Only grows.
    uint32_t clearTo;
};

struct EncodedWord {
    char label[kLongestLabel + 1];
    bool base64;
    uint32_t textStart;
    uint32_t textEnd;  // where "?=", the zero byte or the end of the field is
};

inline bool IsBlank(uint8_t b) { return b == ' ' || b == '\t'; }

bool IsEncodingLetter(uint8_t b) { return b == 'B' || b == 'b' || b == 'Q' || b == 'q'; }

// The encoded text runs from start to the first "?=" lying wholly inside
// the field, the first zero byte or the end of the field.  False when it
// would be longer than 16-bit counts allow.
bool FindTextEnd(FieldScan *scan, uint32_t start, uint32_t *textEnd) {
    const uint8_t *text = scan->text;
    bool capped = scan->end - start > kLongestEncodedText;
    uint32_t limit = capped ? start + kLongestEncodedText + 1 : scan->end;
    uint32_t q = start > scan->clearTo ? start : scan->clearTo;
    // From one "?" or zero byte to the next: a "?" without its "=" (the
    // "?" of a label inside the text, or the field's last byte) goes on.
    while (q < limit) {
        q = static_cast<uint32_t>(FindEitherByte(text + q, text + limit, '?', 0) - text);
        if (q == limit || text[q] == 0) break;
        if (scan->end - q > 1 && text[q + 1] == '=') break;
        ++q;
    }
    if (q < limit || !capped) {
        *textEnd = q < limit ? q : scan->end;
        return true;
    }
    scan->clearTo = limit;
    return false;
}

// p is at "=?".  False when the bytes there form no encoded word.
bool ReadEncodedWord(FieldScan *scan, uint32_t p, EncodedWord *word) {
    const uint8_t *text = scan->text;
    // The label runs to the next "?": a zero byte, the field's end or more
    // than kLongestLabel bytes before it make no word.
    const uint32_t labelStart = p + 2;
    const uint32_t labelLimit = scan->end - labelStart > kLongestLabel ? labelStart + kLongestLabel + 1 : scan->end;
    if (labelStart >= labelLimit) return false;
    const uint32_t j = static_cast<uint32_t>(FindEitherByte(text + labelStart, text + labelLimit, '?', 0) - text);
    if (j == labelLimit || text[j] == 0) return false;
    const uint32_t n = j - labelStart;
    CopyBytes(reinterpret_cast<uint8_t *>(word->label), text + labelStart, n);
    word->label[n] = '\0';
    // j is at the "?" after the label; the letter and its "?" must follow.
    if (scan->end - j <= 2) return false;
    if (!IsEncodingLetter(text[j + 1]) || text[j + 2] != '?') return false;
    word->base64 = text[j + 1] == 'B' || text[j + 1] == 'b';
    word->textStart = j + 3;
    return FindTextEnd(scan, word->textStart, &word->textEnd);
}

// False when the decoding block was refused.
bool EmitEncodedWord(const FieldScan &scan, const EncodedWord &word) {
    const CharSetChoice choice = ChooseCharSet(word.label);
    uint32_t n = word.textEnd - word.textStart;
    auto *block = static_cast<uint8_t *>(PlatformAlloc(static_cast<size_t>(n) + 1));
    if (block == nullptr) return false;
    CopyBytes(block, scan.text + word.textStart, n);
    block[n] = 0;
    if (word.base64)
        DecodeBase64(block, n);
    else
        DecodeQEncoding(block, n);
    // The decoded text ends at the first zero byte ('=00' ends it early).
    const uint32_t m = static_cast<uint32_t>(FindByte(block, block + n, 0) - block);
    EmitDecodedText(scan.proc, choice, block, m);
    PlatformFree(block);
    return true;
}

}  // namespace

uint8_t *DecodeBase64(uint8_t *block, uint32_t length) {
    uint32_t r = 0, w = 0;
    // Whole groups of four without "=" or a zero byte, most of a word's
    // text: three bytes each, without the byte-by-byte tests below.
    while (length - r >= 4) {
        const unsigned c0 = kBase64Group.value[block[r]], c1 = kBase64Group.value[block[r + 1]];
        const unsigned c2 = kBase64Group.value[block[r + 2]], c3 = kBase64Group.value[block[r + 3]];
        if (((c0 | c1 | c2 | c3) & kGroupStop) != 0) break;
        block[w] = static_cast<uint8_t>((c0 << 2) | (c1 >> 4));
        block[w + 1] = static_cast<uint8_t>(((c1 & 0x0F) << 4) | (c2 >> 2));
        block[w + 2] = static_cast<uint8_t>(((c2 & 0x03) << 6) | c3);
        w += 3;
        r += 4;
    }
    while (r < length) {
        unsigned c[4] = {0, 0, 0, 0};
        unsigned k = 0;
        bool cut = false;
        while (k < 4) {
            uint8_t b = length - r > k ? block[r + k] : 0;  // as the block's terminating zero
            if (b == '=' || b == 0) {
                cut = true;
                break;
            }
            c[k++] = Base64Value(b);
        }
        // The whole group is read before anything is written: w <= r always.
        if (k >= 2) block[w++] = static_cast<uint8_t>((c[0] << 2) | (c[1] >> 4));
        if (k >= 3) block[w++] = static_cast<uint8_t>(((c[1] & 0x0F) << 4) | (c[2] >> 2));
        if (k == 4) block[w++] = static_cast<uint8_t>(((c[2] & 0x03) << 6) | c[3]);
        uint32_t step = cut ? 5 : 4;
        r = length - r > step ? r + step : length;
    }
    block[w] = 0;
    return block;
}

uint8_t *DecodeQEncoding(uint8_t *block, uint32_t length) {
    uint32_t r = 0, w = 0;
    while (r < length) {
        uint8_t b = block[r];
        if (b == '=') {
            unsigned high = r + 1 < length ? HexValue(block[r + 1]) : 0;
            unsigned low = r + 2 < length ? HexValue(block[r + 2]) : 0;
            block[w++] = static_cast<uint8_t>((high << 4) | low);
            r = length - r > 3 ? r + 3 : length;
        } else {
            block[w++] = b == '_' ? 0x20 : b;
            ++r;
        }
    }
    block[w] = 0;
    return block;
}

namespace {
// A field that holds an "=": its encoded words are looked for.
MBOX_NOINLINE void OutputTextWithWords(const uint8_t *text, const MBOXProc *proc, uint32_t length);
}  // namespace

void OutputHeaderText(const uint8_t *text, const MBOXProc *proc, uint32_t length) {
    if (text == nullptr || length == 0) return;
    // Most fields (a date, a plain subject or sender) hold no "=" and so no
    // encoded word: every byte as it stands, without the decoder's frame.
    const uint8_t *end = text + length;
    if (FindByte(text, end, '=') == end) {
        for (const uint8_t *p = text; p != end; ++p) EmitChar(proc, *p);
        return;
    }
    OutputTextWithWords(text, proc, length);
}

namespace {

void OutputTextWithWords(const uint8_t *text, const MBOXProc *proc, uint32_t length) {
    FieldScan scan{text, length, proc, 0};
    EncodedWord word;
    bool wordRead = false;  // the encoded word at p has been read already
    uint32_t p = 0;
    while (p < length) {
        if (wordRead || (text[p] == '=' && length - p > 1 && text[p + 1] == '?' && ReadEncodedWord(&scan, p, &word))) {
            wordRead = false;
            if (!EmitEncodedWord(scan, word)) return;  // no block: the rest of the field is dropped
            // Two bytes after the text's end, whatever ended it; past the
            // field's end there is nothing more to scan.
            if (length - word.textEnd <= 2) return;
            p = word.textEnd + 2;
            // RFC 2047 6.2: the blanks between a word closed by "?=" and the
            // next encoded word are not shown (a fold between them arrives
            // here as one space).  Blanks next to anything else stay.
            if (text[word.textEnd] == '?') {
                uint32_t q = p;
                while (q < length && IsBlank(text[q])) ++q;
                if (q > p && length - q > 1 && text[q] == '=' && text[q + 1] == '?' && ReadEncodedWord(&scan, q, &word)) {
                    p = q;
                    wordRead = true;
                }
            }
            continue;
        }
        // Ordinary text up to the next "=", which may open a word: one
        // call of routine 1 per byte, as it stands.
        const uint32_t stop = static_cast<uint32_t>(FindByte(text + p + 1, text + length, '=') - text);
        for (; p < stop; ++p) EmitChar(proc, text[p]);
    }
}

}  // namespace
