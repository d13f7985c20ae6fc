#pragma once
// The run as waveforms: PF0, UART0's TX line as the bits it would carry, and whether the capture
// interrupt's handler is active, in a Value Change Dump at 100 ps (one 16 MHz tick is 625 units).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/trace/uart_wave.h"
#include "sim/trace/vcd_writer.h"

namespace brindle::sim::tool {

class TraceRecorder {
public:
    static constexpr int64_t kTimescalePs = 100;
    static constexpr unsigned kCaptureException = map::kTimer0AException;

    // Creates the dump (InputError when the file cannot be) and declares scope "brindle" with wires
    // PF0, UART0_TX and TIMER0A_IRQ. PF0 starts at the level the board's input sets.
    // The file is put into place by the batch.
    TraceRecorder(const std::string& path, Board& board, bool pf0_initial, OutputBatch& batch);

    // Observers, fed by the board.
    void pin_edge(uint64_t cycle, bool level);
    void exception(uint64_t cycle, unsigned exception, bool enter);
    void uart_char(const UartChar& c);

    // Writes out every change that nothing still to come can precede (a character's bits are only
    // known once its stop bit has ended, up to one frame after they were on the line).
    void flush();
    // Writes the rest and ends the dump at the board's current time, ready for the batch.
    void finish();

private:
    struct Change {
        int64_t t_ps;
        int wire;
        bool level;
    };
    void add(int64_t t_ps, int wire, bool level);
    void write_before(int64_t horizon_ps);
    uint64_t frame_margin_cycles();

    Board& board_;
    VcdWriter vcd_;
    int pf0_, tx_, irq_;
    std::optional<UartWave> wave_;
    UartFraming framing_;
    uint64_t margin_cycles_ = 0;
    std::vector<Change> pending_;
};

}  // namespace brindle::sim::tool
