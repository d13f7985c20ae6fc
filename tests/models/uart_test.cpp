// A UART on its own. The transmitter: reset values and register widths, the flag register, the
// 16-deep transmit FIFO, the enables, and the timing of each character on the line to the board
// cycle. One bit lasts 16 x (IBRD + FBRD/64) periods of the UART clock (the 16 MHz internal
// oscillator when the clock-source register says 5, else the system clock); a character lasts its
// start bit, data bits, parity bit and stop bits; characters follow each other with no gap and
// without drift. The receiver: a character is in the 16-deep receive FIFO when its last stop bit
// has ended on the receive line; the flags, the overrun, the FIFO-level and timeout interrupts and
// the interrupt line follow it.
#include "tests/models/fixture.h"

namespace brindle::model_test {
namespace {

using namespace uart;

constexpr uint32_t kFlags = kBusy | kTxff | kTxfe;  // what a transmit-only program looks at

class UartModel : public ModelTest {
protected:
    sim::Peripheral& u(unsigned n) { return b().uart(n); }
    uint32_t reg(unsigned n, uint32_t offset) { return u(n).read(offset, 4); }
    void configure(unsigned n, uint32_t ibrd, uint32_t fbrd, uint32_t lcrh, uint32_t cc = 0) {
        u(n).write(kCtl, 4, kTxe | kRxe);
        u(n).write(kIbrd, 4, ibrd);
        u(n).write(kFbrd, 4, fbrd);
        u(n).write(kLcrh, 4, lcrh);
        u(n).write(kCc, 4, cc);
        u(n).write(kCtl, 4, kTxe | kRxe | kUarten);
    }
    void send(unsigned n, const std::string& text) {
        for (char c : text) u(n).write(kDr, 4, static_cast<uint8_t>(c));
    }
    std::string line(unsigned n) {
        std::string s;
        for (const auto& c : b().uart(n).sent()) s.push_back(static_cast<char>(c.value));
        return s;
    }
    // The system clock from the 16 MHz internal oscillator divided by 4.
    void system_clock_4mhz() {
        const uint32_t rcc = peek(kSysCtl + sysctl::kRcc);
        b().sysctl().write(sysctl::kRcc, 4, (rcc & ~0x30u) | (2u << 4));
        ASSERT_EQ(b().system_clock_hz(), 4000000u);
    }
};

TEST_F(UartModel, RegistersComeOutOfResetWithTheTransmitterIdle) {
    for (unsigned n = 0; n < 3; ++n) {
        enable(uart_id(n));
        const uint32_t base = kUart0 + 0x1000 * n;
        EXPECT_EQ(cpu_read(base + kCtl), kTxe | kRxe) << "UART" << n << ": enabled for both directions, but off";
        EXPECT_EQ(cpu_read(base + kFr) & kFlags, kTxfe) << "UART" << n;
        for (uint32_t offset : {kIbrd, kFbrd, kLcrh, kCc})
            EXPECT_EQ(cpu_read(base + offset), 0u) << "UART" << n << " offset 0x" << std::hex << offset;
    }
}

TEST_F(UartModel, DivisorLineControlAndClockSourceHoldTheirDocumentedWidths) {
    enable(uart_id(1));
    const std::pair<uint32_t, uint32_t> widths[] = {{kIbrd, 0xFFFF}, {kFbrd, 0x3F}, {kLcrh, 0xFF}, {kCc, 0xF}};
    for (auto [offset, mask] : widths) {
        cpu_write(kUart1 + offset, 0xFFFFFFFF);
        EXPECT_EQ(cpu_read(kUart1 + offset), mask) << "offset 0x" << std::hex << offset;
        cpu_write(kUart1 + offset, 0);
    }
}

struct TimingCase {
    const char* what;
    unsigned uart;
    bool sys_4mhz;  // system clock at 4 MHz instead of 16 MHz
    uint32_t cc, ibrd, fbrd, lcrh;
    std::vector<uint64_t> ends;  // when each character's last stop bit ends, from the first write
};
const TimingCase kTiming[] = {
    // 16 x (8 + 44/64) = 139 cycles a bit, 10 bits a character.
    {"115200 baud from 16 MHz, 8N1", 0, false, 0, 8, 44, kWlen8, {1390, 2780, 4170}},
    // 16 x (104 + 11/64) = 1666.75 cycles a bit: characters of 16667.5 cycles, ending on whole cycles.
    {"9600 baud from 16 MHz, 8N1", 1, false, 0, 104, 11, kWlen8, {16667, 33335, 50002, 66670}},
    // 1 + 7 + parity + 2 stop = 11 bits of 16 cycles.
    {"7 data bits, parity, two stop bits", 2, false, 0, 1, 0, kWlen7 | kPen | kStp2, {176, 352}},
    // 1 + 5 + 1 = 7 bits of 32 cycles.
    {"5 data bits", 1, false, 0, 2, 0, kWlen5, {224, 448}},
    // 1 + 6 + parity + 1 = 9 bits of 16 x 3.5 = 56 cycles.
    {"6 data bits with parity", 0, false, 0, 3, 32, (1u << 5) | kPen, {504, 1008}},
    // 139 internal-oscillator periods a bit are 34.75 system cycles at 4 MHz.
    {"internal oscillator, system clock 4 MHz", 1, true, 5, 8, 44, kWlen8, {347, 695, 1042, 1390}},
    {"system clock at 4 MHz", 2, true, 0, 8, 44, kWlen8, {1390, 2780}},
};

TEST_F(UartModel, EachCharacterLastsItsFrameAtTheDivisorsRateToTheCycle) {
    for (const auto& c : kTiming) {
        SCOPED_TRACE(c.what);
        restart();
        if (c.sys_4mhz) system_clock_4mhz();
        idle_for(10);
        configure(c.uart, c.ibrd, c.fbrd, c.lcrh, c.cc);
        const uint64_t t0 = b().now();
        send(c.uart, std::string(c.ends.size(), 'U'));
        idle_for(c.ends.back() + 10);
        const auto& sent = b().uart(c.uart).sent();
        ASSERT_EQ(sent.size(), c.ends.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].start - t0, i == 0 ? 0 : c.ends[i - 1]) << "start of character " << i;
            EXPECT_EQ(sent[i].end - t0, c.ends[i]) << "end of character " << i;
        }
    }
}

TEST_F(UartModel, FlagsFollowTheFifoAndTheShiftRegisterToTheCycle) {
    configure(0, 8, 44, kWlen8);
    const uint64_t t0 = b().now();
    send(0, "ab");
    EXPECT_EQ(reg(0, kFr) & kFlags, kBusy) << "one character shifting, one waiting";
    idle_for(t0 + 1390 - b().now());
    EXPECT_EQ(reg(0, kFr) & kFlags, kBusy | kTxfe) << "the last character left the FIFO for the line";
    idle_for(t0 + 2779 - b().now());
    EXPECT_EQ(reg(0, kFr) & kBusy, kBusy) << "one cycle before the last stop bit ends";
    idle_for(1);
    EXPECT_EQ(reg(0, kFr) & kFlags, kTxfe) << "idle once the last stop bit has ended";
}

TEST_F(UartModel, TheFifoHoldsSixteenCharactersAndDropsWhatComesWhenFull) {
    configure(1, 1, 0, kWlen8);
    u(1).write(kCtl, 4, kTxe | kRxe);              // off: characters wait in the FIFO
    const std::string text = "0123456789abcdefg";  // 17 characters
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(reg(1, kFr) & kTxff, i < 16 ? 0u : kTxff) << "room for character " << i;
        send(1, text.substr(i, 1));
    }
    EXPECT_EQ(reg(1, kFr) & kFlags, kTxff | kBusy) << "full, and busy though the UART is off";
    idle_for(10000);
    EXPECT_EQ(line(1), "") << "nothing leaves while the UART is off";
    u(1).write(kCtl, 4, kTxe | kRxe | kUarten);
    idle_for(16 * 160 + 10);
    EXPECT_EQ(line(1), text.substr(0, 16)) << "the seventeenth character was lost";
}

struct EnableCase {
    const char* what;
    uint32_t ctl;
};
const EnableCase kOff[] = {{"UART enable clear", kTxe | kRxe}, {"transmit enable clear", kUarten | kRxe}};

TEST_F(UartModel, TurningTheTransmitterOffFinishesTheCharacterOnTheLineOnly) {
    for (const auto& c : kOff) {
        SCOPED_TRACE(c.what);
        restart();
        configure(2, 8, 44, kWlen8);
        const uint64_t t0 = b().now();
        send(2, "xy");
        idle_for(100);
        u(2).write(kCtl, 4, c.ctl);
        idle_for(20000);
        ASSERT_EQ(line(2), "x");
        EXPECT_EQ(b().uart(2).sent()[0].end - t0, 1390u);
        const uint64_t back_on = b().now();
        u(2).write(kCtl, 4, kTxe | kRxe | kUarten);
        idle_for(2000);
        ASSERT_EQ(line(2), "xy");
        EXPECT_EQ(b().uart(2).sent()[1].start, back_on) << "the waiting character starts when the UART is on again";
        EXPECT_EQ(b().uart(2).sent()[1].end - back_on, 1390u);
    }
}

TEST_F(UartModel, OnlyTheLowByteOfADataWriteIsSent) {
    configure(0, 1, 0, kWlen8);
    for (uint32_t v : {0x141u, 0xFFFFFF00u, 0x7Fu}) u(0).write(kDr, 4, v);
    idle_for(1000);
    EXPECT_EQ(line(0), std::string("\x41\x00\x7F", 3));
}

// --- the receive side ------------------------------------------------------------------------------

// UART0 at 115200 baud from 16 MHz, 8N1: 139 cycles a bit, 1390 a character.
class UartReceive : public UartModel {
protected:
    static constexpr uint64_t kChar = 1390, kBit = 139;
    static constexpr uint32_t kUart0Line = 5;
    void SetUp() override { start(); }
    void start() {
        configure(0, 8, 44, kWlen8);
        t0_ = b().now();
    }
    // Board time t cycles after the receiver was set up.
    void at(uint64_t t) {
        ASSERT_GE(t0_ + t, b().now());
        idle_for(t0_ + t - b().now());
    }
    sim::Uart& uart() { return b().uart(0); }
    uint32_t fr() { return reg(0, kFr); }
    uint32_t ris() { return reg(0, kRis); }
    // A data register read as the core makes it: it takes the character out of the FIFO.
    uint32_t take() { return reg(0, kDr); }
    bool line_pending() { return peek(kIspr0) & (1u << kUart0Line); }
    uint64_t t0_ = 0;
};

TEST_F(UartReceive, ACharacterIsInTheFifoWhenItsLastStopBitHasEnded) {
    uart().receive("ab");
    at(kChar - 1);
    EXPECT_EQ(fr() & (kRxfe | kRxff), kRxfe) << "'a' still on the line";
    at(kChar);
    EXPECT_EQ(fr() & kRxfe, 0u);
    EXPECT_EQ(peek(kUart0 + kDr), uint32_t{'a'}) << "a debugger's look takes nothing";
    EXPECT_EQ(take(), uint32_t{'a'});
    EXPECT_EQ(fr() & kRxfe, kRxfe) << "'b' follows 'a' with no gap, still on the line";
    at(2 * kChar);
    EXPECT_EQ(take(), uint32_t{'b'});
    EXPECT_EQ(take(), 0u) << "an empty FIFO reads 0";
    EXPECT_EQ(uart().receive_counts().arrived, 2u);
    EXPECT_EQ(uart().receive_counts().read, 2u);
}

TEST_F(UartReceive, TheFarEndSendsOnlyWhileTheReceiverIsOn) {
    for (const uint32_t off : {kTxe | kUarten, kTxe | kRxe}) {
        SCOPED_TRACE(off == (kTxe | kRxe) ? "UART off" : "receiver off");
        restart();
        start();
        u(0).write(kCtl, 4, off);
        uart().receive("x");
        idle_for(5 * kChar);
        EXPECT_EQ(fr() & kRxfe, kRxfe);
        EXPECT_EQ(uart().receive_counts().waiting, 1u);
        const uint64_t on = b().now();
        u(0).write(kCtl, 4, kTxe | kRxe | kUarten);
        idle_for(kChar - 1);
        EXPECT_EQ(fr() & kRxfe, kRxfe) << "sent from the moment the receiver is on";
        idle_for(on + kChar - b().now());
        EXPECT_EQ(take(), uint32_t{'x'});
    }
}

TEST_F(UartReceive, AFullFifoLosesWhatArrivesAndFlagsTheOverrun) {
    u(0).write(kIm, 4, kIntOe);
    uart().receive("0123456789abcdefXY");  // 18 characters, nothing read
    at(16 * kChar);
    EXPECT_EQ(fr() & (kRxfe | kRxff), kRxff);
    EXPECT_EQ(ris() & kIntOe, 0u);
    at(17 * kChar);
    EXPECT_EQ(ris() & kIntOe, kIntOe) << "the 17th character found the FIFO full";
    EXPECT_EQ(reg(0, kRsr) & kRsrOe, kRsrOe);
    EXPECT_TRUE(line_pending()) << "the overrun interrupt is enabled";
    at(18 * kChar);
    EXPECT_EQ(uart().receive_counts().overrun, 2u);
    std::string got;
    for (int i = 0; i < 16; ++i) {
        const uint32_t v = take();
        EXPECT_EQ(v & ~0xFFu, 0u) << "character " << i << " was received whole";
        got.push_back(static_cast<char>(v));
    }
    EXPECT_EQ(got, "0123456789abcdef") << "the FIFO keeps what it held";
    uart().receive("Z");
    idle_for(kChar);
    EXPECT_EQ(take(), uint32_t{'Z'} | kDrOe) << "the first character after the loss carries the overrun";
    EXPECT_EQ(reg(0, kRsr) & kRsrOe, kRsrOe) << "the status stays until cleared";
    u(0).write(kRsr, 4, 0);
    EXPECT_EQ(reg(0, kRsr), 0u) << "any write to the error clear register clears it";
    u(0).write(kIcr, 4, kIntOe);
    EXPECT_EQ(ris() & kIntOe, 0u);
    EXPECT_EQ(reg(0, kMis), 0u);
}

TEST_F(UartReceive, TheFifoLevelInterruptComesAtItsTriggerAndGoesBelowIt) {
    u(0).write(kIm, 4, kIntRx);
    uart().receive(std::string(9, 'q'));
    at(7 * kChar);
    EXPECT_EQ(ris() & kIntRx, 0u) << "seven characters: below half full";
    EXPECT_FALSE(line_pending());
    at(8 * kChar);
    EXPECT_EQ(ris() & kIntRx, kIntRx) << "half full out of reset";
    EXPECT_EQ(reg(0, kMis), kIntRx);
    EXPECT_TRUE(line_pending()) << "interrupt line 5 raised";
    take();
    EXPECT_EQ(ris() & kIntRx, 0u) << "read below the trigger";
    at(9 * kChar);
    EXPECT_EQ(ris() & kIntRx, kIntRx) << "up to the trigger again";
    u(0).write(kIcr, 4, kIntRx);
    EXPECT_EQ(ris() & kIntRx, 0u) << "cleared by the clear register";
}

TEST_F(UartReceive, EachFifoLevelSelectTriggersAtItsShareOfSixteen) {
    const std::pair<uint32_t, unsigned> levels[] = {{0, 2}, {1, 4}, {2, 8}, {3, 12}, {4, 14}};
    for (const auto& [code, chars] : levels) {
        SCOPED_TRACE(code);
        restart();
        start();
        u(0).write(kIfls, 4, code << 3);
        uart().receive(std::string(chars, 'x'));
        at((chars - 1) * kChar);
        EXPECT_EQ(ris() & kIntRx, 0u);
        at(chars * kChar);
        EXPECT_EQ(ris() & kIntRx, kIntRx);
    }
}

TEST_F(UartReceive, TheTimeoutComesAfterThirtyTwoSilentBitTimesAndGoesWithTheLastCharacter) {
    u(0).write(kIm, 4, kIntRt);
    uart().receive("abc");
    const uint64_t last = 3 * kChar;
    at(last + 32 * kBit - 1);
    EXPECT_EQ(ris() & kIntRt, 0u);
    EXPECT_FALSE(line_pending());
    at(last + 32 * kBit);
    EXPECT_EQ(reg(0, kMis), kIntRt);
    EXPECT_TRUE(line_pending());
    take();
    take();
    EXPECT_EQ(ris() & kIntRt, kIntRt) << "one character still waits";
    take();
    EXPECT_EQ(ris() & kIntRt, 0u) << "the FIFO is empty";
    uart().receive("d");
    at(last + 32 * kBit + kChar + 10);
    take();
    at(last + 32 * kBit + kChar + 32 * kBit + 10);
    EXPECT_EQ(ris() & kIntRt, 0u) << "no timeout for a FIFO read empty in time";
}

}  // namespace
}  // namespace brindle::model_test
