#pragma once
// General-purpose timer 0, as far as edge-time capture goes. In split mode with half A set to
// edge-time capture counting up, half A counts system clock ticks from the moment it is started,
// 24 bits wide, wrapping to 0. An edge of the configured polarity on its capture input latches
// the count of the edge's own tick into the half-A count register and raises the capture event.
#include <cstdint>

#include "firmware/driverlib/chip.h"
#include "sim/periph/peripheral.h"
#include "sim/periph/register_table.h"

namespace brindle::sim {

class Timer : public Peripheral {
public:
    static constexpr uint32_t kCfg = 0x00, kTamr = 0x04, kTbmr = 0x08, kCtl = 0x0C, kImr = 0x18, kRis = 0x1C,
                              kMis = 0x20, kIcr = 0x24, kTailr = 0x28, kTar = chip::timer::kHalfACount,
                              kTbr = chip::timer::kHalfBCount, kTav = 0x50;
    // Control register: each half's enable, and the edges it captures on (chip::timer::kEdge*).
    static constexpr uint32_t kCtlTaen = 1u << 0, kCtlTben = 1u << 8;
    static constexpr Field kCtlTaevent{2, 2}, kCtlTbevent{10, 2};
    // Interrupt sources (mask, raw and masked status, clear): half A's capture event, and the three
    // sources of half A (time-out, capture match, capture event) that drive its interrupt line.
    static constexpr uint32_t kCaptureEventA = chip::timer::kCaptureEventA;
    static constexpr uint32_t kHalfAInterrupts = 0x7;
    static constexpr uint32_t kCountMask = chip::timer::kCountMask;

    Timer(PeripheralOwner& board, unsigned irq_line_a);
    void reset() override;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    bool time_varying(uint32_t offset) const override { return offset == kTav; }
    std::string register_name(uint32_t offset) const override { return regs_.label(offset); }
    std::vector<RegisterInfo> register_list() const override { return regs_.list(); }

    // Register accesses as the firmware makes them (the same effects), for the ROM side and tests.
    uint32_t reg(uint32_t offset) const;
    void set_reg(uint32_t offset, uint32_t value);

    // An edge on half A's capture input at board time `cycle` (rising or falling).
    void capture_input_a(uint64_t cycle, bool rising);

    // Puts values into the two count registers, as if captured (for tests of code that reads them).
    void load_counts(uint32_t a, uint32_t b) {
        regs_.set(kTar, a);
        regs_.set(kTbr, b);
    }

    bool capturing_a() const;  // half A is configured as a running edge-time up-counter
    uint64_t started_at() const { return start_a_; }
    uint32_t count_at(uint64_t cycle) const { return static_cast<uint32_t>((cycle - start_a_) & kCountMask); }
    uint64_t captures() const { return captures_; }

private:
    static std::span<const RegisterRow<Timer>> registers();
    // Side effects of register accesses.
    uint32_t read_mis() const;
    uint32_t read_tav() const;
    void wrote_ctl(uint32_t written, uint32_t before);
    void wrote_imr(uint32_t written, uint32_t before);
    void wrote_icr(uint32_t written, uint32_t before);

    void update_irq();
    PeripheralOwner* board_;
    unsigned irq_line_a_;
    RegisterTable<Timer> regs_;
    uint64_t start_a_ = 0;
    uint64_t captures_ = 0;
};

}  // namespace brindle::sim
