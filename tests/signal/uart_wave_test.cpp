#include "sim/trace/uart_wave.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "sim/signal/vcd_input.h"
#include "sim/trace/vcd_writer.h"
#include "tests/signal/test_support.h"

namespace brindle::sim {
namespace {

using test::take;
using test::TempDir;

// 115200 baud from a 16 MHz clock: the divisor 8 + 44/64 gives 139 clock ticks per bit.
constexpr int64_t kBit = 139 * 62'500;

TEST(UartWave, FrameOfAByteIsStartDataLsbFirstStop) {
    // 'A' = 0x41 = 0100 0001: data bits sent as 1,0,0,0,0,0,1,0.
    EXPECT_EQ(uart_frame_bits('A'),
              (std::vector<bool>{false, true, false, false, false, false, false, true, false, true}));
    EXPECT_EQ(uart_frame_bits(0x00),
              (std::vector<bool>{false, false, false, false, false, false, false, false, false, true}));
}

TEST(UartWave, ParityAndStopBitOptions) {
    // 0x41 has two ones: even parity adds 0, odd parity adds 1.
    EXPECT_EQ(uart_frame_bits('A', {8, Parity::Even, 1}),
              (std::vector<bool>{false, true, false, false, false, false, false, true, false, false, true}));
    EXPECT_EQ(uart_frame_bits('A', {8, Parity::Odd, 2}),
              (std::vector<bool>{false, true, false, false, false, false, false, true, false, true, true, true}));
    // 7 data bits: bit 7 is not sent; 0x07 has three ones, even parity adds 1.
    EXPECT_EQ(uart_frame_bits(0x87, {7, Parity::Even, 1}),
              (std::vector<bool>{false, true, true, true, false, false, false, false, true, true}));
    EXPECT_EQ((UartWave(kBit, {7, Parity::Even, 2}).frame_ps()), 11 * kBit);
}

TEST(UartWave, TransitionsAreTheChangesOfTheFrame) {
    UartWave wave(kBit);
    const int64_t t0 = 1'000'000;
    EXPECT_EQ(wave.character(t0, 'A'), (std::vector<LineChange>{{t0, false},
                                                                {t0 + 1 * kBit, true},
                                                                {t0 + 2 * kBit, false},
                                                                {t0 + 7 * kBit, true},
                                                                {t0 + 8 * kBit, false},
                                                                {t0 + 9 * kBit, true}}));
    const int64_t t1 = t0 + 10 * kBit;  // back to back
    EXPECT_EQ(wave.character(t1, 0xFF), (std::vector<LineChange>{{t1, false}, {t1 + kBit, true}}));
    const int64_t t2 = t1 + 10 * kBit;
    EXPECT_EQ(wave.character(t2, 0x00), (std::vector<LineChange>{{t2, false}, {t2 + 9 * kBit, true}}));
    EXPECT_THROW(wave.character(t2 + 9 * kBit, 'x'), std::logic_error);  // overlaps the frame in flight
}

TEST(UartWave, RejectsImpossibleSettings) {
    EXPECT_THROW(UartWave(0), std::invalid_argument);
    EXPECT_THROW(UartWave(kBit, {9, Parity::None, 1}), std::invalid_argument);
    EXPECT_THROW(UartWave(kBit, {4, Parity::None, 1}), std::invalid_argument);
    EXPECT_THROW(UartWave(kBit, {8, Parity::None, 0}), std::invalid_argument);
    EXPECT_THROW(UartWave(kBit, {8, Parity::None, 3}), std::invalid_argument);
}

// Reads text back off a recorded TX line the way a receiver does: find each start bit's falling edge,
// then sample every bit in its middle.
std::string decode_8n1(const std::vector<Edge>& edges, int64_t bit) {
    auto level_at = [&](int64_t t) {
        bool level = true;
        for (const auto& e : edges) {
            if (e.t_ps > t) break;
            level = e.level;
        }
        return level;
    };
    std::string text;
    int64_t busy_until = -1;
    for (const auto& e : edges) {
        if (e.level || e.t_ps < busy_until) continue;
        int value = 0;
        for (int i = 0; i < 8; ++i) value |= (level_at(e.t_ps + bit * (i + 1) + bit / 2) ? 1 : 0) << i;
        EXPECT_TRUE(level_at(e.t_ps + 9 * bit + bit / 2)) << "stop bit";
        text.push_back(static_cast<char>(value));
        busy_until = e.t_ps + 10 * bit;
    }
    return text;
}

TEST(UartWave, RecordedLineDecodesToTheSentText) {
    TempDir dir;
    const auto path = dir.file("tx.vcd");
    const std::string sent = "Time between edges: 250 milliseconds\r";
    {
        VcdWriter writer(path, 100);
        const int tx = writer.add_wire("board.uart0", "TX", true);
        UartWave wave(kBit);
        int64_t t = 5 * kBit;
        for (char c : sent) {
            for (const auto& change : wave.character(t, static_cast<uint8_t>(c)))
                writer.change(change.t_ps, tx, change.level);
            t += wave.frame_ps() + (c == ' ' ? 3 * kBit : 0);  // some idle gaps between characters too
        }
        writer.finish(t + kBit);
    }
    VcdSource line(path, "TX");
    EXPECT_TRUE(line.initial_level());
    EXPECT_EQ(decode_8n1(take(line), kBit), sent);
}

}  // namespace
}  // namespace brindle::sim
