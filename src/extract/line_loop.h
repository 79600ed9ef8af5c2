// The copy's line loop, the per-line work of every extraction: the line
// ends found a chunk at a time ahead of the reader, the common line's copy
// into lineBuf, the writer's and the progress routine's calls and the
// return after them.  extract.cpp includes this twice, each time inside a
// namespace of its own: once as the product's targets build it (SSE2), and
// natively once more for processors with AVX2 (32 bytes a compare), which
// ExtractMessage chooses at every copy; MBOX_LINE_LOOP_AVX2 says which.
//
// Easy to get wrong:
//  - No include guard, and no #include here: whatever this uses comes in
//    before the first inclusion, so that nothing outside these namespaces
//    is built for AVX2 (an inline routine of another header built so could
//    be the copy the linker keeps for every caller).
//  - Both instances make the same host calls with the same bytes, sizes and
//    percentages: only the search and the copy differ, and no instruction
//    that rounds a double differently (AVX2 brings no fused multiply-add).
//  - The line ends found ahead stand for the reader's block as it is; the
//    byte path and a progress routine that moved the reader forget them.
//    Whether it moved is told by the position natively and, in 32-bit
//    code, by the block's start and the bytes taken in it: the same test.

// The line ends of the block ahead of the reader, found a chunk at a time
// (64 bytes natively, 32 in the 32-bit build: one register of bits) and
// handed out a line at a time, so that the search does not stop and start
// again at every line, and a line's end costs no branch on its length.
// The bits stand for bytes of the reader's block as it is: a refill puts
// other bytes there, so the copy forgets them whenever it leaves the lines
// it takes where they lie (Forget).  Chunks are taken only where 64 more
// bytes lie in the block behind them, so that a line found in one can be
// copied 64 bytes a step.
class LineEndsAhead {
public:
    // The first line end at or after p, or null when it lies in the
    // block's last bytes (searched line by line).
    const uint8_t *Next(const uint8_t *p, const uint8_t *blockEnd) {
        const uintptr_t into = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base_);
        if (into >= kChunk) {
            if (blockEnd - p < kReach) return nullptr;
            base_ = p;
            bits_ = MaybeLineEnds(p);
        } else {
            bits_ &= ~Bits{0} << into;  // the ends of lines already taken
        }
        for (;;) {
            while (bits_ == 0) {
                if (blockEnd - base_ < kChunk + kReach) {
                    base_ = nullptr;  // nothing known of the next chunk
                    return nullptr;
                }
                base_ += kChunk;
                bits_ = MaybeLineEnds(base_);
            }
            const uint8_t *at = base_ + LowestBit(bits_);
            if (*at == kLF || *at == kCR) return at;
            bits_ &= bits_ - 1;  // a tab, form feed or the like
        }
    }
    void Forget() { base_ = nullptr; }

private:
#if defined(__x86_64__)
    using Bits = uint64_t;
    static unsigned LowestBit(Bits bits) { return static_cast<unsigned>(__builtin_ctzll(bits)); }
#else
    using Bits = uint32_t;
    static unsigned LowestBit(Bits bits) { return static_cast<unsigned>(__builtin_ctz(bits)); }
#endif
    static constexpr unsigned kChunk = sizeof(Bits) * 8;
    static constexpr ptrdiff_t kReach = kChunk + 64;  // a chunk and the 64 bytes a copy may read behind it

    // Bit i set when byte i of the chunk at p may be a CR or an LF: one
    // compare per 16 bytes (32 with AVX2) finds the bytes from 0x08 to 0x0F (ORed with 7
    // they are 0x0F); Next tells the line ends from the rest.
    static Bits MaybeLineEnds(const uint8_t *p) {
        Bits bits = 0;
#if MBOX_LINE_LOOP_AVX2
        const __m256i seven = _mm256_set1_epi8(7);
        const __m256i fifteen = _mm256_set1_epi8(15);
        for (unsigned i = 0; i < kChunk; i += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
            bits |= static_cast<Bits>(static_cast<uint32_t>(
                        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(v, seven), fifteen))))
                    << i;
        }
#elif defined(__SSE2__)
        const __m128i seven = _mm_set1_epi8(7);
        const __m128i fifteen = _mm_set1_epi8(15);
        for (unsigned i = 0; i < kChunk; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            bits |= static_cast<Bits>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, seven), fifteen))))
                    << i;
        }
#else
        for (unsigned i = 0; i < kChunk; ++i)
            if ((p[i] | 7) == 15) bits |= Bits{1} << i;
#endif
        return bits;
    }

    const uint8_t *base_ = nullptr;  // the chunk the bits stand for
    Bits bits_ = 0;
};

// The 64 bytes at `from` to `to`, 16 a step (32 with AVX2).
inline void Copy64(uint8_t *to, const uint8_t *from) {
#if MBOX_LINE_LOOP_AVX2
    for (unsigned i = 0; i < 64; i += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + i)));
#elif defined(__SSE2__)
    for (unsigned i = 0; i < 64; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i)));
#else
    std::memcpy(to, from, 64);
#endif
}

// The 64 bytes at `from` and the 64 at `from + tail` to the same places
// at `to` (tail 0 for a line of up to 64 bytes: the same bytes twice).
// With AVX2 the four loads come before the four stores (lineBuf never
// overlaps the block): stored one pair after the other, GCC kept a copy of
// the last register on the stack.
inline void CopyHeadAndTail(uint8_t *to, const uint8_t *from, uint32_t tail) {
#if MBOX_LINE_LOOP_AVX2
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 32));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + tail));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + tail + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), a0);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32), a1);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + tail), b0);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + tail + 32), b1);
#else
    Copy64(to, from);
    Copy64(to + tail, from + tail);
#endif
}

// TakeLineInBlock with the line end from `ends`: the common line of up to
// 128 bytes is copied as the 64 bytes at its start and the 64 that end it
// (overlapping; a shorter line takes its first 64 bytes), with no branch
// on its length: the bytes behind its zero byte may hold the start of the
// next line, never anything beyond the block, lineBuf's capacity or the
// line bound.  The block's last bytes go to TakeLineInBlock.
inline uint32_t TakeLineAhead(StreamBuffer *sb, MBOXBuffer *buf, const LineRoom &lineRoom, LineEndsAhead *ends,
                              int64_t lineStart, int64_t lastEnd) {
    const BufferedSpan span = Buffered(sb);
    const uint8_t *p = span.begin;
    const uint8_t *blockEnd = span.end;
    const uint8_t *lineEnd = ends->Next(p, blockEnd);
    if (lineEnd == nullptr) return TakeLineInBlock(sb, buf, lineStart, lastEnd);
#if defined(MBOX_DEBUG_CHECKS)
    if (FindLineEnd(span.block, p, blockEnd) != lineEnd || blockEnd - p < 64) std::abort();
#endif
    const uint8_t *next = lineEnd + 1;
    if (*lineEnd == kCR && *next == kLF) ++next;  // the chunk has 64 bytes behind it
    const uint32_t length = static_cast<uint32_t>(next - p);
    if (length >= lineRoom.room) return 0;  // also where lineBuf has no room: the byte path
    if (ReachesPast(lineStart, length, lastEnd)) return 0;
    uint8_t *to = lineRoom.data;
    if (length <= 128) {
        const uint32_t tail = length > 64 ? length - 64 : 0;
        CopyHeadAndTail(to, p, tail);
    } else {
        CopyLineOutOfStep(to, p, length);
    }
    to[length] = 0;
    buf->length = length;
    Consume(sb, length);
    return length;
}


// The copy's line loop from `start` (the reader stands there) to `end`;
// its result as VwDoSpecial gives it.  One instance per bound, so that the
// tests of the common line are made for the one at hand only.
template <CopyBound kBound>
uint32_t CopyLines(StreamBuffer *h, const CopyRange &range, MBOXProc *proc) {
    constexpr bool kBySeparator = kBound == CopyBound::kNextSeparator;
    const int64_t end = range.end;
    // The host's routines as locals: a call cannot change them, so they
    // are not read again through the request after every call.
    HostIO *const writer = range.writer;
    const ProgressCallback progress = range.progress;
    const uintptr_t progressArg = range.progressArg;
    const int64_t lastEnd = LastEndOf(kBound, end);
    // The line openings that CopyMessageLine looks at first: a ">" always;
    // by offset a blank line (the separator may follow), and in a "from -"
    // mailbox every line.  Any other line is taken where it lies.
    const bool everyLineTested = kBySeparator && proc->fromDashStyle != 0;
    MBOXBuffer *buf = &proc->lineBuf;
    LineRoom lineRoom(buf);
    LineEndsAhead ends;
    PercentMeter meter(range.start, end);
    uint32_t result = 0;
    int64_t position = range.start;
    while (position < end && result == 0) {
        uint32_t length = 0;
        const BufferedSpan span = Buffered(h);
        if (!span.Empty() && !everyLineTested) {
            const uint8_t first = *span.begin;
            if (first != kQuote && !(kBySeparator && IsLineEnd(first)))
                length = TakeLineAhead(h, buf, lineRoom, &ends, position, lastEnd);
        }
        if (length != 0) {
            if (!WriteBytes(writer, buf->data, length)) return MBOX_SPECIAL_SHORT_WRITE;
        } else {
            ends.Forget();  // the byte path may refill the block
            const uint16_t answer = CopyMessageLine(h, position, kBound, end, writer, proc);
            lineRoom = LineRoom(buf);  // and grow lineBuf
            if (answer == kCopyShortWrite) return MBOX_SPECIAL_SHORT_WRITE;
            if (answer == kCopyReadFailed) return MBOX_SPECIAL_READ_FAILED;
            if (answer != kCopiedLine) break;  // the next separator, or the end of the input
        }
        position = TellStreamBuffer(h);
        if (progress != nullptr) {
            const int64_t block = BlockStart(h);
#if !defined(__x86_64__)
            const uint32_t taken = static_cast<uint32_t>(position - block);
#endif
            result = progress(progressArg, meter.At(position));
#if defined(__x86_64__)
            const bool stays = TellStreamBuffer(h) == position && BlockStart(h) == block;
#else
            // The same in 32-bit code: with the block where it was, the
            // bytes taken in it tell the position, in one register, not two.
            const bool stays = BlockStart(h) == block && static_cast<uint32_t>(TellStreamBuffer(h) - BlockStart(h)) == taken;
#endif
            const bool moved = !stays || buf->data != lineRoom.data;
            if (__builtin_expect(moved, 0)) {
                // The host moved the shared reader from its progress
                // routine, perhaps copying another message there, which
                // refills the block (from another place: the reader, put
                // back, may stand in it at other addresses) and may grow
                // lineBuf: the copy goes on from the line's end with both
                // as they are now.
                ends.Forget();
                SeekStreamBuffer(h, MBOX_SEEK_SET, position);
                lineRoom = LineRoom(buf);
            } else {
                SeekStreamBufferStaying(h, position);
            }
        }
    }
    return result;
}

