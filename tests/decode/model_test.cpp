// Random header fields against a plain model of header decoding written
// from the mail rules alone: the scan for encoded words, B and Q, UTF-8,
// lead-byte joining, the set selections and the ISO-2022-JP runs.  The
// model shares no code with the filter; only the character-set lookup and
// the host's lead-byte answers are taken as they are (their own tests hold
// them to their tables), with the decoding form and the table it names.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decode/charset.h"
#include "decode/encoded_word.h"
#include "decode_host.h"
#include "mboxfilter/hostutil.h"

namespace {

using decodetest::DecodeHost;
using testhost::OutputCall;

class Model {
public:
    // B text as the model decodes it (no zero byte ends it here).
    static std::string DecodedB(const std::string &s) { return Base64(s); }

    std::vector<OutputCall> calls;

    void Field(const std::string &t) {
        size_t p = 0;
        const size_t end = t.size();
        while (p < end) {
            Parsed w;
            if (t[p] == '=' && p + 1 < end && t[p + 1] == '?' && Parse(t, p, &w)) {
                Emit(w);
                p = w.resume;
                // Blanks after a word closed by "?=" vanish when another
                // encoded word follows them.
                if (w.closed) {
                    size_t q = p;
                    while (q < end && (t[q] == ' ' || t[q] == '\t')) ++q;
                    Parsed next;
                    if (q > p && q + 1 < end && t[q] == '=' && t[q + 1] == '?' && Parse(t, q, &next)) p = q;
                }
                continue;
            }
            Char(static_cast<uint8_t>(t[p]));
            ++p;
        }
    }

private:
    void Char(uint32_t v) { calls.push_back(Call(MBOX_RTN_CHAR, {v})); }
    void Set(uint32_t cs) { calls.push_back(Call(MBOX_RTN_CHARSET, {cs})); }
    static OutputCall Call(int id, std::vector<uint32_t> args) {
        OutputCall c;
        c.id = id;
        c.args = std::move(args);
        return c;
    }

    struct Parsed {
        std::string label, encoded;
        char letter = 0;
        size_t resume = 0;
        bool closed = false;  // ended by "?="
    };

    // The encoded word at p, or false when "=?" begins none.
    static bool Parse(const std::string &t, size_t p, Parsed *w) {
        const size_t end = t.size();
        std::string label;
        size_t j = p + 2;
        for (;;) {
            if (j >= end || t[j] == '\0') return false;
            if (t[j] == '?') break;
            if (label.size() == 31) return false;
            label += t[j++];
        }
        if (j + 2 >= end) return false;
        char letter = t[j + 1];
        if (letter != 'B' && letter != 'b' && letter != 'Q' && letter != 'q') return false;
        if (t[j + 2] != '?') return false;
        const size_t start = j + 3;
        size_t q = start;
        while (q < end && t[q] != '\0' && !(t[q] == '?' && q + 1 < end && t[q + 1] == '=')) ++q;
        if (q - start >= 65535) return false;
        w->label = label;
        w->letter = letter;
        w->encoded = t.substr(start, q - start);
        w->resume = q + 2;
        w->closed = q < end && t[q] == '?';
        return true;
    }

    void Emit(const Parsed &w) {
        std::string decoded = (w.letter == 'B' || w.letter == 'b') ? Base64(w.encoded) : QText(w.encoded);
        decoded = decoded.substr(0, decoded.find('\0'));
        Emit(ChooseCharSet(w.label.c_str()), decoded);
    }

    static uint32_t B64(uint8_t b) {
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        size_t at = alphabet.find(static_cast<char>(b));
        // Bytes outside the alphabet are not skipped; they take a place in the group with the same
        // value as "/".
        return (b == 0 || at == std::string::npos) ? 63 : static_cast<uint32_t>(at);
    }

    static std::string Base64(const std::string &s) {
        std::string out;
        size_t r = 0;
        const size_t n = s.size();
        while (r < n) {
            uint32_t c[4] = {0, 0, 0, 0};
            int k = 0;
            bool early = false;
            while (k < 4) {
                size_t at = r + static_cast<size_t>(k);
                uint8_t b = at < n ? static_cast<uint8_t>(s[at]) : 0;
                // Running out of input counts as padding. "QUI=" gives 16, 20, 8 and stops at k =
                // 3, so two bytes come out: 16 * 4 + 1 = 65 and 4 * 16 + 2 = 66, "AB". A single
                // digit yields nothing.
                if (b == '=' || b == 0) {
                    early = true;
                    break;
                }
                c[k++] = B64(b);
            }
            if (k >= 2) out += static_cast<char>((c[0] * 4 + c[1] / 16) & 0xFF);
            if (k >= 3) out += static_cast<char>(((c[1] % 16) * 16 + c[2] / 4) & 0xFF);
            if (k >= 4) out += static_cast<char>(((c[2] % 4) * 64 + c[3]) & 0xFF);
            // A group cut short moves on by five wherever it stopped, so in "QQ==QUJD" the next
            // group starts at "U".
            r += early ? 5 : 4;
        }
        return out;
    }

    static uint32_t Hex(const std::string &s, size_t at) {
        // Missing and non-hex digits both count as 0, so "=4" at the end of the text decodes to
        // 0x40.
        if (at >= s.size()) return 0;
        char c = s[at];
        if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
        return 0;
    }

    static std::string QText(const std::string &s) {
        std::string out;
        size_t r = 0;
        while (r < s.size()) {
            if (s[r] == '=') {
                out += static_cast<char>(Hex(s, r + 1) * 16 + Hex(s, r + 2));
                r += 3;
            } else {
                out += s[r] == '_' ? ' ' : s[r];
                ++r;
            }
        }
        return out;
    }

    // U+FFFD for what the word's set cannot carry, under the default set;
    // the word's set comes back before its next character.
    void Away() {
        if (!away_) Set(MBOX_CS_DEFAULT);
        away_ = true;
        Char(0xFFFD);
    }
    void Back(uint32_t cs, uint32_t v) {
        if (away_) Set(cs);
        away_ = false;
        Char(v);
    }

    static uint32_t JisToSjis(uint8_t b, uint8_t j2) {
        uint32_t lead = b >= 0x21 && b <= 0x5E ? (b + 1) / 2 + 0x70 : b >= 0x5F && b <= 0x7E ? (b + 1) / 2 + 0xB0 : 0;
        uint32_t trail = (b & 1) ? (j2 <= 0x5F ? j2 + 0x1F : j2 + 0x20) : j2 + 0x7E;
        return lead * 256 + (trail & 0xFF);
    }

    void Emit(const CharSetChoice &choice, const std::string &d) {
        const uint32_t cs = choice.charSet;
        const size_t m = d.size();
        auto at = [&](size_t i) { return static_cast<uint8_t>(d[i]); };
        away_ = false;
        if (choice.form == TextForm::kUtf8) {
            Set(MBOX_CS_DEFAULT);
            size_t i = 0;
            while (i < m) {
                uint8_t b = at(i++);
                if (b < 0x80) {
                    Char(b);
                    continue;
                }
                int length = b >= 0xFE ? 0 : b >= 0xFC ? 6 : b >= 0xF8 ? 5 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
                if (length == 0) continue;
                uint32_t v = b & (0x7Fu >> length);
                // A sequence ends at the first byte that does not continue it.
                int k = 1;
                while (k < length && i < m && (at(i) >> 6) == 2) {
                    v = v * 64 + (at(i++) & 0x3F);
                    ++k;
                }
                if (k == length && length <= 3) {
                    Char(v);
                } else if (k == length && length == 4 && v >= 0x10000 && v <= 0x10FFFF) {
                    Char(0xD800 + ((v - 0x10000) >> 10));
                    Char(0xDC00 + ((v - 0x10000) & 0x3FF));
                } else {
                    Char(0xFFFD);
                }
            }
        } else if (choice.form == TextForm::kUtf7) {
            Set(MBOX_CS_DEFAULT);
            Utf7(d);
        } else if (choice.form == TextForm::kIso2022Jp) {
            Jis(d);
        } else if (choice.form == TextForm::kUnicodeTable) {
            Set(MBOX_CS_DEFAULT);
            for (size_t i = 0; i < m; ++i) Char(at(i) < 0x80 ? at(i) : choice.upperHalf[at(i) - 0x80]);
        } else if (choice.form == TextForm::kEucJp) {
            Set(cs);
            size_t i = 0;
            auto high = [&](size_t k) { return k < m && at(k) >= 0xA1 && at(k) != 0xFF; };
            while (i < m) {
                uint8_t b = at(i);
                if (b < 0x80) {
                    Back(cs, b);
                    i += 1;
                } else if (b == 0x8E && high(i + 1) && at(i + 1) <= 0xDF) {
                    Back(cs, at(i + 1));
                    i += 2;
                } else if (b == 0x8F && high(i + 1) && high(i + 2)) {
                    Away();
                    i += 3;
                } else if (high(i) && high(i + 1)) {
                    Back(cs, JisToSjis(b - 0x80, at(i + 1) - 0x80));
                    i += 2;
                } else {
                    Away();
                    i += 1;
                }
            }
        } else {
            Set(cs);
            size_t i = 0;
            auto lead = [&](size_t k) { return k < m && at(k) >= 0x81 && at(k) <= 0xFE; };
            auto digit = [&](size_t k) { return k < m && at(k) >= '0' && at(k) <= '9'; };
            while (i < m) {
                if (choice.form == TextForm::kGb18030 && lead(i) && digit(i + 1) && lead(i + 2) && digit(i + 3)) {
                    Away();
                    i += 4;
                    continue;
                }
                uint32_t b = at(i++);
                if ((cs & 0x100) == 0 && UTIsLeadByte(cs, b) != 0) {
                    uint32_t trail = i < m ? at(i) : 0;
                    ++i;
                    Back(cs, b * 256 + trail);
                } else {
                    Back(cs, b);
                }
            }
        }
    }

    bool away_ = false;

    // RFC 2152: base64 values gathered between "+" and the first byte
    // outside the alphabet, then cut into 16-bit units; "+-" is "+".
    void Utf7(const std::string &d) {
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        size_t i = 0;
        while (i < d.size()) {
            uint8_t b = static_cast<uint8_t>(d[i++]);
            if (b >= 0x80) {
                Char(0xFFFD);
            } else if (b != '+') {
                Char(b);
            } else if (i < d.size() && d[i] == '-') {
                Char('+');
                ++i;
            } else if (i < d.size()) {
                std::vector<int> sextets;
                while (i < d.size() && alphabet.find(d[i]) != std::string::npos && d[i] != '\0')
                    sextets.push_back(static_cast<int>(alphabet.find(d[i++])));
                std::string bits;
                for (int v : sextets)
                    for (int k = 5; k >= 0; --k) bits += ((v >> k) & 1) ? '1' : '0';
                size_t k = 0;
                for (; k + 16 <= bits.size(); k += 16) Char(static_cast<uint32_t>(std::stoul(bits.substr(k, 16), nullptr, 2)));
                std::string rest = bits.substr(k);
                if (sextets.empty() || rest.size() >= 6 || rest.find('1') != std::string::npos) Char(0xFFFD);
                if (i < d.size() && d[i] == '-') ++i;
            }
        }
    }

    void Jis(const std::string &d) {
        const size_t m = d.size();
        uint32_t current = MBOX_CS_JIS_ASCII;
        std::vector<uint16_t> run;
        auto flush = [&] {
            if (run.empty()) return;
            OutputCall c;
            c.id = MBOX_RTN_UNITS;
            c.units = run;
            c.args = {static_cast<uint32_t>(run.size()), current};
            calls.push_back(c);
            run.clear();
        };
        size_t i = 0;
        while (i < m) {
            if (d[i] == '\x1b' && i + 2 < m) {
                std::string e = d.substr(i + 1, 2);
                uint32_t selected = e == "(B" ? MBOX_CS_JIS_ASCII
                                    : e == "(J" ? MBOX_CS_JIS_ROMAN
                                    : (e == "$@" || e == "$B") ? MBOX_CS_CP932
                                                               : 0;
                if (selected != 0) {
                    if (selected != current) {
                        flush();
                        current = selected;
                    }
                    i += 3;
                    continue;
                }
            }
            uint8_t b = static_cast<uint8_t>(d[i]);
            if ((current & 0x100) != 0 || i + 1 == m) {
                run.push_back(b);
                i += 1;
            } else {
                run.push_back(static_cast<uint16_t>(JisToSjis(b, static_cast<uint8_t>(d[i + 1]))));
                i += 2;
            }
        }
        flush();
    }
};

const char *const kPieces[] = {
    "=?", "?=", "?", "=", "_", "utf-8", "iso-2022-jp", "big5", "shift_jis", "gbk", "ks_c_5601", "utf-7",
    "=?utf-7?Q?", "=?UTF-7?B?", "+", "-", "+-", "+AOk", "2D3cAA", "ZeVnLIqe", "K0FPay0", "=2B", "=2D",
    "iso-8859-1", "windows-1251", "", "?Q?", "?B?", "?q?", "?b?", "?X?", "=E2=82", "=F0", "=A4", "=0", "=00",
    "=1B", "=24", "=28", "QQ==", "QUJD", "pEA", "8J+Y", "GyRC", "MCE", "GyhC", "\x1b$B", "\x1b(B", "\x1b(J", "\x1b",
    "0!", "\xa4", "\xff", "\x80", "\xc3", "\xe3", " ", "abc", "+/", "=?utf-8?B?", "=?iso-2022-jp?Q?",
    "=?iso-2022-jp?B?", "=?big5?Q?", "=?shift_jis?Q?", "=?iso-8859-1?b?", "=?\?q?",
    "=?xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx?Q?", "=?xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx?Q?",
    "=?euc-jp?Q?", "=?gb18030?Q?", "=?iso-8859-15?Q?", "=?koi8-u?B?", "=?utf-8?q?", "=8E", "=8F", "=B1", "=A1",
    "=81", "=30", "9", "\x8e", "\x8f", "\xa1\xa2", "\x81" "0", "=F4=8F", "=BF", "=9F=98=80", "?= ", " \t",
};

std::string Describe(const std::vector<OutputCall> &calls) {
    std::string s;
    for (const OutputCall &c : calls) s += testhost::FormatCall(c) + "\n";
    return s;
}

TEST(DecodeModel, RandomFieldsMatchThePlainModel) {
    DecodeHost host;
    // The fixed seed repeats the same fields on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::string field;
        const size_t pieces = rng() % 24;
        for (size_t k = 0; k < pieces; ++k) {
            uint32_t pick = rng();
            if (pick % 6 == 0) {
                field += static_cast<char>(rng() & 0xFF);
            } else {
                const char *piece = kPieces[(pick >> 3) % (sizeof kPieces / sizeof kPieces[0])];
                field += piece[0] == '\0' ? std::string(1, '\0') : std::string(piece);
            }
        }
        Model model;
        model.Field(field);
        std::string got = host.Field(field);
        ASSERT_TRUE(decodetest::SameTrace(got, Describe(model.calls))) << testing::PrintToString(field);
    }
}

// B text in place, against the model, for every text of up to 6 bytes
// drawn from an alphabet byte, "=", the zero byte, a byte of 0x80 and above
// and one outside the alphabet: whole groups, cut ones and groups after a
// cut, at every place in the text.
TEST(DecodeModel, EveryShortBase64TextMatchesThePlainModel) {
    const char kBytes[] = {'Q', '/', '=', '\0', '\x80', '~'};
    std::string text;
    for (size_t length = 0; length <= 6; ++length) {
        std::vector<size_t> pick(length, 0);
        for (;;) {
            text.assign(length, ' ');
            for (size_t i = 0; i < length; ++i) text[i] = kBytes[pick[i]];
            std::vector<uint8_t> block(text.begin(), text.end());
            block.push_back(0);
            DecodeBase64(block.data(), static_cast<uint32_t>(length));
            const std::string want = Model::DecodedB(text);
            ASSERT_EQ(std::string(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(want.size())), want)
                << testing::PrintToString(text);
            ASSERT_EQ(block[want.size()], 0) << testing::PrintToString(text);
            size_t i = 0;
            while (i < length && ++pick[i] == sizeof kBytes) pick[i++] = 0;
            if (i == length) break;
        }
    }
}

}  // namespace
