// Extraction's line runs against a byte-at-a-time model.
//
// Extraction takes a line's bytes a run at a time where they lie in the
// reader's block, for a whole line and for the pieces of a long one.  That
// must change nothing a host can see: the bytes and the writes they come
// in, the percentages, the result, where the reader stands, and the exact
// sequence of host calls.  The model below is the copy as it is described,
// every byte through GetStreamByte; the two run side by side, each in its
// own listed session over the same generated mailbox, for every message by
// number and by offset, with block sizes and short reads that put line
// ends, a CR before its LF, the ">" probe and the long-line bound across a
// block's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract_support.h"
#include "core/proc.h"
#include "input/stream_buffer.h"
#include "scan/line_reader.h"
#include "scan/separator.h"
#include "test_host.h"
#include "test_random.h"

namespace {

using extracttest::EntryOf;

// ---- the model: every byte through the reader ------------------------------------

namespace model {

bool IsEnd(uint16_t c) { return c == '\n' || c == '\r'; }

// Filled by the model and by the filter alike and compared field by field. The order in writes and
// percents counts: 15 bytes delivered as 10 and 5 are a difference.
struct Copy {
    uint32_t result = 0;
    std::string bytes;
    std::vector<int64_t> writes;
    std::vector<uint32_t> percents;
    int64_t readerAfter = 0;
};

// An empty write leaves no entry, so a line cut to nothing or an empty last piece must not show as
// a write on the filter's side either.
bool Write(Copy *out, const uint8_t *data, uint32_t length) {
    if (length == 0) return true;
    out->writes.push_back(length);
    out->bytes.append(reinterpret_cast<const char *>(data), length);
    return true;
}

// Stores what fits and counts the rest, so one pass gives either the line or the capacity it
// needs. With a capacity of 4, "abc\n" has n = 4, leaves no place for the closing 0 and answers
// too small with a length of 5. On kMessageLineNone the length is left alone.
uint16_t ReadLine(StreamBuffer *sb, uint8_t *data, uint32_t capacity, uint32_t *length, uint32_t limit) {
    uint32_t n = 0;
    auto keep = [&](uint16_t byte) {
        if (n < capacity) data[n] = static_cast<uint8_t>(byte);
        if (n != UINT32_MAX) ++n;
    };
    bool first = true, afterCR = false;
    for (;;) {
        // The bound is tested before each read. A line whose LF is byte number limit has already
        // left the loop and is accepted; one whose CR is that byte is too long, since a following
        // LF is not looked for.
        if (n >= limit) {
            *length = n;
            return kMessageLineTooLong;
        }
        uint16_t byte = GetStreamByte(sb);
        if (afterCR) {
            if (byte == '\n') keep(byte);
            else UngetStreamByte(sb);
            break;
        }
        if (byte == kEndOfInput) {
            if (first) return kMessageLineNone;
            break;
        }
        first = false;
        keep(byte);
        if (byte == '\n') break;
        afterCR = byte == '\r';
    }
    if (n < capacity) {
        data[n] = 0;
        *length = n;
        return kMessageLineRead;
    }
    *length = n == UINT32_MAX ? n : n + 1;
    // When n equals limit and the 0 has no place, the needed size is limit + 1, so the answer is
    // too long and not too small.
    return *length > limit ? kMessageLineTooLong : kMessageLineTooSmall;
}

uint16_t WriteLongLine(StreamBuffer *sb, int64_t lineStart, CopyBound bound, int64_t end, Copy *out,
                       MBOXProc *proc) {
    MBOXBuffer *buf = &proc->lineBuf;
    if ((buf->block == nullptr || buf->capacity < MBOX_EXTRACT_LINE_MAX) &&
        AllocateMBOXBuffer(buf, MBOX_EXTRACT_LINE_MAX) == 0)
        return kCopyReadFailed;
    const uint32_t room = buf->capacity - 1;
    int64_t pieceStart = lineStart;
    // afterCR outlives a piece: when a CR fills the last place, the first byte of the next piece
    // decides whether an LF still belongs to the line. If not, that piece is empty and makes no
    // write.
    bool afterCR = false, over = false;
    while (!over) {
        uint32_t n = 0;
        while (n < room) {
            uint16_t byte = GetStreamByte(sb);
            if (byte == kEndOfInput) {
                over = true;
                break;
            }
            if (afterCR && byte != '\n') {
                UngetStreamByte(sb);
                over = true;
                break;
            }
            buf->data[n++] = static_cast<uint8_t>(byte);
            if (byte == '\n') {
                over = true;
                break;
            }
            afterCR = byte == '\r';
        }
        uint32_t toWrite = n;
        // No earlier piece went past end, so the difference is never negative. With pieceStart
        // 1000, n 500 and end 1200, 200 bytes go out and the reader is set back to 1200.
        bool cut = bound == CopyBound::kRecordedEnd && pieceStart + n > end;
        if (cut) toWrite = static_cast<uint32_t>(end - pieceStart);
        Write(out, buf->data, toWrite);
        if (cut) {
            SeekStreamBuffer(sb, MBOX_SEEK_SET, end);
            return kCopiedLine;
        }
        pieceStart += n;
    }
    return kCopiedLine;
}

// The measuring read decides the way: a line that fits goes out in one write, one that only
// outgrows the buffer is read again into a larger one, and one past the bound goes to
// WriteLongLine. The reader must stand at lineStart on entry.
uint16_t WriteLineFrom(StreamBuffer *sb, int64_t lineStart, CopyBound bound, int64_t end, Copy *out,
                       MBOXProc *proc) {
    MBOXBuffer *buf = &proc->lineBuf;
    uint32_t length = 0;
    uint16_t answer = ReadLine(sb, buf->data, buf->capacity, &length, MBOX_EXTRACT_LINE_MAX);
    if (answer == kMessageLineTooLong) {
        SeekStreamBuffer(sb, MBOX_SEEK_SET, lineStart);
        return WriteLongLine(sb, lineStart, bound, end, out, proc);
    }
    if (answer == kMessageLineTooSmall) {
        // The length already counts the closing 0, so it is the capacity the second read needs;
        // any answer but a whole line then counts as a failed read.
        if (AllocateMBOXBuffer(buf, length) == 0) return kCopyReadFailed;
        SeekStreamBuffer(sb, MBOX_SEEK_SET, lineStart);
        if (ReadLine(sb, buf->data, buf->capacity, &length, UINT32_MAX) != kMessageLineRead) return kCopyReadFailed;
    } else if (answer == kMessageLineNone) {
        return kCopyNoLine;
    }
    uint32_t toWrite = length;
    // With lineStart 100, length 20 and end 110, 10 bytes are written and the reader goes back to
    // 110.
    bool cut = bound == CopyBound::kRecordedEnd && lineStart + length > end;
    if (cut) toWrite = static_cast<uint32_t>(end - lineStart);
    Write(out, buf->data, toWrite);
    if (cut) SeekStreamBuffer(sb, MBOX_SEEK_SET, end);
    return kCopiedLine;
}

bool QuotedFrom(StreamBuffer *sb) {
    uint16_t probe[5], byte;
    do byte = GetStreamByte(sb);
    while (byte == '>');
    probe[0] = byte;
    int held = 1;
    while (held < 5) {
        byte = GetStreamByte(sb);
        if (byte == kEndOfInput || IsEnd(byte)) break;
        probe[held++] = byte;
    }
    if (held != 5) return false;
    for (int i = 0; i < 5; ++i)
        if (probe[i] != static_cast<uint8_t>("From "[i])) return false;
    return true;
}

// If the block still holds the n bytes, bytesLeft and cursor move together and the host is not
// asked. With 1024 bytes valid and 1023 left, only one has been used, so going back 2 takes a
// seek.
void BackTo(StreamBuffer *sb, uint32_t n, int64_t target) {
    if (sb->bytesValid - static_cast<uint32_t>(sb->bytesLeft) >= n) {
        sb->bytesLeft += static_cast<int32_t>(n);
        sb->cursor -= n;
    } else {
        SeekStreamBuffer(sb, MBOX_SEEK_SET, target);
    }
}

// Sorts the line by its first byte as possibly quoted, blank or ordinary, puts the reader back and
// lets WriteLineFrom read it. Only a copy with CopyBound::kNextSeparator looks for separators, and
// it stops before any of the line is written. The reader must stand at the offset passed in, and
// that offset must be below end.
uint16_t CopyLine(StreamBuffer *sb, int64_t at, CopyBound bound, int64_t end, Copy *out, MBOXProc *proc) {
    const bool test = bound == CopyBound::kNextSeparator;
    int64_t from = at;
    uint16_t first = GetStreamByte(sb);
    if (first == kEndOfInput) return kCopyNoLine;
    if (first == '>') {
        if (QuotedFrom(sb)) from = at + 1;
        // QuotedFrom has read ahead, so the seek is needed whatever it answered.
        SeekStreamBuffer(sb, MBOX_SEEK_SET, from);
    } else if (IsEnd(first)) {
        if (test) {
            uint16_t next = GetStreamByte(sb);
            // Two equal line-end bytes are two blank lines, so the line after this one cannot be a
            // separator and is not tested.
            if (next == first) {
                BackTo(sb, 2, at);
            } else if (next == kEndOfInput) {
                BackTo(sb, 1, at);
            } else if (first == '\r' && next == '\n') {
                // CR LF is one blank line, so the reader is already at the line to test. After a
                // refusal only the blank line's two bytes are taken back, which relies on the test
                // leaving the reader at the start of the tested line.
                if (TestSeparatorLine(sb, 1, proc) == SeparatorLine) return kCopyAtSeparator;
                BackTo(sb, 2, at);
            } else {
                UngetStreamByte(sb);
                if (TestSeparatorLine(sb, 1, proc) == SeparatorLine) return kCopyAtSeparator;
                BackTo(sb, 1, at);
            }
        } else {
            UngetStreamByte(sb);
        }
    } else {
        UngetStreamByte(sb);
        // In a "from -" mailbox a separator needs no blank line before it, so ordinary lines are
        // tested too; elsewhere such a line is body text.
        if (test && proc->fromDashStyle != 0 && TestSeparatorLine(sb, 1, proc) == SeparatorLine)
            return kCopyAtSeparator;
    }
    return WriteLineFrom(sb, from, bound, end, out, proc);
}

// Rounded down and held to 0..100: 250 of 1000 bytes give 25, 1 of 3 gives 33. The negated
// comparison also turns a not-a-number into 0 before the cast.
uint32_t Percent(int64_t position, int64_t start, int64_t end) {
    double percent = static_cast<double>(position - start) / static_cast<double>(end - start) * 100.0;
    if (!(percent > 0.0)) return 0;
    if (percent >= 100.0) return 100;
    return static_cast<uint32_t>(percent);
}

// Calls CopyLine until a line ends at or past end, a separator or the end of input stops it, or a
// read fails. Only the failed read changes result; the other stops count as complete copies.
Copy Extract(testhost::Session &s, int64_t start, int64_t end, CopyBound bound) {
    Copy out;
    StreamBuffer *sb = s.handle;
    SeekStreamBuffer(sb, MBOX_SEEK_SET, start);
    int64_t position = start;
    while (position < end) {
        uint16_t answer = CopyLine(sb, position, bound, end, &out, s.proc);
        if (answer == kCopyReadFailed) {
            out.result = MBOX_SPECIAL_READ_FAILED;
            break;
        }
        if (answer != kCopiedLine) break;
        position = TellStreamBuffer(sb);
        out.percents.push_back(Percent(position, start, end));
        // The reader already stands here, but the seek is a step of the copy and stays, because
        // the host calls of both sides are compared.
        SeekStreamBuffer(sb, MBOX_SEEK_SET, position);
    }
    out.readerAfter = TellStreamBuffer(sb);
    return out;
}

}  // namespace model

// ---- the filter, through VwDoSpecial ---------------------------------------------

uint32_t MBOX_CALL Record(uintptr_t arg, uint32_t percent) {
    reinterpret_cast<std::vector<uint32_t> *>(arg)->push_back(percent);
    return 0;
}

model::Copy Extract(testhost::Session &s, bool byOffset, uint32_t number, int64_t start) {
    testhost::MemoryHostIO writer;
    SpecialRequest request;
    std::memset(&request, 0, sizeof request);
    request.writer = &writer.io;
    if (byOffset) {
        request.flags = MBOX_SPECIAL_FLAG_OFFSET;
        request.startOffsetHigh = static_cast<uint32_t>(static_cast<uint64_t>(start) >> 32);
        request.startOffsetLow = static_cast<uint32_t>(start);
    } else {
        request.messageNumber = number;
    }
    model::Copy c;
    uint16_t status = 0;
    c.result = s.api.doSpecial(s.handle, &request, &Record, reinterpret_cast<uintptr_t>(&c.percents), &status, 0,
                               s.proc);
    c.bytes = writer.written;
    for (const testhost::IoCall &call : writer.calls) c.writes.push_back(call.a);
    c.readerAfter = TellStreamBuffer(s.handle);
    return c;
}

// ---- generated mailboxes ----------------------------------------------------------

struct Random : testsupport::XorShift {
    explicit Random(uint32_t seed) : XorShift(seed, 3u) {}
};

// Messages of few and of thousands of lines, short and long, quoted "From " lines and their near
// misses, blank lines in every line-end form, bare CRs inside lines, the
// control bytes next to CR and LF (tab, form feed and the rest of 0x08 to
// 0x0F) inside lines, and a few lines around the long-line bound (one
// whose CR ends a piece).
std::string GeneratedMailbox(uint32_t seed, size_t size, bool dash, int maxLong = 3) {
    using namespace std::string_literals;
    static const std::vector<std::string> kLines = {
        ">From a@b"s, ">>from x"s, ">"s, ">Fro"s, ">>>FROM y"s, ">From"s, "From a@b Mon 12:00:00 2024"s,
        "Subject: x"s, "plain text"s, "a\rb"s, "\0nul"s, "From z"s, "\tcol\tumns\f\v\b\x0e\x0f end"s,
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/ABCDEFGH"s,
    };
    static const char *const kEnds[] = {"\n", "\n", "\r\n", "\r"};
    const std::string separator = dash ? "From - Mon Jan  1 10:00:00 2024"s : "From a@b Mon Jan  1 10:00:00 2024"s;
    Random r(seed);
    std::string out;
    int longLines = 0;
    while (out.size() < size) {
        out += separator + kEnds[r.Below(4)];
        // Now and then a message of thousands of short lines, many to a percent.
        const uint32_t lines = r.Below(8) == 0 ? 1000 + r.Below(3000) : 1 + r.Below(60);
        for (uint32_t i = 0; i < lines; ++i) {
            const uint32_t kind = r.Below(20);
            if (kind < 3) {
                out += kEnds[r.Below(4)];  // a blank line
                continue;
            }
            std::string line = kLines[r.Below(static_cast<uint32_t>(kLines.size()))];
            if (kind == 3) line.append(r.Below(3000), 'y');
            if (kind == 4 && longLines < maxLong) {
                static const size_t kLong[] = {MBOX_EXTRACT_LINE_MAX - 2, MBOX_EXTRACT_LINE_MAX - 1,
                                               MBOX_EXTRACT_LINE_MAX, MBOX_EXTRACT_LINE_MAX + 1,
                                               2 * MBOX_EXTRACT_LINE_MAX + 5};
                line.resize(kLong[r.Below(5)], 'z');
                ++longLines;
            }
            out += line;
            out += kEnds[r.Below(4)];
        }
        out += kEnds[r.Below(4)];  // the blank line before the next separator
    }
    if (r.Below(2) == 0) out.resize(out.size() - 1);
    return out;
}

struct Setting {
    const char *name;
    uint32_t bufferKb;   // option 112; 0: the default 2 KB
    uint32_t readLimit;  // bytes per host read; 0: as many as asked
    bool routines32;
};

// The filter works on one session and the model on the other, going through the messages in step.
// Neither is reset in between, so each copy starts with the reader and its block as the previous
// copy left them, and both sides must have had the same history for the host calls to agree.
TEST(ExtractRuns, EveryCopyMatchesTheByteModelInBytesWritesProgressAndHostCalls) {
    const Setting settings[] = {{"64 KB", 64, 0, false},           {"2 KB", 0, 0, false},
                                {"1 KB", 1, 0, false},             {"1 KB, reads of 3", 1, 3, false},
                                {"1 KB, reads of 100", 1, 100, false}, {"64 KB, reads of 4099", 64, 4099, false},
                                {"2 KB, 32-bit", 0, 0, true},      {"1 KB, reads of 31, 32-bit", 1, 31, true}};
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        for (bool dash : {false, true}) {
            const std::string mailbox = GeneratedMailbox(seed, 256 * 1024, dash);
            for (const Setting &setting : settings) {
                SCOPED_TRACE(std::string(setting.name) + ", seed " + std::to_string(seed) + (dash ? ", from -" : ""));
                // Declared before the sessions, so it is in force when they are made and is
                // destroyed after them.
                std::unique_ptr<testhost::ScopedGlobalOption> option;
                if (setting.bufferKb != 0)
                    option = std::make_unique<testhost::ScopedGlobalOption>(MBOX_OPTION_BUFFER_KB, setting.bufferKb);
                testhost::Session fast(mailbox), byte(mailbox);
                for (testhost::Session *s : {&fast, &byte}) {
                    s->host.readLimit = setting.readLimit;
                    if (setting.routines32) s->host.SetOffer64(false, false);
                    ASSERT_TRUE(s->List());
                }
                ASSERT_EQ(fast.proc->messageCount, byte.proc->messageCount);
                ASSERT_GT(fast.proc->messageCount, 3u);
                for (uint32_t i = 0; i < fast.proc->messageCount; ++i) {
                    const MessageEntry entry = EntryOf(fast, i);
                    for (bool byOffset : {false, true}) {
                        SCOPED_TRACE("message " + std::to_string(i) + (byOffset ? " by offset" : " by number"));
                        // Drops the calls of the listing and of earlier copies, so this copy is
                        // compared alone.
                        fast.host.ClearCalls();
                        byte.host.ClearCalls();
                        const model::Copy got = Extract(fast, byOffset, i, entry.start);
                        // By offset the end is the stream's size, by number the recorded end. From
                        // start 100, a line ending at 350 is at 25 percent in a stream of 1100
                        // bytes, but at 50 percent in a message that ends at 600.
                        const model::Copy want =
                            byOffset ? model::Extract(byte, entry.start, static_cast<int64_t>(byte.proc->streamSize),
                                                      CopyBound::kNextSeparator)
                                     : model::Extract(byte, entry.start, entry.end, CopyBound::kRecordedEnd);
                        ASSERT_EQ(got.result, want.result);
                        // Sizes are compared before contents, and contents inside ASSERT_TRUE, so
                        // a failure prints numbers and not whole messages.
                        ASSERT_EQ(got.bytes.size(), want.bytes.size());
                        ASSERT_TRUE(got.bytes == want.bytes);
                        ASSERT_EQ(got.writes, want.writes);
                        ASSERT_EQ(got.percents, want.percents);
                        ASSERT_EQ(got.readerAfter, want.readerAfter);
                        ASSERT_EQ(fast.host.calls.size(), byte.host.calls.size());
                        ASSERT_TRUE(fast.host.calls == byte.host.calls);
                    }
                }
            }
        }
    }
}

// The common line's end is taken from line-end bits found a chunk at a
// time and the line copied 64 bytes a step: every line length from 1 to
// 300 bytes in each line-end form (so that line ends, the CR of a CR LF and
// the control bytes that share the bits' test fall on every place of a
// chunk and next to its end), and a lineBuf grown past 128 bytes or not,
// against the byte model, with the 64 KB block and a small one.
TEST(ExtractRuns, EveryLineLengthAndEndMatchesTheByteModel) {
    std::string body;
    const char *const ends[] = {"\n", "\r\n", "\r"};
    for (int length = 1; length <= 300; ++length) {
        for (const char *end : ends) {
            std::string line;
            for (int i = 0; i < length; ++i) line += static_cast<char>('a' + (i * 7 + length) % 26);
            if (length % 5 == 0) line[length / 2] = '\t';  // a byte the bits must tell from a line end
            if (length % 11 == 0) line[0] = '\x0c';
            body += line + end;
        }
    }
    const std::string mailbox = "From a@b Mon Jan  1 10:00:00 2024\nSubject: lengths\n\n" + body;
    for (uint32_t bufferKb : {64u, 1u}) {
        for (bool routines32 : {false, true}) {
            SCOPED_TRACE(std::to_string(bufferKb) + " KB" + (routines32 ? ", 32-bit" : ""));
            testhost::ScopedGlobalOption option(MBOX_OPTION_BUFFER_KB, bufferKb);
            testhost::Session fast(mailbox), byte(mailbox);
            for (testhost::Session *s : {&fast, &byte}) {
                if (routines32) s->host.SetOffer64(false, false);
                ASSERT_TRUE(s->List());
            }
            ASSERT_EQ(fast.proc->messageCount, 1u);
            const MessageEntry entry = EntryOf(fast, 0);
            for (bool byOffset : {false, true}) {
                SCOPED_TRACE(byOffset ? "by offset" : "by number");
                fast.host.ClearCalls();
                byte.host.ClearCalls();
                const model::Copy got = Extract(fast, byOffset, 0, entry.start);
                const model::Copy want =
                    byOffset ? model::Extract(byte, entry.start, static_cast<int64_t>(byte.proc->streamSize),
                                              CopyBound::kNextSeparator)
                             : model::Extract(byte, entry.start, entry.end, CopyBound::kRecordedEnd);
                ASSERT_EQ(got.result, want.result);
                ASSERT_TRUE(got.bytes == want.bytes);
                ASSERT_EQ(got.writes, want.writes);
                ASSERT_EQ(got.writes.size(), 900u + 2u);  // the Subject line and the blank line are in the message
                ASSERT_EQ(got.percents, want.percents);
                ASSERT_EQ(got.readerAfter, want.readerAfter);
                ASSERT_TRUE(fast.host.calls == byte.host.calls);
                // lineBuf holds the last line with its zero byte, whatever the copy wrote behind it.
                const MBOXBuffer &buf = fast.proc->lineBuf;
                ASSERT_EQ(buf.length, want.writes.back());
                ASSERT_EQ(std::memcmp(buf.data, want.bytes.data() + want.bytes.size() - buf.length, buf.length), 0);
                ASSERT_EQ(buf.data[buf.length], 0);
            }
        }
    }
}

// The line reader alone, as the copy calls it: every capacity and the
// bound, lines that end at, before and after a block's end, a CR as the
// block's last byte.
TEST(ExtractRuns, ReadLineMatchesTheByteModelAcrossBlockEnds) {
    const std::string mailbox = GeneratedMailbox(7, 300 * 1024, false, 8);
    for (uint32_t readLimit : {0u, 1u, 2u, 15u, 16u, 17u, 1000u}) {
        SCOPED_TRACE("reads of " + std::to_string(readLimit));
        testhost::ScopedGlobalOption option(MBOX_OPTION_BUFFER_KB, 1);
        testhost::Session fast(mailbox), byte(mailbox);
        for (testhost::Session *s : {&fast, &byte}) {
            s->host.readLimit = readLimit;
            ASSERT_TRUE(s->Up());
            ASSERT_EQ(s->Open(), 0);
        }
        Random r(readLimit + 1);
        std::vector<uint8_t> a(MBOX_EXTRACT_LINE_MAX * 3), b(MBOX_EXTRACT_LINE_MAX * 3);
        long tooLong = 0;
        for (long step = 0;; ++step) {
            // About one read in three gets a capacity of 0 to 79, which longer lines outgrow; at 0
            // nothing is stored and the line is only measured.
            const uint32_t capacity = r.Below(3) == 0 ? r.Below(80) : static_cast<uint32_t>(a.size());
            const bool measured = r.Below(4) != 0;
            uint32_t la = 0, lb = 0;
            // Nothing is put back between steps. After a too-long answer the next read goes on
            // inside the same line, and the rest is compared as a line of its own.
            const uint16_t got = measured ? ReadLineMeasured(fast.handle, a.data(), capacity, &la)
                                          : ReadMessageLine(fast.handle, a.data(), capacity, &la);
            const uint16_t want =
                model::ReadLine(byte.handle, b.data(), capacity, &lb, measured ? MBOX_EXTRACT_LINE_MAX : UINT32_MAX);
            ASSERT_EQ(got, want) << "step " << step;
            ASSERT_EQ(la, lb) << "step " << step;
            // After a too-small answer la is above capacity, so only what the buffer could hold is
            // compared: 10 bytes for a capacity of 10 and la 15.
            const uint32_t stored = la < capacity ? la : capacity;
            ASSERT_EQ(std::memcmp(a.data(), b.data(), stored), 0) << "step " << step;
            ASSERT_EQ(TellStreamBuffer(fast.handle), TellStreamBuffer(byte.handle)) << "step " << step;
            ASSERT_TRUE(fast.host.calls == byte.host.calls) << "step " << step;
            fast.host.ClearCalls();
            byte.host.ClearCalls();
            if (got == kMessageLineTooLong) ++tooLong;
            if (got == kMessageLineNone) break;
        }
        // Without a line past the bound, the too-long answer would go unchecked at this read
        // limit.
        EXPECT_GT(tooLong, 0);
    }
}

}  // namespace
