// Progress shown on a terminal while a scan and a copy run.
#ifndef MBOXHOST_CLI_PROGRESS_H
#define MBOXHOST_CLI_PROGRESS_H

#include <cstdint>

#include "mboxfilter/mboxfilter.h"
#include "system/sys.h"

namespace host {

// ---- progress ----------------------------------------------------------------------

// While the scan runs: bytes read of the mailbox's size and messages found,
// redrawn on one line of standard error when it is a terminal.
class ScanProgress {
public:
    // A scan of in (extract and split), or of bytes Update is told (list).
    ScanProgress(bool show, const sys::InputFile &in) : show_(show), in_(&in) {}
    explicit ScanProgress(bool show) : show_(show) {}
    ~ScanProgress() { Clear(); }
    void Update(uint64_t messages);
    void Update(uint64_t done, uint64_t total, uint64_t messages);
    void Clear();

private:
    bool show_;
    const sys::InputFile *in_ = nullptr;
    int64_t lastDrawn_ = -1;
    bool drawn_ = false;
};

struct ProgressBar {
    bool show = false;
    long last = -1;
    // The whole job: the message being copied is one of many.
    uint64_t done = 0, total = 0;    // bytes of the messages already copied, of all of them
    uint64_t current = 0;            // bytes of the one being copied

    void Draw(uint32_t percent);
    void Clear();
    static uint32_t MBOX_CALL OnProgress(uintptr_t arg, uint32_t percent);
};


}  // namespace host

#endif
