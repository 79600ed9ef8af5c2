// The scan that extract and split make before they copy, on one thread or
// (-j) in ranges, and the copies after it: through the one document, or,
// after a scan in ranges, each through a window that starts at the
// message's separator line (parallel.h), and where such a window would read
// the message otherwise (its separator line gives the other flavour),
// through one scan of the whole mailbox made when first needed.
//
// What is easy to get wrong: the rows go to the command's MessageIndex in
// both cases, numbered as one scan numbers them; the fallback scan feeds an
// index of its own, so the command's is not counted twice.
#ifndef MBOXHOST_COPYSOURCE_H
#define MBOXHOST_COPYSOURCE_H

#include <memory>
#include <string>

#include "jobs/options.h"
#include "loaded/loaded_filter.h"
#include "jobs/parallel.h"
#include "system/sys.h"

namespace host {

// jobs.h is not included here: its second half has no include guard.
class MessageIndex;

class CopySource {
public:
    // doc: the command's document over in, opened, its sink index.
    CopySource(const Options &o, const Filter &filter, const std::string &path, sys::InputFile &in, Document &doc,
               MessageIndex &index);
    ~CopySource();
    // The scan, with the command's reports; kExitOk or the exit status.
    ExitCode Scan(bool showProgress);
    // Copies the message request->messageNumber names, as Document::Extract
    // does; *failed: kExitOk, or the status of a failure already reported.
    uint16_t Extract(SpecialRequest *request, ProgressCallback progress, uintptr_t arg, uint16_t *status,
                     ExitCode *failed);
    // A read of a window failed (after the copies).
    bool ReadFailed() const { return windows_.ReadFailed(); }
    std::string ReadErrorText() const { return windows_.ReadErrorText(); }

private:
    const Options &o_;
    const Filter &filter_;
    const std::string &path_;
    sys::InputFile &in_;
    Document &doc_;
    MessageIndex &index_;
    bool inRanges_ = false;
    WindowExtractor windows_;
    std::unique_ptr<MessageIndex> again_;
    std::unique_ptr<Document> whole_;
};

}  // namespace host

#endif
