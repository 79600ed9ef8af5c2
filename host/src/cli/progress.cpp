// Progress on a terminal while extract and split run: the scan's line,
// then one bar for the whole copy, both on standard error.
#include "cli/progress.h"

#include <cstdio>
#include <string>

namespace host {

// ---- progress --------------------------------------------------------------------

namespace {
// Decimal megabytes, not 1024-based: 1,500,000 bytes give "1.5 MB".
std::string Megabytes(int64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return buf;
}
}  // namespace

// Takes the position and size from the file given at construction; without one it does nothing.
void ScanProgress::Update(uint64_t messages) {
    if (show_ && in_ != nullptr)
        Update(static_cast<uint64_t>(in_->Position()), static_cast<uint64_t>(in_->Size()), messages);
}

void ScanProgress::Update(uint64_t done, uint64_t total, uint64_t messages) {
    if (!show_) return;
    int64_t at = static_cast<int64_t>(done), size = static_cast<int64_t>(total);
    // Redrawn every 1/1000 of the mailbox or 4 MB, whichever comes first.
    int64_t step = size / 1000;
    // A mailbox of 2,000,000,000 bytes is redrawn every 2,000,000; one under 1000 bytes would get
    // a step of 0, so it takes 4 MB too.
    if (step <= 0 || step > (4 << 20)) step = 4 << 20;
    // lastDrawn_ starts at -1, so the first call draws at once; reaching the end draws whatever
    // the step.
    if (lastDrawn_ >= 0 && at - lastDrawn_ < step && at < size) return;
    lastDrawn_ = at;
    long percent = size > 0 ? static_cast<long>(static_cast<double>(at) * 100.0 / static_cast<double>(size)) : 100;
    if (percent > 100) percent = 100;
    std::string line = "\rscanning: " + Megabytes(at) + " of " + Megabytes(size) + " (" + std::to_string(percent) +
                       "%), " + std::to_string(messages) + (messages == 1 ? " message" : " messages") + "   ";
    sys::WriteText(stderr, line);
    drawn_ = true;
}

// Resetting drawn_ lets the destructor call this again without blanking what was written since.
void ScanProgress::Clear() {
    if (show_ && drawn_) sys::WriteText(stderr, "\r" + std::string(72, ' ') + "\r");
    drawn_ = false;
}

void ProgressBar::Draw(uint32_t percent) {
    if (!show) return;
    long p = percent > 100 ? 100 : static_cast<long>(percent);
    if (total > 0) {
        // With done 300, current 100, total 1000 and percent 50 this is (300 + 50) * 100 / 1000 =
        // 35, which fills 10 of the 30 cells. With total 0 the percent given stands alone.
        double whole = (static_cast<double>(done) + static_cast<double>(current) * p / 100.0) * 100.0 /
                       static_cast<double>(total);
        p = whole >= 100.0 ? 100 : static_cast<long>(whole);
    }
    // Writes only when the whole percent changes; last starts at -1, so 0% is drawn.
    if (p == last) return;
    last = p;
    constexpr int kCells = 30;
    int filled = static_cast<int>(p * kCells / 100);
    std::string bar = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                      std::string(static_cast<size_t>(kCells - filled), ' ') + "] " + std::to_string(p) + "%";
    sys::WriteText(stderr, bar);
}

void ProgressBar::Clear() {
    // 40 blanks cover the widest bar, 37 columns at 100%.
    if (show && last >= 0) sys::WriteText(stderr, "\r" + std::string(40, ' ') + "\r");
}

// arg must be the address of a ProgressBar that outlives the copy.
uint32_t MBOX_CALL ProgressBar::OnProgress(uintptr_t arg, uint32_t percent) {
    auto *bar = reinterpret_cast<ProgressBar *>(arg);
    bar->Draw(percent);
    // A nonzero answer stops the copy after the line just written.
    return sys::Interrupted() ? 1 : 0;
}

}  // namespace host
