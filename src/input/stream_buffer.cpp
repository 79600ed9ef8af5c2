// Creating, refilling, repositioning and releasing the reader.  Refills
// compare the host's position with the reader's before every read and seek
// only when they differ: other users of the same HostIO may have moved it.
#include "input/stream_buffer.h"

#include <cstring>

#include "input/line_end_search.h"

#include <cstdlib>

#include "mboxfilter/hostutil.h"
#include "platform/platform.h"

namespace {

// Debug and sanitizer builds stop at once when the block fields disagree,
// rather than let a scanner read outside the buffer later.
#if defined(MBOX_DEBUG_CHECKS)
void CheckReader(const StreamBuffer *sb) {
    if (sb->bytesLeft < 0 || static_cast<uint32_t>(sb->bytesLeft) > sb->bytesValid || sb->bytesValid > sb->bufferSize)
        std::abort();
}
#else
inline void CheckReader(const StreamBuffer *) {}
#endif

constexpr uint32_t kOptionValueRoom = 16;
constexpr int64_t kReach32 = 0x7FFFFFFF;
constexpr int64_t kReach64 = INT64_MAX;

// The host's 64-bit routines are used only when query 24 answers 0 and
// both of them are present.
bool Uses64BitRoutines(HostIO *io) {
    int32_t answer = io->getInfo != nullptr ? io->getInfo(io, MBOX_IO_QUERY_64BIT, nullptr) : -1;
    return answer == 0 && io->seek64 != nullptr && io->tell64 != nullptr;
}

// Option 112 in kilobytes.  0 would make a useless buffer, and more than
// 2^31 - 1 bytes a block whose signed count of unread bytes (bytesLeft)
// cannot hold it: both fall back to the default.
constexpr uint32_t kLargestBufferKB = static_cast<uint32_t>(INT32_MAX) / 1024;  // 2,097,151 KB

uint32_t ChooseBufferSize() {
    uint32_t value[kOptionValueRoom / 4] = {0, 0, 0, 0};
    uint32_t size = kOptionValueRoom;
    if (UTGetGlobalOption(MBOX_OPTION_BUFFER_KB, value, &size) != 0) return kDefaultBufferSize;
    uint32_t kilobytes = value[0];
    if (kilobytes == 0 || kilobytes > kLargestBufferKB) return kDefaultBufferSize;
    return kilobytes * 1024;
}

// Puts the host where the next read must start; false when a seek failed.
bool PositionHostForRead(StreamBuffer *sb) {
    HostIO *io = sb->io;
    if (Uses64BitRoutines(io)) {
        int64_t hostPos = 0;
        io->tell64(io, &hostPos);
        if (hostPos != sb->bufferPos) return io->seek64(io, MBOX_SEEK_SET, sb->bufferPos) == 0;
        return true;
    }
    uint32_t hostPos = 0;
    if (io->tell != nullptr) io->tell(io, &hostPos);
    uint32_t low = static_cast<uint32_t>(sb->bufferPos);
    uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(sb->bufferPos) >> 32);
    if (hostPos != low || high != 0)
        return io->seek != nullptr && io->seek(io, MBOX_SEEK_SET, static_cast<int32_t>(low)) == 0;
    return true;
}

void DropBlock(StreamBuffer *sb) {
    sb->bytesValid = 0;
    sb->bytesLeft = 0;
}

// Seek64 and Seek32 are inlined into both of their callers: extraction
// seeks back to every line end it copies, where one more call per line
// showed (a fifth of an instruction per extracted byte).
#if defined(__GNUC__)
#define MBOX_SEEK_INLINE inline __attribute__((always_inline))
#else
#define MBOX_SEEK_INLINE inline
#endif

MBOX_SEEK_INLINE SeekStatus Seek64(StreamBuffer *sb, uint16_t mode, int64_t offset) {
    HostIO *io = sb->io;
    int64_t target = offset;
    if (mode == MBOX_SEEK_CUR) {
        target = offset + TellStreamBuffer(sb);
    } else if (mode == MBOX_SEEK_END) {
        if (io->seek64(io, MBOX_SEEK_END, offset) != 0) return kSeekFailed;
        if (io->tell64(io, &target) != 0) return kSeekFailed;
    }
    if (SeekWithinBlock(sb, target)) return kSeekDone;
    DropBlock(sb);
    int32_t result = io->seek64(io, MBOX_SEEK_SET, target);
    sb->bufferPos = target;
    return result == 0 ? kSeekDone : kSeekFailed;
}

// The 32-bit routines work on the low 32 bits of everything; only targets
// below 2^31 are meaningful there.
MBOX_SEEK_INLINE SeekStatus Seek32(StreamBuffer *sb, uint16_t mode, int64_t offset) {
    HostIO *io = sb->io;
    uint32_t target = static_cast<uint32_t>(offset);
    if (mode == MBOX_SEEK_CUR) {
        target += static_cast<uint32_t>(TellStreamBuffer(sb));
    } else if (mode == MBOX_SEEK_END) {
        if (io->seek == nullptr || io->seek(io, MBOX_SEEK_END, static_cast<int32_t>(target)) != 0)
            return kSeekFailed;
        if (io->tell == nullptr || io->tell(io, &target) != 0) return kSeekFailed;
    }
    if (SeekWithinBlock(sb, static_cast<int64_t>(target))) return kSeekDone;
    DropBlock(sb);
    int32_t result = io->seek != nullptr ? io->seek(io, MBOX_SEEK_SET, static_cast<int32_t>(target)) : -1;
    sb->bufferPos = static_cast<int32_t>(target);
    return result == 0 ? kSeekDone : kSeekFailed;
}

}  // namespace

StreamBuffer *CreateStreamBuffer(HostIO *io) {
    uint32_t bufferSize = ChooseBufferSize();
    auto *sb = static_cast<StreamBuffer *>(PlatformAlloc(sizeof(StreamBuffer)));
    if (sb == nullptr) return nullptr;
    sb->self = sb;
    sb->buffer = static_cast<uint8_t *>(PlatformAlloc(bufferSize));
    if (sb->buffer == nullptr) {
        PlatformFree(sb);
        return nullptr;
    }
    sb->bufferSize = bufferSize;
    sb->bytesLeft = 0;
    sb->bytesValid = 0;
    sb->bufferPos = 0;
    sb->cursor = sb->buffer;
    sb->io = io;
    return sb;
}

void DestroyStreamBuffer(StreamBuffer *sb) {
    if (sb->buffer != nullptr) PlatformFree(sb->buffer);
    PlatformFree(sb->self);
}

uint16_t RefillStreamBuffer(StreamBuffer *sb) {
    sb->bufferPos += sb->bytesValid;
    if (!PositionHostForRead(sb)) {
        sb->bytesValid = 0;
    } else if (sb->io->read(sb->io, sb->buffer, sb->bufferSize, &sb->bytesValid) != 0) {
        sb->bytesValid = 0;
    }
    // A host that claims more than the buffer holds is not believed.
    if (sb->bytesValid > sb->bufferSize) sb->bytesValid = sb->bufferSize;
    if (sb->bytesValid == 0) {
        sb->bytesLeft = 0;
        return kEndOfInput;
    }
    sb->bytesLeft = static_cast<int32_t>(sb->bytesValid - 1);
    sb->cursor = sb->buffer + 1;
    CheckReader(sb);
    return sb->buffer[0];
}

SeekStatus SeekStreamBuffer(StreamBuffer *sb, uint16_t mode, int64_t offset) {
    if (mode != MBOX_SEEK_CUR && mode != MBOX_SEEK_END) mode = MBOX_SEEK_SET;
    SeekStatus status = Uses64BitRoutines(sb->io) ? Seek64(sb, mode, offset) : Seek32(sb, mode, offset);
    CheckReader(sb);
    return status;
}

SeekStatus SeekStreamBufferHere(StreamBuffer *sb) {
    SeekStatus status = kSeekDone;
    if (!Uses64BitRoutines(sb->io)) {
        status = Seek32(sb, MBOX_SEEK_SET, TellStreamBuffer(sb));  // they reach the low 32 bits only
    } else if (sb->bytesLeft <= 0) {
        status = Seek64(sb, MBOX_SEEK_SET, TellStreamBuffer(sb));  // the block is used up: the host is called
    }
    CheckReader(sb);
    return status;
}

uint16_t SkipToLineEnd(StreamBuffer *sb) {
    for (;;) {
        if (sb->bytesLeft > 0) {
            const uint8_t *p = sb->cursor;
            const uint8_t *end = p + sb->bytesLeft;
            p = FindLineEnd(sb->buffer, p, end);
            if (p < end) {
                sb->bytesLeft -= static_cast<int32_t>(p + 1 - sb->cursor);
                sb->cursor = const_cast<uint8_t *>(p) + 1;
                return *p;
            }
            sb->cursor = const_cast<uint8_t *>(end);
            sb->bytesLeft = 0;
        }
        // The block is used up: the next byte comes with a refill.
        uint16_t c = GetStreamByte(sb);
        if (c == kEndOfInput || c == '\n' || c == '\r') return c;
    }
}

int64_t StreamReachLimit(StreamBuffer *sb) { return Uses64BitRoutines(sb->io) ? kReach64 : kReach32; }
