// Random header fields against a plain model of header decoding written
// from the mail rules alone: the scan for encoded words, B and Q, UTF-8,
// lead-byte joining, the set selections and the ISO-2022-JP runs.  The
// model shares no code with the filter; only the character-set lookup and
// the host's lead-byte answers are taken as they are (their own tests hold
// them to their tables).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decode/charset.h"
#include "decode_host.h"
#include "mboxfilter/hostutil.h"

namespace {

using decodetest::DecodeHost;
using testhost::OutputCall;

// Field drives everything: Word cuts out an encoded word, Base64 or QText decodes it, and Emit or
// Jis turns the bytes into calls. The calls vector only grows, so each field needs a new Model.
class Model {
public:
    std::vector<OutputCall> calls;

    void Field(const std::string &t) {
        size_t p = 0;
        const size_t end = t.size();
        while (p < end) {
            size_t resume = 0;
            // When Word refuses, only the "=" is output and the scan goes on at "?", so a real
            // word inside the refused text is still found, as in "=?=?utf-8?Q?a?=".
            if (t[p] == '=' && p + 1 < end && t[p + 1] == '?' && Word(t, p, &resume)) {
                p = resume;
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

    // The encoded word at p, or false when "=?" begins none.
    bool Word(const std::string &t, size_t p, size_t *resume) {
        const size_t end = t.size();
        std::string label;
        size_t j = p + 2;
        for (;;) {
            if (j >= end || t[j] == '\0') return false;
            if (t[j] == '?') break;
            // The "?" is tested first, so a label of exactly 31 bytes passes and a 32nd byte
            // refuses the word.
            if (label.size() == 31) return false;
            label += t[j++];
        }
        if (j + 2 >= end) return false;
        char letter = t[j + 1];
        if (letter != 'B' && letter != 'b' && letter != 'Q' && letter != 'q') return false;
        if (t[j + 2] != '?') return false;
        // The search for "?=" starts after the second header "?", so that "?" cannot pair with a
        // leading "=": "=?utf-8?Q?=41?=" holds "=41", not an empty text.
        const size_t start = j + 3;
        size_t q = start;
        while (q < end && t[q] != '\0' && !(t[q] == '?' && q + 1 < end && t[q + 1] == '=')) ++q;
        // A missing "?=" is no refusal: the text then runs to a zero byte or the end of the field.
        // Resuming at q + 2 skips the zero and the byte behind it, or lands past the end, which
        // stops Field.
        if (q - start >= 65535) return false;
        *resume = q + 2;

        std::string encoded = t.substr(start, q - start);
        std::string decoded = (letter == 'B' || letter == 'b') ? Base64(encoded) : QText(encoded);
        // Nothing behind a decoded zero byte is output: Q text "a=00b" leaves "a". Without a zero,
        // find gives npos and the whole string stays.
        decoded = decoded.substr(0, decoded.find('\0'));
        Emit(LookupCharSet(label.c_str()), decoded);
        return true;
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

    void Emit(uint32_t cs, const std::string &d) {
        const size_t m = d.size();
        if (cs == MBOX_CS_UTF8) {
            // UTF-8 is decoded to code points here, so the default set is announced instead of the
            // word's own.
            Set(MBOX_CS_DEFAULT);
            size_t i = 0;
            while (i < m) {
                uint8_t b = static_cast<uint8_t>(d[i++]);
                if (b < 0x80) {
                    Char(b);
                    continue;
                }
                int length = b >= 0xFE ? 0 : b >= 0xFC ? 6 : b >= 0xF8 ? 5 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
                // Stray continuation bytes, 0xFE and 0xFF vanish without any output.
                if (length == 0) continue;
                // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0x0F: 2, then
                // 2 * 64 + 2 = 130, then 130 * 64 + 44 = 0x20AC.
                uint32_t v = b & (0x7Fu >> length);
                // A sequence ends at the first byte that does not continue it.
                int k = 1;
                while (k < length && i < m && (static_cast<uint8_t>(d[i]) >> 6) == 2) {
                    v = v * 64 + (static_cast<uint8_t>(d[i++]) & 0x3F);
                    ++k;
                }
                // Sequences of four or more bytes give one 0xFFFD even when complete. A broken one
                // does too, and the byte that broke it is read afresh: E2 82 41 gives 0xFFFD, then
                // 0x41.
                Char(k == length && length <= 3 ? v : 0xFFFD);
            }
        } else if (cs == MBOX_CS_ISO2022JP) {
            Jis(d);
        } else {
            Set(cs);
            size_t i = 0;
            while (i < m) {
                uint32_t b = static_cast<uint8_t>(d[i++]);
                if ((cs & 0x100) == 0 && UTIsLeadByte(cs, b) != 0) {
                    // A lead byte at the very end is joined with 0; any other takes the next byte
                    // whatever its value.
                    uint32_t trail = i < m ? static_cast<uint8_t>(d[i]) : 0;
                    ++i;
                    Char(b * 256 + trail);
                } else {
                    Char(b);
                }
            }
        }
    }

    void Jis(const std::string &d) {
        const size_t m = d.size();
        uint32_t current = MBOX_CS_JIS_ASCII;
        std::vector<uint16_t> run;
        auto flush = [&] {
            // Selections with no text between them produce no call.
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
            // An escape needs both following bytes. A truncated or unknown one falls through, and
            // its 0x1B is treated as text.
            if (d[i] == '\x1b' && i + 2 < m) {
                std::string e = d.substr(i + 1, 2);
                uint32_t selected = e == "(B" ? MBOX_CS_JIS_ASCII
                                    : e == "(J" ? MBOX_CS_JIS_ROMAN
                                    : (e == "$@" || e == "$B") ? MBOX_CS_CP932
                                                               : 0;
                if (selected != 0) {
                    if (selected != current) {
                        // flush reads current, so it must run before the change, or the old run
                        // would be reported under the new set. Selecting the same set again does
                        // not split the run.
                        flush();
                        current = selected;
                    }
                    i += 3;
                    continue;
                }
            }
            uint8_t b = static_cast<uint8_t>(d[i]);
            // In a two-byte set a last byte without a partner is stored alone, unconverted.
            if ((current & 0x100) != 0 || i + 1 == m) {
                run.push_back(b);
                i += 1;
            } else {
                uint8_t j2 = static_cast<uint8_t>(d[i + 1]);
                // JIS to Shift-JIS: two rows share one lead byte, and the odd or even row picks
                // the trail range. 24 22 gives lead 0x12 + 0x70 = 0x82 and trail 0x22 + 0x7E =
                // 0xA0, so 0x82A0. A first byte outside 0x21 to 0x7E gives lead 0.
                uint32_t lead = b >= 0x21 && b <= 0x5E ? (b + 1) / 2 + 0x70 : b >= 0x5F && b <= 0x7E ? (b + 1) / 2 + 0xB0 : 0;
                uint32_t trail = (b & 1) ? (j2 <= 0x5F ? j2 + 0x1F : j2 + 0x20) : j2 + 0x7E;
                run.push_back(static_cast<uint16_t>(lead * 256 + (trail & 0xFF)));
                i += 2;
            }
        }
        flush();
    }
};

const char *const kPieces[] = {
    "=?", "?=", "?", "=", "_", "utf-8", "iso-2022-jp", "big5", "shift_jis", "gbk", "ks_c_5601", "utf-7",
    "iso-8859-1", "windows-1251", "", "?Q?", "?B?", "?q?", "?b?", "?X?", "=E2=82", "=F0", "=A4", "=0", "=00",
    "=1B", "=24", "=28", "QQ==", "QUJD", "pEA", "8J+Y", "GyRC", "MCE", "GyhC", "\x1b$B", "\x1b(B", "\x1b(J", "\x1b",
    "0!", "\xa4", "\xff", "\x80", "\xc3", "\xe3", " ", "abc", "+/", "=?utf-8?B?", "=?iso-2022-jp?Q?",
    "=?iso-2022-jp?B?", "=?big5?Q?", "=?shift_jis?Q?", "=?iso-8859-1?b?", "=?\?q?",
    "=?xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx?Q?", "=?xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx?Q?",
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

}  // namespace
