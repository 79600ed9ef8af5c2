#include "loaded/host_charsets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mboxfilter/mboxfilter.h"
#include "text/text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace host::charset {

namespace {

constexpr unsigned kFirstTrail = 0x40, kLastTrail = 0xFE;  // the trail bytes the pair tables hold
#include "host_charset_codec_tables.inc"
#include "host_charset_tables.inc"

// A double-byte set as host_charset_codec_tables.inc holds it.
struct PairTable {
    const uint16_t *single;  // bytes 0x80 to 0xFF alone
    const uint8_t *lead;     // by byte 0x80 to 0xFF: its row + 1, 0 when it leads no pair
    const uint16_t (*pairs)[kLastTrail - kFirstTrail + 1];  // 0: no character
};

constexpr PairTable kCp932Table = {kCp932Single, kCp932Lead, kCp932Pairs};
constexpr PairTable kCp936Table = {kCp936Single, kCp936Lead, kCp936Pairs};
constexpr PairTable kCp949Table = {kCp949Single, kCp949Lead, kCp949Pairs};
constexpr PairTable kCp950Table = {kCp950Single, kCp950Lead, kCp950Pairs};

enum class Kind {
    DefaultSet,  // code points above 0xFF, bytes as UTF-8 or Windows-1252
    Unicode,     // code points above 0xFF, bytes as UTF-8
    Bytes,       // a byte string of the set, converted as a whole
    JisAscii,    // ISO-2022-JP, after ESC ( B
    JisRoman,    // ISO-2022-JP, after ESC ( J
};

struct CharSetInfo {
    uint32_t id;
    const char *name;
    Kind kind;
    bool doubleByte;
    const char *iconvName;   // nullptr: the C library lacks the set
    unsigned codePage;       // 0: Windows lacks the set
    // Upper half of a single-byte set, or the tables of a double-byte one,
    // which both platforms convert by; both nullptr: the platform's
    // converter (UTF-7, ISO-2022-JP).
    const uint16_t *table;
    const PairTable *pairs;
};

constexpr CharSetInfo kCharSets[] = {
    {MBOX_CS_DEFAULT, "default", Kind::DefaultSet, false, nullptr, 0, nullptr, nullptr},
    {MBOX_CS_UTF8, "UTF-8", Kind::Unicode, false, nullptr, 0, nullptr, nullptr},
    {MBOX_CS_UTF7, "UTF-7", Kind::Bytes, false, "UTF-7", 65000, nullptr, nullptr},
    {MBOX_CS_ISO2022JP, "ISO-2022-JP", Kind::Bytes, false, "ISO-2022-JP", 50220, nullptr, nullptr},
    {MBOX_CS_CP1250, "windows-1250", Kind::Bytes, false, "CP1250", 1250, kCp1250, nullptr},
    {MBOX_CS_CP1251, "windows-1251", Kind::Bytes, false, "CP1251", 1251, kCp1251, nullptr},
    {MBOX_CS_CP1252, "windows-1252", Kind::Bytes, false, "CP1252", 1252, kCp1252, nullptr},
    {MBOX_CS_CP1253, "windows-1253", Kind::Bytes, false, "CP1253", 1253, kCp1253, nullptr},
    {MBOX_CS_CP1254, "windows-1254", Kind::Bytes, false, "CP1254", 1254, kCp1254, nullptr},
    {MBOX_CS_CP1255, "windows-1255", Kind::Bytes, false, "CP1255", 1255, kCp1255, nullptr},
    {MBOX_CS_CP1256, "windows-1256", Kind::Bytes, false, "CP1256", 1256, kCp1256, nullptr},
    {MBOX_CS_CP1257, "windows-1257", Kind::Bytes, false, "CP1257", 1257, kCp1257, nullptr},
    {MBOX_CS_MAC_ROMAN, "macintosh", Kind::Bytes, false, nullptr, 10000, kMacRoman, nullptr},
    {MBOX_CS_MAC_CROATIAN, "x-mac-croatian", Kind::Bytes, false, nullptr, 10082, kMacCroatian, nullptr},
    {MBOX_CS_MAC_ROMANIAN, "x-mac-romanian", Kind::Bytes, false, nullptr, 10010, kMacRomanian, nullptr},
    {MBOX_CS_MAC_TURKISH, "x-mac-turkish", Kind::Bytes, false, nullptr, 10081, kMacTurkish, nullptr},
    {MBOX_CS_MAC_ICELANDIC, "x-mac-icelandic", Kind::Bytes, false, nullptr, 10079, kMacIcelandic, nullptr},
    {MBOX_CS_MAC_CYRILLIC, "x-mac-cyrillic", Kind::Bytes, false, nullptr, 10007, kMacCyrillic, nullptr},
    {MBOX_CS_MAC_GREEK, "x-mac-greek", Kind::Bytes, false, nullptr, 10006, kMacGreek, nullptr},
    {MBOX_CS_MAC_HEBREW, "x-mac-hebrew", Kind::Bytes, false, nullptr, 10005, kMacHebrew, nullptr},
    {MBOX_CS_MAC_ARABIC, "x-mac-arabic", Kind::Bytes, false, nullptr, 10004, kMacArabic, nullptr},
    {MBOX_CS_ISO8859_1, "ISO-8859-1", Kind::Bytes, false, "ISO-8859-1", 28591, kIso8859_1, nullptr},
    {MBOX_CS_ISO8859_2, "ISO-8859-2", Kind::Bytes, false, "ISO-8859-2", 28592, kIso8859_2, nullptr},
    {MBOX_CS_ISO8859_3, "ISO-8859-3", Kind::Bytes, false, "ISO-8859-3", 28593, kIso8859_3, nullptr},
    {MBOX_CS_ISO8859_4, "ISO-8859-4", Kind::Bytes, false, "ISO-8859-4", 28594, kIso8859_4, nullptr},
    {MBOX_CS_ISO8859_5, "ISO-8859-5", Kind::Bytes, false, "ISO-8859-5", 28595, kIso8859_5, nullptr},
    {MBOX_CS_ISO8859_6, "ISO-8859-6", Kind::Bytes, false, "ISO-8859-6", 28596, kIso8859_6, nullptr},
    {MBOX_CS_ISO8859_7, "ISO-8859-7", Kind::Bytes, false, "ISO-8859-7", 28597, kIso8859_7, nullptr},
    {MBOX_CS_ISO8859_8, "ISO-8859-8", Kind::Bytes, false, "ISO-8859-8", 28598, kIso8859_8, nullptr},
    {MBOX_CS_ISO8859_9, "ISO-8859-9", Kind::Bytes, false, "ISO-8859-9", 28599, kIso8859_9, nullptr},
    {MBOX_CS_KOI8R, "KOI8-R", Kind::Bytes, false, "KOI8-R", 20866, kKoi8R, nullptr},
    {MBOX_CS_CP932, "Shift_JIS", Kind::Bytes, true, "CP932", 932, nullptr, &kCp932Table},
    {MBOX_CS_CP936, "GBK", Kind::Bytes, true, "CP936", 936, nullptr, &kCp936Table},
    {MBOX_CS_CP949, "KS_C_5601", Kind::Bytes, true, "CP949", 949, nullptr, &kCp949Table},
    {MBOX_CS_CP950, "Big5", Kind::Bytes, true, "CP950", 950, nullptr, &kCp950Table},
    {MBOX_CS_CP866, "IBM866", Kind::Bytes, false, "CP866", 866, kCp866, nullptr},
    {MBOX_CS_ROMAN8, "hp-roman8", Kind::Bytes, false, "HP-ROMAN8", 0, kRoman8, nullptr},
    {MBOX_CS_JIS_ASCII, "ISO-2022-JP ASCII", Kind::JisAscii, false, nullptr, 0, nullptr, nullptr},
    {MBOX_CS_JIS_ROMAN, "ISO-2022-JP JIS X 0201 Roman", Kind::JisRoman, false, nullptr, 0, nullptr, nullptr},
};

// Every run of a field asks: the sets by a hash of their ids, in a table
// made once (linear probing; the first of equal ids is met first).
constexpr size_t kSlots = 256;
static_assert(sizeof kCharSets / sizeof kCharSets[0] < kSlots / 2, "room in the table");
size_t SlotOf(uint32_t id) { return (id * 2654435761u) >> 24; }

const CharSetInfo &Find(uint32_t charSet) {
    if (charSet == kCharSets[0].id) return kCharSets[0];  // the default set, most text
    static const std::array<int16_t, kSlots> slots = [] {
        std::array<int16_t, kSlots> t;
        t.fill(-1);
        for (size_t k = 0; k < sizeof kCharSets / sizeof kCharSets[0]; ++k) {
            size_t at = SlotOf(kCharSets[k].id);
            while (t[at] >= 0) at = (at + 1) % kSlots;
            t[at] = static_cast<int16_t>(k);
        }
        return t;
    }();
    for (size_t at = SlotOf(charSet); slots[at] >= 0; at = (at + 1) % kSlots)
        if (kCharSets[slots[at]].id == charSet) return kCharSets[slots[at]];
    return kCharSets[0];  // an unknown set is read like the default set
}

// Windows-1252 at 0x80 to 0x9F (0xA0 to 0xFF equal their code points);
// the five bytes without a character give U+FFFD.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

char32_t Cp1252(uint8_t b) { return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b; }

// Header text never holds C1 controls; a byte that some platform table maps
// to one has no character there.
std::string WithoutC1(const std::string &utf8) {
    if (utf8.find('\xC2') == std::string::npos) return utf8;
    std::string out;
    for (size_t pos = 0; pos < utf8.size();) {
        char32_t cp = text::NextCodePoint(utf8, &pos);
        text::AppendUtf8(&out, cp >= 0x80 && cp < 0xA0 ? text::kReplacement : cp);
    }
    return out;
}

// A byte string of a double-byte set, as the platforms' converters read
// it: a lead byte and a trail byte that form a character are one; a lead
// byte whose pair has no character (or that ends the string) is U+FFFD,
// and the byte after it is read afresh.
// Appended to out: a row's field goes straight into its text.
void AppendPairs(std::string &out, const PairTable &t, const std::string &bytes) {
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        uint8_t b = p[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        unsigned row = t.lead[b - 0x80];
        if (row == 0) {
            text::AppendUtf8(&out, t.single[b - 0x80]);
            ++i;
            continue;
        }
        uint16_t cp = 0;
        if (i + 1 < n && p[i + 1] >= kFirstTrail && p[i + 1] <= kLastTrail) cp = t.pairs[row - 1][p[i + 1] - kFirstTrail];
        if (cp != 0) {
            text::AppendUtf8(&out, cp);
            i += 2;
        } else {
            text::AppendUtf8(&out, text::kReplacement);
            ++i;
        }
    }
}

std::string DecodePairs(const PairTable &t, const std::string &bytes) {
    std::string out;
    AppendPairs(out, t, bytes);
    return out;
}

// A value above 0xFF under a single-byte set is a UTF-16 unit: a pair of
// surrogates is one character, a surrogate without its partner none.
// Gives the number of values taken (1 or 2).
size_t AppendUtf16(std::string *out, const uint16_t *values, size_t count) {
    char32_t cp = values[0];
    if (cp >= 0xD800 && cp <= 0xDBFF && count > 1 && values[1] >= 0xDC00 && values[1] <= 0xDFFF) {
        text::AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (values[1] - 0xDC00u));
        return 2;
    }
    text::AppendUtf8(out, cp);  // a lone surrogate becomes U+FFFD there
    return 1;
}

// Values below 0x80 from i on, appended as the bytes they are (most header
// text is ASCII): checked and narrowed in one pass into a block on the
// stack, which goes to out in one append (no zero fill, no second pass);
// gives the index of the first value at or above 0x80.
size_t AppendAsciiValues(std::string &out, const uint16_t *values, size_t count, size_t i) {
    char block[256];
    while (i < count) {
        const uint16_t *v = values + i;
        const size_t limit = count - i < sizeof block ? count - i : sizeof block;
        size_t n = 0;
#if defined(__SSE2__)
        // Eight values a step: none has a bit above the lowest seven.
        const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
        for (; n + 8 <= limit; n += 8) {
            __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + n));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(eight, high), _mm_setzero_si128())) != 0xFFFF) break;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(block + n), _mm_packus_epi16(eight, eight));
        }
        // The last one to seven values: the eight that end at limit, those
        // before them seen again (a name or date seldom ends on a multiple
        // of eight).
        if (n < limit && limit - n < 8 && limit >= 8) {
            __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + limit - 8));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(eight, high), _mm_setzero_si128())) == 0xFFFF) {
                _mm_storel_epi64(reinterpret_cast<__m128i *>(block + limit - 8), _mm_packus_epi16(eight, eight));
                n = limit;
            }
        }
#endif
        for (; n < limit && v[n] < 0x80; ++n) block[n] = static_cast<char>(v[n]);
        if (n > 0) out.append(block, n);
        i += n;
        if (n < limit) break;  // a value at or above 0x80
    }
    return i;
}

// Values of the default or the UTF-8 set.
void AppendUnicodeValues(std::string &out, const uint16_t *values, size_t count, bool windows1252) {
    size_t i = 0;
    while (i < count) {
        i = AppendAsciiValues(out, values, count, i);
        if (i >= count) break;
        uint16_t v = values[i];
        if (v > 0xFF) {
            // The filter sends a character beyond 16 bits as its surrogate pair.
            i += AppendUtf16(&out, values + i, count - i);
            continue;
        }
        // A run of values up to 0xFF is bytes: UTF-8 where they form it
        // (a sequence is at most four bytes, taken here from the values
        // themselves, with no copy of the run).
        size_t end = i;
        while (end < count && values[end] <= 0xFF) ++end;
        for (size_t k = i; k < end;) {
            if (values[k] < 0x80) {
                k = AppendAsciiValues(out, values, end, k);
                continue;
            }
            uint8_t sequence[4];
            size_t m = end - k < sizeof sequence ? end - k : sizeof sequence;
            for (size_t q = 0; q < m; ++q) sequence[q] = static_cast<uint8_t>(values[k + q]);
            size_t len = text::ValidSequenceLength(sequence, m);
            if (len > 0) {
                out.append(reinterpret_cast<const char *>(sequence), len);
                k += len;
                continue;
            }
            text::AppendUtf8(&out, windows1252 ? Cp1252(sequence[0]) : text::kReplacement);
            ++k;
        }
        i = end;
    }
}

std::string DecodeUnicodeValues(const uint16_t *values, size_t count, bool windows1252) {
    std::string out;
    AppendUnicodeValues(out, values, count, windows1252);
    return out;
}

std::string DecodeJis7(const std::string &bytes, bool roman) {
    std::string out;
    for (unsigned char b : bytes) {
        char32_t cp = b < 0x80 ? b : text::kReplacement;
        if (roman && b == 0x5C) cp = 0x00A5;  // YEN SIGN
        if (roman && b == 0x7E) cp = 0x203E;  // OVERLINE
        text::AppendUtf8(&out, cp);
    }
    return out;
}

// One byte of a single-byte set by its table; a C1 control has no
// character in header text.
void AppendTableByte(std::string *out, const uint16_t *table, uint8_t b) {
    if (b < 0x80) {
        out->push_back(static_cast<char>(b));
        return;
    }
    char32_t cp = table[b - 0x80];
    text::AppendUtf8(out, cp >= 0x80 && cp < 0xA0 ? text::kReplacement : cp);
}

std::string DecodeTable(const uint16_t *table, const std::string &bytes) {
    std::string out;
    for (unsigned char b : bytes) AppendTableByte(&out, table, b);
    return out;
}


bool PlatformConvert(const CharSetInfo &info, const std::string &bytes, std::string *out);

// ISO-2022-JP for a platform without a converter of its own: the escapes
// choose ASCII, JIS X 0201 Roman or JIS X 0208, whose pairs go through
// the Shift_JIS table.
std::string DecodeIso2022Jp(const std::string &bytes) {
    enum { kAscii, kRoman, kKanji } set = kAscii;
    std::string out, sjis;
    auto flushKanji = [&] {
        if (sjis.empty()) return;
        out += DecodePairs(kCp932Table, sjis);
        sjis.clear();
    };
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        if (p[i] == 0x1B && i + 2 < n) {
            bool known = true;
            if (p[i + 1] == '(' && p[i + 2] == 'B')
                set = kAscii;
            else if (p[i + 1] == '(' && p[i + 2] == 'J')
                set = kRoman;
            else if (p[i + 1] == '$' && (p[i + 2] == '@' || p[i + 2] == 'B'))
                set = kKanji;
            else
                known = false;
            if (known) {
                flushKanji();
                i += 3;
                continue;
            }
        }
        if (set == kKanji && p[i] >= 0x21 && p[i] <= 0x7E && i + 1 < n && p[i + 1] >= 0x21 && p[i + 1] <= 0x7E) {
            unsigned j1 = p[i], j2 = p[i + 1];
            unsigned lead = (j1 + 1) / 2 + (j1 <= 0x5E ? 0x70 : 0xB0);
            unsigned trail = (j1 & 1) ? j2 + (j2 <= 0x5F ? 0x1F : 0x20) : j2 + 0x7E;
            sjis.push_back(static_cast<char>(lead));
            sjis.push_back(static_cast<char>(trail));
            i += 2;
            continue;
        }
        flushKanji();
        if (set == kKanji || p[i] == 0x1B)
            text::AppendUtf8(&out, text::kReplacement);
        else
            out += DecodeJis7(std::string(1, static_cast<char>(p[i])), set == kRoman);
        ++i;
    }
    flushKanji();
    return out;
}

#if defined(_WIN32)

std::string Utf16ToUtf8(const wchar_t *w, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = static_cast<uint16_t>(w[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint16_t>(w[i + 1]) - 0xDC00);
            ++i;
        }
        text::AppendUtf8(&out, cp);
    }
    return out;
}

bool ConvertPiece(UINT cp, DWORD flags, const char *p, int n, std::string *out) {
    int wn = MultiByteToWideChar(cp, flags, p, n, nullptr, 0);
    if (wn <= 0) return false;
    std::wstring w(static_cast<size_t>(wn), L'\0');
    MultiByteToWideChar(cp, flags, p, n, &w[0], wn);
    *out += Utf16ToUtf8(w.data(), w.size());
    return true;
}

bool PlatformConvert(const CharSetInfo &info, const std::string &bytes, std::string *out) {
    UINT cp = info.codePage;
    if (cp == 0 || !IsValidCodePage(cp)) return false;
    if (bytes.empty()) return true;
    // These code pages refuse the flag that reports invalid bytes.
    DWORD flags = (cp == 65000 || cp == 50220) ? 0 : MB_ERR_INVALID_CHARS;
    if (ConvertPiece(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out)) return true;
    // Some byte has no character: convert piece by piece.
    for (size_t i = 0; i < bytes.size();) {
        int len = info.doubleByte && i + 1 < bytes.size() && IsDBCSLeadByteEx(cp, static_cast<BYTE>(bytes[i])) ? 2 : 1;
        if (ConvertPiece(cp, flags, bytes.data() + i, len, out)) {
            i += static_cast<size_t>(len);
        } else {
            text::AppendUtf8(out, text::kReplacement);
            ++i;
        }
    }
    return true;
}

#else

// Converters are opened once per set and thread (a converter holds its
// state while it runs, so threads never share one) and kept until the
// thread ends.
class IconvCache {
public:
    ~IconvCache() {
        for (auto &entry : open_)
            if (entry.second != kNone) iconv_close(entry.second);
    }
    iconv_t For(const CharSetInfo &info) {
        auto it = open_.find(info.id);
        if (it == open_.end()) it = open_.emplace(info.id, iconv_open("UTF-8", info.iconvName)).first;
        return it->second;
    }
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

private:
    std::map<uint32_t, iconv_t> open_;
};

bool PlatformConvert(const CharSetInfo &info, const std::string &bytes, std::string *out) {
    if (info.iconvName == nullptr) return false;
    thread_local IconvCache cache;
    iconv_t cd = cache.For(info);
    if (cd == IconvCache::kNone) return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buf[1024];
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char *o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out->append(buf, static_cast<size_t>(o - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // A byte with no character, or a sequence cut short at the end.
            // Some converters (the C library's UHC) report a pair with no
            // character after taking both its bytes: nothing is left to skip.
            text::AppendUtf8(out, text::kReplacement);
            if (inLeft > 0) {
                ++in;
                --inLeft;
            }
        }
    }
    char *o = buf;
    size_t oLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out->append(buf, static_cast<size_t>(o - buf));
    return true;
}

#endif

std::string ConvertBytes(const CharSetInfo &info, const std::string &bytes) {
    switch (info.kind) {
        case Kind::DefaultSet:
        case Kind::Unicode: {
            std::vector<uint16_t> values(bytes.begin(), bytes.end());
            for (auto &v : values) v &= 0xFF;
            return DecodeUnicodeValues(values.data(), values.size(), info.kind == Kind::DefaultSet);
        }
        case Kind::JisAscii: return DecodeJis7(bytes, false);
        case Kind::JisRoman: return DecodeJis7(bytes, true);
        case Kind::Bytes: break;
    }
    if (info.table != nullptr) return DecodeTable(info.table, bytes);
    if (info.pairs != nullptr) return DecodePairs(*info.pairs, bytes);
    std::string out;
    if (PlatformConvert(info, bytes, &out)) return WithoutC1(out);
    if (info.id == MBOX_CS_ISO2022JP) return DecodeIso2022Jp(bytes);
    // A set no converter here knows: ASCII stays, the rest has no character.
    for (unsigned char b : bytes) text::AppendUtf8(&out, b < 0x80 ? b : text::kReplacement);
    return out;
}

}  // namespace

const char *Name(uint32_t charSet) {
    const CharSetInfo &info = Find(charSet);
    return info.id == charSet ? info.name : "";
}

bool IsKnown(uint32_t charSet) { return Find(charSet).id == charSet; }

bool TableToUtf8(uint32_t charSet, const std::string &bytes, std::string *out) {
    const CharSetInfo &info = Find(charSet);
    if (info.id != charSet || (info.table == nullptr && info.pairs == nullptr)) return false;
    *out = info.table != nullptr ? DecodeTable(info.table, bytes) : DecodePairs(*info.pairs, bytes);
    return true;
}

bool PlatformToUtf8(uint32_t charSet, const std::string &bytes, std::string *out) {
    const CharSetInfo &info = Find(charSet);
    out->clear();
    if (info.id != charSet || info.kind != Kind::Bytes || !PlatformConvert(info, bytes, out)) return false;
    *out = WithoutC1(*out);
    return true;
}

bool PlatformConverts(uint32_t charSet) {
    const CharSetInfo &info = Find(charSet);
    std::string ignored;
    return info.id == charSet && info.kind == Kind::Bytes && PlatformConvert(info, "", &ignored);
}

std::string BytesToUtf8(uint32_t charSet, const std::string &bytes) { return ConvertBytes(Find(charSet), bytes); }

namespace {

// A byte string of the set appended as UTF-8 (a double-byte set's table
// writes into out itself).
void AppendBytes(std::string &out, const CharSetInfo &info, const std::string &bytes) {
    if (info.kind == Kind::Bytes && info.table == nullptr && info.pairs != nullptr)
        AppendPairs(out, *info.pairs, bytes);
    else
        out += ConvertBytes(info, bytes);
}

// The values of one run, all under charSet, appended to out as UTF-8;
// scratch (when given) holds the bytes of a set converted as a whole, and
// keeps its room from run to run (no allocation per row).
void AppendValues(std::string &out, uint32_t charSet, const uint16_t *values, size_t count,
                  std::string *scratch = nullptr) {
    const CharSetInfo &info = Find(charSet);
    if (info.kind == Kind::DefaultSet || info.kind == Kind::Unicode) {
        AppendUnicodeValues(out, values, count, info.kind == Kind::DefaultSet);
        return;
    }
    if (info.table != nullptr) {
        // A single-byte set with a table: straight to UTF-8, no byte string;
        // a run of bytes above 0x7F (a word in Greek, say) is encoded into
        // a block and appended once.
        for (size_t i = 0; i < count;) {
            i = AppendAsciiValues(out, values, count, i);
            if (i >= count) break;
            if (values[i] > 0xFF) {
                i += AppendUtf16(&out, values + i, count - i);
                continue;
            }
            char block[256];
            size_t n = 0;
            for (; i < count && values[i] <= 0xFF && n + 3 <= sizeof block; ++i) {
                uint8_t b = static_cast<uint8_t>(values[i]);
                if (b < 0x80) {
                    block[n++] = static_cast<char>(b);
                    continue;
                }
                // The table's characters are of the first plane, none a surrogate.
                char32_t cp = info.table[b - 0x80];
                if ((cp >= 0x80 && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xDFFF)) cp = text::kReplacement;
                if (cp < 0x80) {
                    block[n++] = static_cast<char>(cp);
                } else if (cp < 0x800) {
                    block[n++] = static_cast<char>(0xC0 | (cp >> 6));
                    block[n++] = static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    block[n++] = static_cast<char>(0xE0 | (cp >> 12));
                    block[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    block[n++] = static_cast<char>(0x80 | (cp & 0x3F));
                }
            }
            out.append(block, n);
        }
        return;
    }
    std::string own;
    std::string &bytes = scratch != nullptr ? *scratch : own;
    bytes.clear();
    for (size_t i = 0; i < count; ++i) {
        uint16_t v = values[i];
        if (v <= 0xFF) {
            bytes.push_back(static_cast<char>(v));
        } else if (info.doubleByte) {
            bytes.push_back(static_cast<char>(v >> 8));
            // A lead byte at the very end of a word arrives joined with a
            // zero byte: the character was cut short, the zero is not text.
            if ((v & 0xFF) != 0) bytes.push_back(static_cast<char>(v & 0xFF));
        } else {
            // Not a byte of a single-byte set: take it for a UTF-16 unit.
            AppendBytes(out, info, bytes);
            bytes.clear();
            i += AppendUtf16(&out, values + i, count - i) - 1;
        }
    }
    AppendBytes(out, info, bytes);
}

}  // namespace

std::string ToUtf8(uint32_t charSet, const uint16_t *values, size_t count) {
    std::string out;
    AppendValues(out, charSet, values, count);
    return out;
}

void FieldText::StartRun(uint32_t charSet) {
    if (runKey_ != (kInRun | charSet)) runs_.emplace_back(charSet, Size());
    runKey_ = kInRun | charSet;
}

void FieldText::Grow(size_t more) {
    size_t size = Size(), room = static_cast<size_t>(cursor_.limit - values_.get());
    if (room - size >= more) return;
    constexpr size_t kMost = SIZE_MAX / sizeof(uint16_t) / 2;
    if (more > kMost || size > kMost - more) throw std::bad_alloc();
    size_t want = (std::max)((std::max)((std::min)(room, kMost / 2) * 2, size_t{64}), size + more);
    std::unique_ptr<uint16_t[]> bigger(new uint16_t[want]);
    if (size > 0) std::memcpy(bigger.get(), values_.get(), size * sizeof(uint16_t));
    values_ = std::move(bigger);
    cursor_.at = values_.get() + size;
    cursor_.limit = values_.get() + want;
}

void FieldText::Add(uint32_t charSet, const uint16_t *units, size_t count) {
    if (count == 0) return;
    StartRun(charSet);
    Grow(count);
    std::memcpy(cursor_.at, units, count * sizeof(uint16_t));
    cursor_.at += count;
}

void FieldText::AppendUtf8(std::string *out) const {
    const size_t size = Size();
    if (runs_.size() == 1) {
        // Most fields are one run of ASCII under a set that takes ASCII as
        // it stands (the default set, UTF-8, a single-byte table): narrowed
        // here at once; from a value past ASCII on, the set's own way (which
        // reads onward only, so it starts there as well as anywhere).
        const uint32_t charSet = runs_[0].charSet;
        const CharSetInfo &info = Find(charSet);
        if (info.kind == Kind::DefaultSet || info.kind == Kind::Unicode || info.table != nullptr) {
            size_t i = AppendAsciiValues(*out, values_.get(), size, 0);
            if (i < size) AppendValues(*out, charSet, values_.get() + i, size - i, &scratch_);
            return;
        }
    }
    for (size_t r = 0; r < runs_.size(); ++r) {
        size_t begin = runs_[r].begin;
        size_t end = r + 1 < runs_.size() ? runs_[r + 1].begin : size;
        // A run begun before its values may have none (the field closed).
        if (end > begin) AppendValues(*out, runs_[r].charSet, values_.get() + begin, end - begin, &scratch_);
    }
}

std::string FieldText::ToUtf8() const {
    std::string out;
    out.reserve(Size());
    AppendUtf8(&out);
    return out;
}

}  // namespace host::charset
