#pragma once
// What a CI run looks for on the serial line: texts that must appear, in the given order, and
// texts whose appearance fails the run at once. Bytes are fed as they leave the UART, so a match
// is noticed on the very character that completes it, however the text is split over slices.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindle::sim::tool {

class SerialWatch {
public:
    SerialWatch(std::vector<std::string> expect, std::vector<std::string> fail_texts);

    enum class Event { None, Expected, Failed };
    // Takes the next byte; says whether it completed the next expected text or a fail text.
    Event feed(uint8_t byte);

    const std::vector<std::string>& expected() const { return expect_; }
    std::size_t expected_met() const { return next_; }
    bool all_expected() const { return next_ == expect_.size(); }
    // The first expectation not met yet, when there is one.
    const std::string* first_unmet() const { return all_expected() ? nullptr : &expect_[next_]; }
    // The serial byte offset right after each met expectation ended.
    const std::vector<uint64_t>& met_at_byte() const { return met_at_; }
    // The fail text that ended the run, when one did.
    const std::optional<std::string>& failed_on() const { return failed_; }

private:
    std::vector<std::string> expect_;
    std::vector<std::string> fail_;
    std::size_t next_ = 0;
    std::size_t keep_ = 0;   // the longest text: how much of the line's tail a match can span
    std::string tail_;       // the last bytes since the previous expectation was met
    std::string fail_tail_;  // the last bytes of the whole output
    uint64_t bytes_ = 0;
    std::vector<uint64_t> met_at_;
    std::optional<std::string> failed_;
};

}  // namespace brindle::sim::tool
