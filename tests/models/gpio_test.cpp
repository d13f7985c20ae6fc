// A GPIO port on its own: reset values, which bits hold, the data register's address mask, drive
// and pull selections that exclude each other, and the lock/commit protection of PF0.
#include "tests/models/fixture.h"

namespace brindle::model_test {
namespace {

using namespace gpio;

class GpioModel : public ModelTest {
protected:
    // Clocks every port, through the system-control service as a program does.
    void clock_all() {
        for (uint32_t p = 0; p < 6; ++p) enable(gpio_id(p));
    }
    // Opens port F's commit register and commits the pins in `pins`.
    void commit_f(uint32_t pins) {
        cpu_write(kGpioF + kLock, kKey);
        cpu_write(kGpioF + kCr, pins);
    }
};

struct ResetCase {
    const char* reg;
    uint32_t offset;
    uint32_t value;    // every port but F
    uint32_t value_f;  // port F, whose pin 0 comes out of reset locked
};
const ResetCase kReset[] = {
    {"direction: all inputs", kDir, 0x00, 0x00},
    {"alternate function: none", kAfsel, 0x00, 0x00},
    {"2 mA drive on every pin", kDr2r, 0xFF, 0xFF},
    {"4 mA drive", kDr4r, 0x00, 0x00},
    {"8 mA drive", kDr8r, 0x00, 0x00},
    {"open drain", kOdr, 0x00, 0x00},
    {"pull-up", kPur, 0x00, 0x00},
    {"pull-down", kPdr, 0x00, 0x00},
    {"digital enable", kDen, 0x00, 0x00},
    {"lock: locked", kLock, 0x01, 0x01},
    {"commit: all but the protected pin", kCr, 0xFF, 0xFE},
    {"port control", kPctl, 0x00, 0x00},
    {"data", kDataAll, 0x00, 0x00},
};

TEST_F(GpioModel, RegistersComeOutOfResetAsDocumented) {
    clock_all();
    for (uint32_t p = 0; p < 6; ++p)
        for (const auto& c : kReset)
            EXPECT_EQ(cpu_read(kGpio[p] + c.offset), p == 5 ? c.value_f : c.value)
                << "port " << char('A' + p) << ", " << c.reg;
}

struct BitsCase {
    const char* reg;
    uint32_t offset;
    uint32_t written, reads;
};
// Port A, all pins committed: one bit per pin for the pin registers, a nibble per pin for port control.
const BitsCase kBits[] = {
    {"direction", kDir, 0xFFFFFFFF, 0xFF},           {"alternate function", kAfsel, 0xFFFFFFFF, 0xFF},
    {"open drain", kOdr, 0xFFFFFF5A, 0x5A},          {"digital enable", kDen, 0xFFFFFFFF, 0xFF},
    {"port control", kPctl, 0x87654321, 0x87654321}, {"data, all pins (outputs)", kDataAll, 0xFFFFFFA5, 0xA5},
};

TEST_F(GpioModel, PinRegistersHoldOneBitPerPin) {
    enable(gpio_id(0));
    cpu_write(kGpioA + kDir, 0xFF);  // outputs, so the data register reads back what was written
    for (const auto& c : kBits) {
        cpu_write(kGpioA + c.offset, c.written);
        EXPECT_EQ(cpu_read(kGpioA + c.offset), c.reads) << c.reg;
    }
}

TEST_F(GpioModel, ChoosingADriveStrengthOrPullForAPinDropsItsOtherChoices) {
    enable(gpio_id(1));
    const uint32_t B = kGpioB;
    cpu_write(B + kDr8r, 0x0F);  // pins 0-3 to 8 mA
    EXPECT_EQ(cpu_read(B + kDr2r), 0xF0u) << "pins 0-3 left 2 mA";
    EXPECT_EQ(cpu_read(B + kDr8r), 0x0Fu);
    cpu_write(B + kDr4r, 0x03);  // pins 0-1 on to 4 mA
    EXPECT_EQ(cpu_read(B + kDr8r), 0x0Cu) << "pins 0-1 left 8 mA";
    EXPECT_EQ(cpu_read(B + kDr4r), 0x03u);
    EXPECT_EQ(cpu_read(B + kDr2r), 0xF0u) << "pins without a new choice keep theirs";
    cpu_write(B + kDr2r, 0x01);
    EXPECT_EQ(cpu_read(B + kDr4r), 0x02u);

    cpu_write(B + kPur, 0x33);
    cpu_write(B + kPdr, 0x11);
    EXPECT_EQ(cpu_read(B + kPur), 0x22u) << "a pull-down replaces the pull-up on pins 0 and 4";
    EXPECT_EQ(cpu_read(B + kPdr), 0x11u);
    cpu_write(B + kPur, 0x01);
    EXPECT_EQ(cpu_read(B + kPdr), 0x10u);
}

// The data register is seen through a 256-word window: address bits 9:2 are a pin mask, so a
// write changes only the pins the address names and a read shows only those pins.
struct WindowCase {
    uint32_t mask;  // address bits 9:2
    uint32_t written;
    uint32_t after;  // all pins, starting from 0x3C
    uint32_t reads;  // read back through the same address
};
const WindowCase kWindow[] = {
    {0xFF, 0xC3, 0xC3, 0xC3}, {0x00, 0xFF, 0x3C, 0x00}, {0x01, 0xFF, 0x3D, 0x01}, {0x80, 0xFF, 0xBC, 0x80},
    {0x0F, 0x00, 0x30, 0x00}, {0xF0, 0x5A, 0x5C, 0x50}, {0x24, 0xFF, 0x3C, 0x24}, {0x42, 0x02, 0x3E, 0x02},
};

TEST_F(GpioModel, DataAddressBitsMaskWhichPinsAWriteOrReadSees) {
    enable(gpio_id(3));
    cpu_write(kGpioD + kDir, 0xFF);
    for (const auto& c : kWindow) {
        SCOPED_TRACE(::testing::Message() << "mask 0x" << std::hex << c.mask << ", value 0x" << c.written);
        cpu_write(kGpioD + kDataAll, 0x3C);
        cpu_write(kGpioD + kData + (c.mask << 2), c.written);
        EXPECT_EQ(cpu_read(kGpioD + kDataAll), c.after);
        EXPECT_EQ(cpu_read(kGpioD + kData + (c.mask << 2)), c.reads);
    }
    // Byte and halfword accesses to the window act like word accesses.
    cpu_write(kGpioD + kDataAll, 0x00);
    cpu_write(kGpioD + (0x0F << 2), 0xFF, 1);
    EXPECT_EQ(cpu_read(kGpioD + kDataAll, 1), 0x0Fu);
    EXPECT_EQ(cpu_read(kGpioD + (0x3C << 2), 2), 0x0Cu);
}

TEST_F(GpioModel, InputPinsReadTheirLevelOutputPinsTheirLatch) {
    enable(gpio_id(4));
    cpu_write(kGpioE + kDir, 0x0F);      // pins 0-3 out, 4-7 in
    cpu_write(kGpioE + kDataAll, 0xFF);  // the latch of an input pin is not what it reads
    b().gpio(4).set_input(5, true);
    b().gpio(4).set_input(1, true);  // an output pin ignores its outside level
    EXPECT_EQ(cpu_read(kGpioE + kDataAll), 0x2Fu);
    EXPECT_EQ(cpu_read(kGpioE + (0x30 << 2)), 0x20u);
    b().gpio(4).set_input(5, false);
    EXPECT_EQ(cpu_read(kGpioE + kDataAll), 0x0Fu);
}

TEST_F(GpioModel, CommitRegisterOpensOnlyWithTheKey) {
    enable(gpio_id(5));
    cpu_write(kGpioF + kCr, 0xFF);
    EXPECT_EQ(cpu_read(kGpioF + kCr), 0xFEu) << "no key written yet";

    // Near misses of the key: off by one, bytes reversed, half of it, all ones, zero.
    for (uint32_t wrong : {gpio::kKey + 1, gpio::kKey - 1, 0x4B434F4Cu, 0x0000434Bu, 0x4C4F0000u, 0xFFFFFFFFu, 0u}) {
        cpu_write(kGpioF + kLock, wrong);
        EXPECT_EQ(cpu_read(kGpioF + kLock), 1u) << std::hex << wrong;
        cpu_write(kGpioF + kCr, 0xFF);
        EXPECT_EQ(cpu_read(kGpioF + kCr), 0xFEu) << "commit written after lock value 0x" << std::hex << wrong;
    }

    cpu_write(kGpioF + kLock, kKey);
    EXPECT_EQ(cpu_read(kGpioF + kLock), 0u) << "unlocked";
    cpu_write(kGpioF + kCr, 0xFFFFFFFF);
    EXPECT_EQ(cpu_read(kGpioF + kCr), 0xFFu) << "one commit bit per pin";

    // Any other value locks the port again.
    cpu_write(kGpioF + kLock, 0x1);
    EXPECT_EQ(cpu_read(kGpioF + kLock), 1u);
}

struct ProtectedCase {
    const char* reg;
    uint32_t offset;
    uint32_t pin0;  // the field of pin 0
    bool protected_;
};
const ProtectedCase kProtected[] = {
    {"alternate function", kAfsel, 0x1, true}, {"pull-up", kPur, 0x1, true},       {"pull-down", kPdr, 0x1, true},
    {"digital enable", kDen, 0x1, true},       {"port control", kPctl, 0xF, true}, {"direction", kDir, 0x1, false},
    {"open drain", kOdr, 0x1, false},          {"4 mA drive", kDr4r, 0x1, false},
};

TEST_F(GpioModel, AnUncommittedPinKeepsItsProtectedSettingsOthersTakeThem) {
    enable(gpio_id(5));
    for (const auto& c : kProtected) {
        SCOPED_TRACE(c.reg);
        const uint32_t field1 = c.pin0 << (c.pin0 == 0xF ? 4 : 1);  // the same field of pin 1
        cpu_write(kGpioF + c.offset, c.pin0 | field1);
        EXPECT_EQ(cpu_read(kGpioF + c.offset) & c.pin0, c.protected_ ? 0u : c.pin0) << "pin 0, not committed";
        EXPECT_EQ(cpu_read(kGpioF + c.offset) & field1, field1) << "pin 1 is committed";
    }
    commit_f(0x01);
    for (const auto& c : kProtected) {
        cpu_write(kGpioF + c.offset, c.pin0);
        EXPECT_EQ(cpu_read(kGpioF + c.offset) & c.pin0, c.pin0) << c.reg << ", pin 0 committed";
    }
}

TEST_F(GpioModel, ServicesObeyTheSameProtection) {
    enable(gpio_id(5));
    rom("RomGpioSelectPinFunction", {0x00050007});  // PF0 to function 7
    rom("RomGpioSetPinsForTimer", {kGpioF, 0x01});
    EXPECT_EQ(peek(kGpioF + kPctl) & 0xF, 0u);
    EXPECT_EQ(peek(kGpioF + kAfsel) & 1, 0u);
    EXPECT_EQ(peek(kGpioF + kDen) & 1, 0u);
    commit_f(0x01);
    rom("RomGpioSelectPinFunction", {0x00050007});
    rom("RomGpioSetPinsForTimer", {kGpioF, 0x01});
    EXPECT_EQ(peek(kGpioF + kPctl) & 0xF, 7u);
    EXPECT_EQ(peek(kGpioF + kAfsel) & 1, 1u);
    EXPECT_EQ(peek(kGpioF + kDen) & 1, 1u);
}

}  // namespace
}  // namespace brindle::model_test
