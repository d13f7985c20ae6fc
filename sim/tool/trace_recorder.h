#pragma once
// The run as waveforms: PF0, UART0's TX line as the bits it would carry, whether the capture
// interrupt's handler is active, UART0's RX line as the bits that arrived on it, when the image
// first reached each address the board does not model, and every pin of every GPIO port
// (direction, the level the port drives, the level driven from outside), in a Value Change Dump at
// 100 ps (one 16 MHz tick is 625 units).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/tool/pin_watch.h"
#include "sim/trace/uart_wave.h"
#include "sim/trace/vcd_writer.h"

namespace brindle::sim::tool {

class TraceRecorder {
public:
    static constexpr int64_t kTimescalePs = 100;
    static constexpr unsigned kCaptureException = map::kTimer0AException;
    // Long enough to be seen in a capture sampled far below the board's clock.
    static constexpr int64_t kUnmodelledPulsePs = 1'000'000;

    // Creates the dump (InputError when the file cannot be) and declares scope "brindle" with wires
    // PF0, UART0_TX, TIMER0A_IRQ, UART0_RX and UNMODELLED, and a scope for each GPIO port ("brindle.GPIOB")
    // with three wires a pin: PB0_DIR (1: an output), PB0_OUT (the level the port drives: the data
    // register's bit while the pin is an output not given to a peripheral, else 0) and PB0_IN (the
    // level driven onto the pin from outside). PF0 starts at the level the board's input sets, the
    // pins at their levels in `pins`. The file is put into place by the batch.
    TraceRecorder(const std::string& path, Board& board, bool pf0_initial, const PinWatch& pins, OutputBatch& batch);

    // Observers, fed by the board.
    void pin_edge(uint64_t cycle, bool level);
    void exception(uint64_t cycle, unsigned exception, bool enter);
    void uart_char(const UartChar& c);
    void uart_rx_char(const UartChar& c);
    void gpio_line(uint64_t cycle, unsigned port, unsigned pin, PinWatch::Line line, bool level);
    // The first access at an address the board does not model: UNMODELLED pulses high for a
    // microsecond; the access in words, with its time, is a comment at the end of the dump.
    void unmodelled(uint64_t cycle, const std::string& text);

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
    // A serial line drawn from the characters on it.
    struct SerialLine {
        int wire = 0;
        std::optional<UartWave> wave;
        UartFraming framing;
    };
    void add(int64_t t_ps, int wire, bool level);
    void draw(SerialLine& line, const UartChar& c);
    void write_before(int64_t horizon_ps);
    uint64_t frame_margin_cycles();

    Board& board_;
    VcdWriter vcd_;
    int pf0_, irq_, unmodelled_;
    SerialLine tx_, rx_;
    // Wire ids by port, pin and line (direction, output, input).
    std::array<std::array<std::array<int, 3>, PinWatch::kPins>, PinWatch::kPorts> gpio_{};
    uint64_t margin_cycles_ = 0;
    std::vector<Change> pending_;
    std::vector<std::string> comments_;
};

}  // namespace brindle::sim::tool
