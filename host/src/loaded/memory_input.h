// A mailbox held in memory as the filter's input record: the host
// hands header text to the filter through one, to have it decoded.
#ifndef MBOXHOST_MEMORY_INPUT_H
#define MBOXHOST_MEMORY_INPUT_H

#include <cstdint>
#include <cstring>
#include <string>

#include "mboxfilter/mboxfilter.h"

namespace host {

// Serves the bytes of a string through the callbacks of a HostIO record. The constructor fills the
// record, and the callbacks that need the object get back to it from the HostIO pointer they are
// handed. Reads and seeks move one shared 64-bit position, which both tell callbacks report. The
// bytes are referenced, not copied.
class MemoryInput {
public:
    HostIO io;  // first member: the filter sees only this

    // bytes must outlive the record.
    explicit MemoryInput(const std::string &bytes) : bytes_(bytes) {
        // Zeroed first, so that a member not assigned below reads as null or 0.
        std::memset(&io, 0, sizeof io);
        io.read = &Read;
        io.write = [](HostIO *, const void *, uint32_t, uint32_t *count) -> int32_t {
            *count = 0;
            return -1;
        };
        io.seek = [](HostIO *h, uint32_t mode, int32_t offset) -> int32_t { return Self(h)->SeekTo(mode, offset); };
        io.tell = [](HostIO *h, uint32_t *position) -> int32_t {
            *position = static_cast<uint32_t>(Self(h)->position_);
            return 0;
        };
        // Success for this query alone goes with seek64 and tell64 being set below; the result
        // pointer is left untouched.
        io.getInfo = [](HostIO *, uint32_t query, void *) -> int32_t { return query == MBOX_IO_QUERY_64BIT ? 0 : -1; };
        io.seek64 = [](HostIO *h, uint32_t mode, int64_t offset) -> int32_t { return Self(h)->SeekTo(mode, offset); };
        io.tell64 = [](HostIO *h, int64_t *position) -> int32_t {
            *position = Self(h)->position_;
            return 0;
        };
    }
    MemoryInput(const MemoryInput &) = delete;
    MemoryInput &operator=(const MemoryInput &) = delete;

private:
    // Holds only while io lies at offset 0: a member put before it, or a virtual function, would
    // break the cast.
    static MemoryInput *Self(HostIO *h) { return reinterpret_cast<MemoryInput *>(h); }
    static int32_t MBOX_CALL Read(HostIO *h, void *buffer, uint32_t size, uint32_t *count) {
        MemoryInput *self = Self(h);
        int64_t left = static_cast<int64_t>(self->bytes_.size()) - self->position_;
        // With 10 bytes, position 8 and size 4, n is 2; the next read gets 0 and still succeeds.
        uint32_t n = left <= 0 ? 0 : (static_cast<uint64_t>(left) < size ? static_cast<uint32_t>(left) : size);
        if (n > 0) std::memcpy(buffer, self->bytes_.data() + self->position_, n);
        self->position_ += n;
        *count = n;
        return 0;
    }
    int32_t SeekTo(uint32_t mode, int64_t offset) {
        int64_t base = mode == MBOX_SEEK_SET ? 0 : mode == MBOX_SEEK_CUR ? position_ : static_cast<int64_t>(bytes_.size());
        // A refused seek leaves the position alone. Going past the end is allowed, and reads there
        // give 0 bytes.
        if (mode > MBOX_SEEK_END || base + offset < 0) return -1;
        position_ = base + offset;
        return 0;
    }

    const std::string &bytes_;
    int64_t position_ = 0;
};

}  // namespace host

#endif
