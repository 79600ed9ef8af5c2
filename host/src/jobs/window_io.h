// A mailbox file seen by a filter from a window's start on (the scan in
// ranges, jobs/parallel.h; a listing resumed from its index, jobs/index.h).
//
// What is easy to get wrong: the filter takes the record for the whole
// HostIO, so io must stay the first member; a seek before the window's
// start fails as one before a file's start would, and every read goes
// through the file's own record so that its observer and its count of
// bytes read see each block where it lay in the mailbox.
#ifndef MBOXHOST_WINDOW_IO_H
#define MBOXHOST_WINDOW_IO_H

#include <cstdint>
#include <cstring>

#include "system/sys.h"

namespace host {

// The file seen from a window's start: offset 0 is base.  The filter reads
// through this record only; the file's own record does the work, so that
// its observer sees where each block lay in the mailbox.
struct WindowIO {
    HostIO io;  // first member: the filter sees only this
    sys::InputFile *file = nullptr;
    int64_t base = 0;

    static WindowIO *Self(HostIO *io) { return reinterpret_cast<WindowIO *>(io); }
    HostIO *Inner() { return &file->io; }

    static int32_t MBOX_CALL Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
        return Self(io)->Inner()->read(Self(io)->Inner(), buffer, size, count);
    }
    static int32_t MBOX_CALL Write(HostIO *, const void *, uint32_t, uint32_t *count) {
        *count = 0;
        return -1;
    }
    static int32_t MBOX_CALL Seek64(HostIO *io, uint32_t mode, int64_t offset) {
        WindowIO *w = Self(io);
        int64_t target = 0;
        switch (mode) {
            case MBOX_SEEK_SET: target = w->base + offset; break;
            case MBOX_SEEK_CUR: target = w->file->Position() + offset; break;
            case MBOX_SEEK_END: target = w->file->Size() + offset; break;
            default: return -1;
        }
        // Before the window is before the file for this scan.
        if (offset < 0 && mode == MBOX_SEEK_SET) return -1;
        if (target < w->base) return -1;
        return w->Inner()->seek64(w->Inner(), MBOX_SEEK_SET, target);
    }
    static int32_t MBOX_CALL Seek(HostIO *io, uint32_t mode, int32_t offset) { return Seek64(io, mode, offset); }
    static int32_t MBOX_CALL Tell64(HostIO *io, int64_t *position) {
        *position = Self(io)->file->Position() - Self(io)->base;
        return 0;
    }
    static int32_t MBOX_CALL Tell(HostIO *io, uint32_t *position) {
        int64_t p = Self(io)->file->Position() - Self(io)->base;
        *position = static_cast<uint32_t>(p);
        return p >= 0 && p <= static_cast<int64_t>(UINT32_MAX) ? 0 : -1;
    }
    static int32_t MBOX_CALL GetInfo(HostIO *io, uint32_t query, void *answer) {
        return Self(io)->Inner()->getInfo(Self(io)->Inner(), query, answer);
    }

    WindowIO() {
        std::memset(&io, 0, sizeof io);
        io.read = &Read;
        io.write = &Write;
        io.seek = &Seek;
        io.tell = &Tell;
        io.getInfo = &GetInfo;
        io.seek64 = &Seek64;
        io.tell64 = &Tell64;
    }
};

}  // namespace host

#endif
