// The pieces that extract and split share: the message list of the command
// line, the writer record handed to the filter, and progress on a terminal.
#include "jobs.h"

#include <cstring>
#include <new>

#include "dates.h"
#include "text.h"

namespace host {

// ---- the writer -----------------------------------------------------------------

namespace {
// The count is zeroed too, so that a caller that looks at it finds no bytes delivered.
int32_t MBOX_CALL RefuseRead(HostIO *, void *, uint32_t, uint32_t *count) {
    *count = 0;
    return -1;
}
int32_t MBOX_CALL RefuseSeek(HostIO *, uint32_t, int32_t) { return -1; }
int32_t MBOX_CALL RefuseTell(HostIO *, uint32_t *) { return -1; }
int32_t MBOX_CALL RefuseGetInfo(HostIO *, uint32_t, void *) { return -1; }
int32_t MBOX_CALL RefuseSeek64(HostIO *, uint32_t, int64_t) { return -1; }
int32_t MBOX_CALL RefuseTell64(HostIO *, int64_t *) { return -1; }
}  // namespace

MessageWriter::MessageWriter(sys::OutputFile *out) : out_(out) {
    // The filter only writes through this record; anything else is refused.
    HostIO &io = link_.io;
    std::memset(&io, 0, sizeof io);
    io.read = &RefuseRead;
    io.write = &Write;
    io.seek = &RefuseSeek;
    io.tell = &RefuseTell;
    io.getInfo = &RefuseGetInfo;
    io.seek64 = &RefuseSeek64;
    io.tell64 = &RefuseTell64;
    link_.owner = this;
}

// The base writer passes the bytes on as they are and ignores whether they begin a line; Write
// supplies that flag for writers that need it.
bool MessageWriter::Take(const char *data, uint32_t length, bool) { return Put(data, length); }

int32_t MBOX_CALL MessageWriter::Write(HostIO *io, const void *data, uint32_t length, uint32_t *count) {
    // The filter hands back just the HostIO pointer, so the cast relies on io being the first
    // member of Link.
    MessageWriter *self = reinterpret_cast<Link *>(io)->owner;
    const char *bytes = static_cast<const char *>(data);
    bool ok = false;
    // Nothing may unwind through the filter: a refusal is a failed write.
    try {
        ok = self->Take(bytes, length, self->atLineStart_);
    } catch (const std::bad_alloc &) {
        // Remembered here because the exception ends in this function; CopyMessages asks for it
        // once the filter has returned and throws bad_alloc again.
        self->outOfMemory_ = true;
    }
    // Set after Take, which needs the state before this write. An empty write has no last byte and
    // leaves the flag alone; a lone CR counts as a line end as well.
    if (length > 0) self->atLineStart_ = bytes[length - 1] == '\n' || bytes[length - 1] == '\r';
    *count = ok ? length : 0;
    return ok ? 0 : -1;
}

// An empty answer means success, and CopyMessages tests for just that. out is read for a short
// write alone, where its error text gives the reason.
std::string ExtractionFailure(uint16_t result, const std::string &what, const std::string &mailbox,
                              const sys::OutputFile &out, const std::string &where) {
    switch (result) {
        case MBOX_STATUS_OK:
            return "";
        case MBOX_STATUS_NO_SUCH_MESSAGE:
            return "no " + what + " in " + mailbox;
        case MBOX_SPECIAL_SHORT_WRITE:
            return "cannot write " + where + ": " + out.ErrorText();
        case MBOX_SPECIAL_READ_FAILED:
            // The filter's line buffer could not grow to hold the line.
            return what + " of " + mailbox + " holds a line too long to be held in memory";
        case MBOX_SPECIAL_NO_REQUEST:
            return "the filter did not receive the extraction request";
        default:
            return "the copy of " + what + " stopped early (the filter answered " + std::to_string(result) + ")";
    }
}

// ---- progress --------------------------------------------------------------------

namespace {
std::string Megabytes(int64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return buf;
}
}  // namespace

void ScanProgress::Update(uint64_t messages) {
    if (!show_) return;
    int64_t at = in_.Position(), size = in_.Size();
    // Redrawn every 1/1000 of the mailbox or 4 MB, whichever comes first.
    int64_t step = size / 1000;
    // A mailbox of 1 GB redraws every 1,000,000 bytes. One of 10 GB would give 10,000,000 and is
    // held to 4,194,304, as is one under 1000 bytes, whose step would be 0.
    if (step <= 0 || step > (4 << 20)) step = 4 << 20;
    // A negative lastDrawn_ lets the first call through, and reaching the size lets the last one
    // through, so the line can end at 100%.
    if (lastDrawn_ >= 0 && at - lastDrawn_ < step && at < size) return;
    lastDrawn_ = at;
    // Computed in double so that at * 100 cannot overflow; an empty mailbox counts as complete.
    // The cap below covers a position beyond the size.
    long percent = size > 0 ? static_cast<long>(static_cast<double>(at) * 100.0 / static_cast<double>(size)) : 100;
    if (percent > 100) percent = 100;
    // The line is drawn over the one before, and the trailing spaces cover what a slightly longer
    // one left behind.
    std::string line = "\rscanning: " + Megabytes(at) + " of " + Megabytes(size) + " (" + std::to_string(percent) +
                       "%), " + std::to_string(messages) + (messages == 1 ? " message" : " messages") + "   ";
    sys::WriteText(stderr, line);
    drawn_ = true;
}

void ScanProgress::Clear() {
    if (show_ && drawn_) sys::WriteText(stderr, "\r" + std::string(72, ' ') + "\r");
    drawn_ = false;
}

void ProgressBar::Draw(uint32_t percent) {
    if (!show) return;
    long p = percent > 100 ? 100 : static_cast<long>(percent);
    // Weighs the message's percent by its bytes: with total 1000, done 200 and current 400, 50
    // percent of the message is (200 + 200) of 1000, so 40% and 12 of the 30 cells. With a total
    // of 0 the message's own percent is shown.
    if (total > 0) {
        double whole = (static_cast<double>(done) + static_cast<double>(current) * p / 100.0) * 100.0 /
                       static_cast<double>(total);
        p = whole >= 100.0 ? 100 : static_cast<long>(whole);
    }
    // The filter may report the same percent many times; the terminal is written to when the
    // number changes.
    if (p == last) return;
    last = p;
    constexpr int kCells = 30;
    int filled = static_cast<int>(p * kCells / 100);
    std::string bar = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                      std::string(static_cast<size_t>(kCells - filled), ' ') + "] " + std::to_string(p) + "%";
    sys::WriteText(stderr, bar);
}

void ProgressBar::Clear() {
    if (show && last >= 0) sys::WriteText(stderr, "\r" + std::string(40, ' ') + "\r");
}

uint32_t MBOX_CALL ProgressBar::OnProgress(uintptr_t arg, uint32_t percent) {
    // arg is the bar's own address as an integer, so the bar must outlive the copy it is
    // registered for.
    auto *bar = reinterpret_cast<ProgressBar *>(arg);
    bar->Draw(percent);
    // A nonzero answer stops the copy after the line just written.
    return sys::Interrupted() ? 1 : 0;
}

}  // namespace host

namespace host {

MessageIndex::MessageIndex(const Selection &selection, bool keepSubjects, int64_t wantedOffset)
    : selection_(selection), keepSubjects_(keepSubjects), wanted_(wantedOffset),
      rows_([this](const MessageRow &row) { OnRow(row); }) {}

void MessageIndex::OnRow(const MessageRow &row) {
    // Recorded before the selection is applied: Span needs the offsets of messages that were not
    // selected, too, to find where one ends.
    offsets_.push_back(row.offset);
    // If several rows have the wanted offset, the first keeps the number.
    if (wanted_ >= 0 && row.offset == wanted_ && !found_) {
        found_ = true;
        foundNumber_ = row.number;
    }
    SelectedMessage m;
    m.number = row.number;
    m.offset = row.offset;
    // An unreadable date does not drop the message; hasDate goes to the selection, which decides.
    m.hasDate = dates::Parse(row.date, &m.date);
    if (selection_.Active() && !selection_.Selects(row.sender, row.subject, m.hasDate, m.date)) return;
    if (keepSubjects_) m.subject = row.subject;
    selected_.push_back(std::move(m));
}

// The bytes from message n to the next message with a known offset, or to the mailbox's end. With
// offsets 0, 500, -1, 900 and a size of 1200, message 1 spans 400, message 2 has no offset and
// gives 0, and message 3 spans 300. A number out of range or an end not beyond the start also
// gives 0.
uint64_t MessageIndex::Span(uint64_t n, int64_t mailboxSize) const {
    if (n >= offsets_.size() || offsets_[n] < 0) return 0;
    int64_t end = mailboxSize;
    for (uint64_t k = n + 1; k < offsets_.size(); ++k)
        if (offsets_[k] >= 0) {
            end = offsets_[k];
            break;
        }
    return end > offsets_[n] ? static_cast<uint64_t>(end - offsets_[n]) : 0;
}

std::string NoSuchMessage(uint64_t number, uint64_t n, const std::string &mailbox) {
    return "no message " + std::to_string(number) + " in " + mailbox + " (" +
           (n == 0   ? std::string("it holds no messages")
            : n == 1 ? std::string("it holds 1 message, number 0")
                     : "it holds " + std::to_string(n) + " messages, numbered 0 to " + std::to_string(n - 1)) +
           ")";
}

bool OpenOutputTarget(const std::string &name, const std::string &mailbox, bool noReplace, sys::OutputFile *out,
                      std::string *where) {
    std::string error;
    if (name.empty() || name == "-") {
        *where = "standard output";
        out->OpenStdout(&error);
        return true;
    }
    *where = Quoted(name);
    // Writing through a link writes the file it names; renaming onto the
    // link would have replaced the link itself.
    std::string target = sys::ResolveLinks(name);
    // The checks from here on look at the resolved target, so a link to a directory, to the
    // mailbox or to a device is treated as what it names.
    if (sys::KindOf(target) == sys::PathKind::Directory) {
        Error("cannot write " + *where + ": it is a directory");
        return false;
    }
    // The name "-" is not a path, so there is no file to compare with.
    if (mailbox != "-" && sys::SameFile(target, mailbox)) {
        Error("cannot write " + *where + ": it is the mailbox itself");
        return false;
    }
    // A device or FIFO is written in place, since replacing it would put an ordinary file where it
    // stood. It comes before the noReplace test because it exists by nature and would be refused
    // there.
    if (sys::IsDeviceOrFifo(target)) {
        if (!out->OpenDirect(target, &error)) {
            Error("cannot write " + *where + ": " + error);
            return false;
        }
        return true;
    }
    if (noReplace && sys::FileExists(target)) {
        Error("cannot write " + *where + ": it exists (--force replaces it)");
        return false;
    }
    // The test above gives the clear message early; the output file is told as well, because
    // another program may create the target in the meantime.
    if (noReplace) out->SetNoReplace();
    if (!out->OpenBeside(target, &error)) {
        Error("cannot write " + *where + ": " + error);
        return false;
    }
    return true;
}

}  // namespace host
