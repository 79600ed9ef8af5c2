// The buffered reader over the host's I/O record: the only code that calls
// the host's read, seek, tell and getInfo routines.  Scanners and
// extraction use the inline byte operations below and SeekStreamBuffer.
//
// Easy to get wrong:
//  - 0xFFFF (kEndOfInput) is the end of the input (also a failed read or
//    repositioning), a value of the byte operations only: a seek reports
//    kSeekFailed, the line readers their own answers;
//    stepping back after it must leave the reader at the end.
//  - Positions are bufferPos + (bytesValid - bytesLeft), never kept apart.
//  - Whether the host's 64-bit routines may be used is asked again at every
//    refill and seek (getInfo query 24).
#ifndef MBOXFILTER_INPUT_STREAM_BUFFER_H
#define MBOXFILTER_INPUT_STREAM_BUFFER_H

#include <cstdint>
#include <cstdlib>

#include "mboxfilter/mboxfilter.h"

// GetStreamByte's end of the input (also a failed read or repositioning).
constexpr uint16_t kEndOfInput = 0xFFFF;

// Status of SeekStreamBuffer; the filter's own callers do not act on it.
enum SeekStatus : uint16_t {
    kSeekDone = 0,
    kSeekFailed = 1,  // a host routine failed; after a failed mode-0 seek the reader stands at the target, empty
};
constexpr uint32_t kDefaultBufferSize = 2 * 1024;

struct StreamBuffer {
    int32_t bytesLeft;    // buffered bytes not yet consumed
    uint32_t bytesValid;  // bytes the last host read placed in the buffer
    int64_t bufferPos;    // stream offset of the first buffered byte
    uint8_t *cursor;      // next unread buffered byte
    HostIO *io;
    StreamBuffer *self;
    uint8_t *buffer;
    uint32_t bufferSize;
};

StreamBuffer *CreateStreamBuffer(HostIO *io);
void DestroyStreamBuffer(StreamBuffer *sb);
uint16_t RefillStreamBuffer(StreamBuffer *sb);
SeekStatus SeekStreamBuffer(StreamBuffer *sb, uint16_t mode, int64_t offset);
// SeekStreamBuffer(sb, MBOX_SEEK_SET, TellStreamBuffer(sb)), the return to
// a recognised line the reader still stands on, with the same host calls:
// with the 64-bit routines and unread bytes in the block that seek moves
// nothing, so only the capability query is made.
SeekStatus SeekStreamBufferHere(StreamBuffer *sb);

// Largest offset the host routines now in use can reach (the 32-bit
// routines only define targets below 2^31).
int64_t StreamReachLimit(StreamBuffer *sb);

// Passes over the bytes up to and including the next CR or LF and returns
// that byte, or kEndOfInput.  It walks the buffered block directly, so a
// body line costs a byte search rather than a GetStreamByte per byte; the
// reader afterwards stands exactly where GetStreamByte would have left it.
uint16_t SkipToLineEnd(StreamBuffer *sb);

// The run interface: the bytes the block holds beyond the reader, for the
// readers that look at a line where it lies rather than a byte at a time.
// `block` is the first byte of the whole buffered block (a search may read
// back from `end` as far as there), [begin, end) the bytes not yet
// consumed; empty when the block is used up or dropped.
struct BufferedSpan {
    const uint8_t *block;
    const uint8_t *begin;
    const uint8_t *end;
    uint32_t Size() const { return static_cast<uint32_t>(end - begin); }
    bool Empty() const { return begin == end; }
};

// Between the reader's operations bytesLeft is never negative (it is below
// zero only inside GetStreamByte, until the refill sets it).
inline BufferedSpan Buffered(const StreamBuffer *sb) {
#if defined(MBOX_DEBUG_CHECKS)
    if (sb->bytesLeft < 0) std::abort();
#endif
    return BufferedSpan{sb->buffer, sb->cursor, sb->cursor + static_cast<uint32_t>(sb->bytesLeft)};
}

// Takes the first n bytes of the span (n <= its size) as read, exactly as
// n GetStreamByte calls that did not reach the block's end.
inline void Consume(StreamBuffer *sb, uint32_t n) {
    sb->cursor += n;
    sb->bytesLeft -= static_cast<int32_t>(n);
}

// Consume up to `to`, a place in the span.
inline void ConsumeTo(StreamBuffer *sb, const uint8_t *to) { Consume(sb, static_cast<uint32_t>(to - sb->cursor)); }

inline uint16_t GetStreamByte(StreamBuffer *sb) {
    if (--sb->bytesLeft < 0) return RefillStreamBuffer(sb);
    return *sb->cursor++;
}

// Steps back over the last byte handed out.  After the end-of-input value
// nothing of the current block lies behind the reader (a refill that found
// nothing leaves bytesLeft == bytesValid), so the reader stays at the end.
inline void UngetStreamByte(StreamBuffer *sb) {
    if (sb->bytesLeft < static_cast<int32_t>(sb->bytesValid)) {
        ++sb->bytesLeft;
        --sb->cursor;
    }
}

// Steps back over the last n bytes handed out when all of them lie in the
// buffered block (no host call); otherwise moves the reader to `target`,
// their first byte, with SeekStreamBuffer.  After the end-of-input value
// nothing lies behind the reader, so the seek is always taken then.
inline void StepBackTo(StreamBuffer *sb, uint32_t n, int64_t target) {
    if (sb->bytesValid - static_cast<uint32_t>(sb->bytesLeft) >= n) {
        sb->bytesLeft += static_cast<int32_t>(n);
        sb->cursor -= n;
        return;
    }
    SeekStreamBuffer(sb, MBOX_SEEK_SET, target);
}

inline int64_t TellStreamBuffer(const StreamBuffer *sb) {
    return sb->bufferPos + static_cast<uint32_t>(sb->bytesValid - static_cast<uint32_t>(sb->bytesLeft));
}

// Where the block's first byte lies in the stream: when it changes, the
// same addresses of the block hold other bytes of the mailbox, though the
// reader may have been put back where it stood.
inline int64_t BlockStart(const StreamBuffer *sb) { return sb->bufferPos; }

// In-buffer move: two fields change and the host is not called.  The
// target's place in the block is one unsigned difference, which a target
// before the block wraps beyond any block's size: one 64-bit subtraction
// and compare where two signed compares and an addition cost the 32-bit
// build a score of instructions on every return to a recognised line.
inline bool SeekWithinBlock(StreamBuffer *sb, int64_t target) {
    const uint64_t into64 = static_cast<uint64_t>(target) - static_cast<uint64_t>(sb->bufferPos);
    if (into64 >= sb->bytesValid) return false;
    const uint32_t into = static_cast<uint32_t>(into64);
    sb->bytesLeft = static_cast<int32_t>(sb->bytesValid - into);
    sb->cursor = sb->buffer + into;
    return true;
}

// The capability query that every seek makes, for the inline returns
// below, whose move stays in the block whatever the host answers.
inline void AskCapability(StreamBuffer *sb) {
    HostIO *io = sb->io;
    if (io->getInfo != nullptr) io->getInfo(io, MBOX_IO_QUERY_64BIT, nullptr);
}

// SeekStreamBuffer(sb, MBOX_SEEK_SET, position), inline where that seek
// moves nothing, for a caller that knows the reader stands at position (it
// found the block and the bytes taken in it as they were when it stood
// there): with unread bytes of its block ahead, and position within the
// reach of the 32-bit routines too, the seek stays in the block whichever
// routines the host's answer chooses.  The host sees the same calls: the
// capability query every seek makes, and nothing else.  Extraction returns
// so after every progress call, where the host may have moved the reader.
inline SeekStatus SeekStreamBufferStaying(StreamBuffer *sb, int64_t position) {
#if defined(MBOX_DEBUG_CHECKS)
    if (TellStreamBuffer(sb) != position) std::abort();
#endif
    if (sb->bytesLeft > 0 && static_cast<uint64_t>(position) <= UINT32_MAX) {
        AskCapability(sb);
        return kSeekDone;
    }
    return SeekStreamBuffer(sb, MBOX_SEEK_SET, position);
}

// SeekStreamBuffer(sb, MBOX_SEEK_SET, position), inline where the position
// lies in the buffered block and within the reach of the 32-bit routines
// too: the seek then stays in the block whichever routines the host's
// answer chooses (the difference SeekWithinBlock takes).  The host sees
// the same calls: the capability query every seek makes, and nothing else.
// The scan returns so to each separator line it tested and to the blank
// line before it, twice a message.
inline SeekStatus SeekStreamBufferInBlock(StreamBuffer *sb, int64_t position) {
    // The reader moves before the query, which the host answers from its
    // own record: what it sees is the same.
    if (static_cast<uint64_t>(position) <= UINT32_MAX && SeekWithinBlock(sb, position)) {
        AskCapability(sb);
        return kSeekDone;
    }
    return SeekStreamBuffer(sb, MBOX_SEEK_SET, position);
}

#endif
