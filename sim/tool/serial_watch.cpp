#include "sim/tool/serial_watch.h"

#include <algorithm>

namespace brindle::sim::tool {
namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

SerialWatch::SerialWatch(std::vector<std::string> expect, std::vector<std::string> fail_texts)
    : expect_(std::move(expect)), fail_(std::move(fail_texts)) {
    for (const auto& t : expect_) keep_ = std::max(keep_, t.size());
    for (const auto& t : fail_) keep_ = std::max(keep_, t.size());
}

SerialWatch::Event SerialWatch::feed(uint8_t byte) {
    ++bytes_;
    if (failed_ || keep_ == 0) return Event::None;
    // Each tail keeps up to twice the longest text before trimming, so trimming costs little.
    for (std::string* t : {&tail_, &fail_tail_}) {
        t->push_back(static_cast<char>(byte));
        if (t->size() > 2 * keep_) t->erase(0, t->size() - keep_);
    }
    // A fail text counts anywhere in the output, also across the end of an expected text.
    for (const auto& f : fail_) {
        if (ends_with(fail_tail_, f)) {
            failed_ = f;
            return Event::Failed;
        }
    }
    if (next_ < expect_.size() && ends_with(tail_, expect_[next_])) {
        met_at_.push_back(bytes_);
        ++next_;
        // The next expectation must come after this one, not overlap it.
        tail_.clear();
        return Event::Expected;
    }
    return Event::None;
}

}  // namespace brindle::sim::tool
