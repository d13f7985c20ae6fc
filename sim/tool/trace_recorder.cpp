#include "sim/tool/trace_recorder.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <stdexcept>

#include "sim/tool/output_error.h"

namespace brindle::sim::tool {
namespace {

// The frame the line control register sets: 5 to 8 data bits, parity none, odd or even, one or
// two stop bits.
UartFraming framing_of(uint32_t lcrh) {
    UartFraming f;
    f.data_bits = 5 + static_cast<int>((lcrh >> Uart::kLcrhWlenShift) & Uart::kLcrhWlenMask);
    f.parity = (lcrh & Uart::kLcrhPen) ? ((lcrh & Uart::kLcrhEps) ? Parity::Even : Parity::Odd) : Parity::None;
    f.stop_bits = (lcrh & Uart::kLcrhStp2) ? 2 : 1;
    return f;
}

bool same(const UartFraming& a, const UartFraming& b) {
    return a.data_bits == b.data_bits && a.parity == b.parity && a.stop_bits == b.stop_bits;
}

// To the nearest unit of the dump. At 16 MHz every tick and every bit time of 115200 baud is
// exact; other clocks and rates land within 50 ps of the true time.
int64_t on_timescale(int64_t ps) {
    return (ps + TraceRecorder::kTimescalePs / 2) / TraceRecorder::kTimescalePs * TraceRecorder::kTimescalePs;
}

// The writer reports a failed write as a runtime_error and misuse as a logic_error; only the first
// is about the output itself.
template <class F>
void guarded(F&& write) {
    try {
        write();
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw OutputError(e.what());
    }
}

}  // namespace

TraceRecorder::TraceRecorder(const std::string& path, Board& board, bool pf0_initial, const PinWatch& pins,
                             OutputBatch& batch)
    : board_(board), vcd_(path, kTimescalePs, "--trace", &batch) {
    pf0_ = vcd_.add_wire("brindle", "PF0", pf0_initial);
    tx_.wire = vcd_.add_wire("brindle", "UART0_TX", true);  // an idle serial line is high
    irq_ = vcd_.add_wire("brindle", "TIMER0A_IRQ", false);
    rx_.wire = vcd_.add_wire("brindle", "UART0_RX", true);
    unmodelled_ = vcd_.add_wire("brindle", "UNMODELLED", false);
    static constexpr const char* kLineNames[] = {"_DIR", "_OUT", "_IN"};
    for (unsigned p = 0; p < PinWatch::kPorts; ++p) {
        const PinWatch::Levels now = pins.levels(p);
        const std::string scope = std::string("brindle.GPIO") + static_cast<char>('A' + p);
        for (unsigned pin = 0; pin < PinWatch::kPins; ++pin) {
            const uint8_t levels[] = {now.direction, now.output, now.input};
            for (unsigned l = 0; l < 3; ++l)
                gpio_[p][pin][l] =
                    vcd_.add_wire(scope, PinWatch::pin_name(p, pin) + kLineNames[l], levels[l] & (1u << pin));
        }
    }
}

void TraceRecorder::add(int64_t t_ps, int wire, bool level) { pending_.push_back({on_timescale(t_ps), wire, level}); }

void TraceRecorder::pin_edge(uint64_t cycle, bool level) {
    add(board_.ps_from_cycles(cycle), pf0_, level);
    if (pending_.size() >= 65536) flush();  // a fast signal between two slices
}

void TraceRecorder::exception(uint64_t cycle, unsigned exception, bool enter) {
    if (exception == kCaptureException) add(board_.ps_from_cycles(cycle), irq_, enter);
}

void TraceRecorder::gpio_line(uint64_t cycle, unsigned port, unsigned pin, PinWatch::Line line, bool level) {
    add(board_.ps_from_cycles(cycle), gpio_.at(port).at(pin).at(static_cast<size_t>(line)), level);
    if (pending_.size() >= 65536) flush();  // a pin toggled fast between two slices
}

void TraceRecorder::unmodelled(uint64_t cycle, const std::string& text) {
    const int64_t t = on_timescale(board_.ps_from_cycles(cycle));
    comments_.push_back(fmt::format("unmodelled at #{}: {}", t / kTimescalePs, text));
    add(board_.ps_from_cycles(cycle), unmodelled_, true);
    add(board_.ps_from_cycles(cycle) + kUnmodelledPulsePs, unmodelled_, false);
}

void TraceRecorder::uart_char(const UartChar& c) { draw(tx_, c); }
void TraceRecorder::uart_rx_char(const UartChar& c) { draw(rx_, c); }

void TraceRecorder::draw(SerialLine& line, const UartChar& c) {
    Uart& uart = board_.uart(0);
    const int64_t start_ps = board_.ps_from_cycles(c.start);
    const int64_t end_ps = board_.ps_from_cycles(c.end);
    const UartFraming framing = framing_of(uart.reg(Uart::kLcrh));
    const auto hz = static_cast<unsigned __int128>(board_.system_clock_hz());
    // One bit time from the divisor, kept within the frame the board actually gave the character
    // (its start is whole cycles, so a fractional bit time must not push a frame into the next).
    int64_t bit_ps =
        static_cast<int64_t>(static_cast<unsigned __int128>(uart.bit_cycles_x64()) * 1'000'000'000'000u / (64 * hz));
    bit_ps = std::min<int64_t>(bit_ps, (end_ps - start_ps) / framing.frame_bits());
    if (bit_ps <= 0) return;  // no divisor set: nothing meaningful to draw
    if (!line.wave || line.wave->bit_ps() != bit_ps || !same(framing, line.framing)) {
        line.wave.emplace(bit_ps, framing);
        line.framing = framing;
    }
    for (const LineChange& ch : line.wave->character(start_ps, c.value)) add(ch.t_ps, line.wire, ch.level);
}

uint64_t TraceRecorder::frame_margin_cycles() {
    // A character reaches us when its stop bit ends, so its start bit may lie up to one frame back.
    const Uart& uart = board_.uart(0);
    margin_cycles_ = std::max(margin_cycles_, uart.bit_cycles_x64() * uart.frame_bits() / 64 + 2);
    return margin_cycles_;
}

void TraceRecorder::flush() {
    const uint64_t now = board_.now();
    const uint64_t margin = frame_margin_cycles();
    if (now <= margin) return;
    write_before(on_timescale(board_.ps_from_cycles(now - margin)));
}

void TraceRecorder::write_before(int64_t horizon_ps) {
    // Changes at one time are written in wire order, so the file is the same however the board's
    // callbacks interleaved; a wire's own changes keep their order.
    std::stable_sort(pending_.begin(), pending_.end(), [](const Change& a, const Change& b) {
        return a.t_ps != b.t_ps ? a.t_ps < b.t_ps : a.wire < b.wire;
    });
    size_t n = 0;
    while (n < pending_.size() && pending_[n].t_ps < horizon_ps) {
        guarded([&] { vcd_.change(pending_[n].t_ps, pending_[n].wire, pending_[n].level); });
        ++n;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

void TraceRecorder::finish() {
    write_before(std::numeric_limits<int64_t>::max());
    const int64_t end = on_timescale(board_.ps_from_cycles(board_.now()));
    guarded([&] { vcd_.finish(end, comments_); });
}

}  // namespace brindle::sim::tool
