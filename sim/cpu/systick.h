#pragma once
// The core's 24-bit system tick timer. It counts the processor clock down from its reload value;
// the step from 1 to 0 sets COUNTFLAG and, with TICKINT, pends the SysTick exception; the next
// tick reloads. The count is worked out from board time when it is read, and the board is asked
// to call back at each step to zero while the timer runs.
#include <cstdint>
#include <functional>

namespace brindle::sim {

class SysTick {
public:
    static constexpr uint32_t kCsrEnable = 1u << 0, kCsrTickInt = 1u << 1, kCsrClkSource = 1u << 2,
                              kCsrCountFlag = 1u << 16;
    // No reference clock: the timer always counts the processor clock and CLKSOURCE reads as one.
    // The ten-millisecond calibration value is not known.
    static constexpr uint32_t kCalibNoRef = 1u << 31, kCalib = kCalibNoRef;
    static constexpr uint32_t kMask24 = 0x00FFFFFF;

    using Now = std::function<uint64_t()>;
    using Schedule = std::function<void(uint64_t cycle, std::function<void()> fn)>;
    SysTick(Now now, Schedule schedule, std::function<void()> pend)
        : now_(std::move(now)), schedule_(std::move(schedule)), pend_(std::move(pend)) {}

    void reset();
    uint32_t csr();  // reading clears COUNTFLAG
    uint32_t csr_peek() const;
    uint32_t rvr() const { return rvr_; }
    uint32_t cvr() const { return value_at(now_()); }
    void write_csr(uint32_t v);
    // The reload value is only used at the next wrap: the count goes on as it was.
    void write_rvr(uint32_t v);
    void write_cvr(uint32_t);  // any write clears the count and COUNTFLAG

private:
    uint32_t value_at(uint64_t t) const;
    // First cycle after t at which the count steps to zero (0 = never).
    uint64_t next_zero_after(uint64_t t) const;
    void restart(uint32_t value);  // the count is `value` now
    void rearm();
    void on_zero(uint64_t generation, uint64_t at);

    Now now_;
    Schedule schedule_;
    std::function<void()> pend_;
    bool enabled_ = false, tickint_ = false, countflag_ = false;
    uint32_t rvr_ = 0;
    uint32_t base_value_ = 0;  // the count at base_time_
    uint64_t base_time_ = 0;
    uint64_t generation_ = 0;  // callbacks of an older arming are ignored
};

}  // namespace brindle::sim
