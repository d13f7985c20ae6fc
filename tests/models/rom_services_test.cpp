// Every ROM service on its own, called through the ROM's API table with argument values the firmware
// never passes, each argument moved on its own so that a swapped or misread argument shows. The
// effects are read back from the registers the services act on.
#include "tests/models/fixture.h"

namespace brindle::model_test {
namespace {

class RomService : public ModelTest {
protected:
    // A register access to a block without a clock throws, so tests that touch several blocks call
    // this first, and again after each restart. Timer 1 is left out because this chip model
    // reports it as absent.
    void clock_everything() {
        for (uint32_t p = 0; p < 6; ++p) enable(gpio_id(p));
        for (uint32_t n = 0; n < 3; ++n) enable(uart_id(n));
        enable(timer_id(0));
    }
    // Calls a service with PRIMASK set and returns PRIMASK as the service left it:
    // "cpsid i; push {lr}; blx r0; mrs r0, primask; pop {pc}".
    uint32_t primask_after(const std::string& service) {
        // Clear of the fixture's own routines, which begin at kCode and end below kCode + 0x70.
        static constexpr uint32_t kAt = kCode + 0x100;
        put({0xB672, 0xB500, 0x4780, 0xF3EF, 0x8010, 0xBD00}, kAt);
        // The entry keeps its Thumb bit here, unlike in rom(), because blx takes the instruction
        // set from bit 0. The service also finds its own entry address in r0 as its first
        // argument, so only services for which that is harmless fit this helper.
        return b().call_addr(kAt, {rom_entry(service)});
    }
};

TEST_F(RomService, TheApiTableLeadsToEveryServiceAndEachLogsItsArguments) {
    clock_everything();
    // Within a call the arguments differ from one another, so a log that swaps two of them does
    // not compare equal.
    const std::vector<std::pair<const char*, std::vector<uint32_t>>> calls = {
        {"RomSysCtlIsPeripheralPresent", {0xF0000803}},
        {"RomGpioSetPadConfig", {kGpioC, 0x30, 3, 0x0C}},
        {"RomUartSetBaudAndFormat", {kUart2, 8000000, 19200, 0x76}},
        {"RomTimerSetCaptureEdge", {kTimer0, 0x0, 3}},
        {"RomIntEnableLine", {40}},
    };
    for (const auto& [name, args] : calls) {
        // Clocking the blocks went through a ROM service too, so the log has to be emptied before
        // exactly one entry can be expected.
        b().clear_logs();
        rom(name, args);
        ASSERT_EQ(b().rom_log().size(), 1u) << name;
        EXPECT_EQ(b().rom_log()[0].name, name);
        EXPECT_EQ(b().rom_log()[0].args, args) << name;
    }
    // rom() strips bit 0 before calling, so a table entry without it would go unnoticed by the
    // calls above.
    for (const auto& s : kRomServices) EXPECT_EQ(rom_entry(s.name) & 1, 1u) << s.name << ": a Thumb entry";
}

// --- system control ---------------------------------------------------------------------------

struct PresentCase {
    const char* what;
    uint32_t id;
    bool present;
};
// The false rows each break one part of the identifier. 0xF0000405 joins a real class to an
// instance that exists only for ports, and 0xF0080000 has the port class one byte too high.
const PresentCase kPresent[] = {
    {"GPIO port A", gpio_id(0), true},
    {"GPIO port F", gpio_id(5), true},
    {"UART2", uart_id(2), true},
    {"timer 0", timer_id(0), true},
    {"timer 1", timer_id(1), false},
    {"class of a timer, instance of port F", periph(0x04, 5), false},
    {"no 0xF000 prefix", 0x00000800, false},
    {"class in the wrong byte", 0xF0080000, false},
    {"zero", 0, false},
};

// Any nonzero answer counts as present, so the result is compared with zero and not with 1.
TEST_F(RomService, IsPeripheralPresentAnswersForTheIdentifierItIsGiven) {
    for (const auto& c : kPresent) EXPECT_EQ(rom("RomSysCtlIsPeripheralPresent", {c.id}) != 0, c.present) << c.what;
    b().set_present(uart_id(1), false);
    EXPECT_EQ(rom("RomSysCtlIsPeripheralPresent", {uart_id(1)}), 0u) << "a UART this board leaves out";
    EXPECT_NE(rom("RomSysCtlIsPeripheralPresent", {uart_id(2)}), 0u);
}

struct EnableCase {
    const char* what;
    uint32_t id;     // enabled
    uint32_t probe;  // a register then read
    bool answers;
};
// Pairs an identifier with a register of the same or another block. 0xF0001800 and 0xF0000800
// share instance 0, so a model that looks at the instance alone would clock port A for UART0.
const EnableCase kEnable[] = {
    {"port C clocks port C", gpio_id(2), kGpioC + gpio::kDir, true},
    {"port C does not clock port D", gpio_id(2), kGpioD + gpio::kDir, false},
    {"UART2 clocks UART2", uart_id(2), kUart2 + uart::kIbrd, true},
    {"UART2 does not clock UART1", uart_id(2), kUart1 + uart::kIbrd, false},
    {"timer 0", timer_id(0), kTimer0 + timer::kCfg, true},
    {"port A's instance with the UART class clocks UART0, not port A", periph(0x18, 0), kGpioA + gpio::kDir, false},
    {"an identifier without its prefix", 0x00000801, kGpioB + gpio::kDir, false},
};

TEST_F(RomService, EnablePeripheralClocksExactlyTheBlockNamed) {
    for (const auto& c : kEnable) {
        SCOPED_TRACE(c.what);
        // Clocks enabled by an earlier case would still be on, and a probe expected to fail could
        // then answer.
        restart();
        enable(c.id);
        if (c.answers)
            EXPECT_NO_THROW(cpu_read(c.probe));
        else
            EXPECT_ANY_THROW(cpu_read(c.probe));
    }
    restart();
    // Marked absent after the restart and before the enable, so the service meets a block that is
    // missing when it is called.
    b().set_present(gpio_id(1), false);
    enable(gpio_id(1));
    EXPECT_ANY_THROW(cpu_read(kGpioB + gpio::kDir)) << "an absent block cannot be clocked";
}

// The divider field n divides by n + 1, and only when bit 22 is set: 16 MHz with field 3 gives 16
// / 4 = 4 MHz. In 0x07803D40 the field is 15 but bit 22 is clear, so the crystal's 16 MHz comes
// through undivided.
struct SetClockCase {
    const char* what;
    uint32_t word;
    uint64_t hz;
};
// Clock word: source bits 5:4, crystal bits 10:6, PLL bypass bit 11, use-divider bit 22, divider 26:23.
const SetClockCase kSetClock[] = {
    {"the firmware's word: 16 MHz crystal", 0x07803D40, 16000000},
    {"8 MHz crystal", (14u << 6) | (1u << 11), 8000000},
    {"internal oscillator / 4", (2u << 4) | (1u << 11), 4000000},
    {"internal oscillator, divider 3", (1u << 4) | (1u << 11) | (1u << 22) | (3u << 23), 4000000},
    {"low-frequency oscillator", (3u << 4) | (1u << 11), 30000},
};

TEST_F(RomService, SetClockWritesTheWordIntoTheClockRegistersInForce) {
    for (const auto& c : kSetClock) {
        SCOPED_TRACE(c.what);
        restart();
        // The second register in force beforehand, on another clock: the service hands control back.
        cpu_write(kSysCtl + sysctl::kRcc2, (1u << 31) | (7u << 4) | (1u << 11));
        // Shows that the second register really was in force; otherwise finding its override
        // cleared afterwards would say little.
        ASSERT_EQ(b().system_clock_hz(), 32768u);
        rom("RomSysCtlSetClock", {c.word});
        EXPECT_EQ(peek(kSysCtl + sysctl::kRcc), c.word);
        EXPECT_EQ(peek(kSysCtl + sysctl::kRcc2) >> 31, 0u) << "override cleared";
        // The rate is checked twice: as the board model derives it, and as the image's own code
        // computes it from the registers.
        EXPECT_EQ(b().system_clock_hz(), c.hz);
        EXPECT_EQ(b().call("SysCtlClockGet"), c.hz) << "the image reads back what the service set";
    }
}

// --- GPIO ---------------------------------------------------------------------------------------

struct PinFunctionCase {
    uint32_t word;  // port index bits 31:16, 4 x pin bits 15:8, function code bits 7:0
    uint32_t port;
    uint32_t pctl;  // from 0x11111111
};
// Bits 15:8 are the shift of the nibble itself. 0x00001C0F shifts by 28, so pin 7 of port A takes
// 0xF; 0x00010800 shifts by 8 and puts 0 on pin 2 of port B, which shows that the old nibble is
// cleared and not just added to.
const PinFunctionCase kPinFunction[] = {
    {0x00000003, 0, 0x11111113}, {0x00000405, 0, 0x11111151}, {0x00001C0F, 0, 0xF1111111}, {0x00010800, 1, 0x11111011},
    {0x00020C02, 2, 0x11112111}, {0x00041407, 4, 0x11711111}, {0x00051C09, 5, 0x91111111},
};

TEST_F(RomService, SelectPinFunctionSetsOneNibbleOfTheNamedPortsControl) {
    clock_everything();
    cpu_write(kGpioF + gpio::kLock, gpio::kKey);  // PF0's control nibble takes writes once committed
    cpu_write(kGpioF + gpio::kCr, 0xFF);
    for (const auto& c : kPinFunction) {
        SCOPED_TRACE(::testing::Message() << "word 0x" << std::hex << c.word);
        // Every port starts again from a nonzero pattern, so a write to the wrong port, or one
        // that spills into a neighbouring nibble, is visible.
        for (uint32_t p = 0; p < 6; ++p) cpu_write(kGpio[p] + gpio::kPctl, 0x11111111);
        rom("RomGpioSelectPinFunction", {c.word});
        for (uint32_t p = 0; p < 6; ++p)
            EXPECT_EQ(peek(kGpio[p] + gpio::kPctl), p == c.port ? c.pctl : 0x11111111u) << "port " << char('A' + p);
    }
}

// One port's pad registers taken together, so a case can compare the whole port at once. The field
// order matters: pads() and the table fill it by position.
struct PadState {
    uint32_t afsel, dir, dr2r, dr4r, dr8r, odr, pur, pdr, den;
    bool operator==(const PadState&) const = default;
};
// Lets a failed comparison print the registers by name; GoogleTest would otherwise dump the raw
// bytes.
std::ostream& operator<<(std::ostream& os, const PadState& s) {
    return os << std::hex << "afsel " << s.afsel << " dir " << s.dir << " 2mA " << s.dr2r << " 4mA " << s.dr4r
              << " 8mA " << s.dr8r << " od " << s.odr << " pu " << s.pur << " pd " << s.pdr << " den " << s.den;
}

class PadServices : public RomService {
protected:
    PadState pads(uint32_t base) {
        using namespace gpio;
        return {peek(base + kAfsel), peek(base + kDir), peek(base + kDr2r), peek(base + kDr4r), peek(base + kDr8r),
                peek(base + kOdr),   peek(base + kPur), peek(base + kPdr),  peek(base + kDen)};
    }
    // A port with something in every register, so that what a service leaves alone shows.
    void preset(uint32_t base) {
        using namespace gpio;
        // The steps work with the registers' mutual exclusion: choosing 8 mA drops the 2 mA reset
        // choice, and the pull-up and pull-down masks do not overlap, so neither write undoes the
        // other. The port ends with 8 mA and open drain on all pins, pull-ups on 4-7 and
        // pull-downs on 0-3.
        cpu_write(base + kAfsel, 0x80);
        cpu_write(base + kDir, 0xFF);
        cpu_write(base + kDr8r, 0xFF);
        cpu_write(base + kOdr, 0xFF);
        cpu_write(base + kPur, 0xF0);
        cpu_write(base + kPdr, 0x0F);
        cpu_write(base + kDen, 0x00);
    }
};

// drive and type reach only RomGpioSetPadConfig; the other two services take just the port and the
// pins.
struct PadCase {
    const char* service;
    uint32_t base, pins, drive, type;
    PadState after;  // the named port; every other port keeps its preset
};
// Each expected state is the preset with only the named pins changed. Type 0x0A on pins 0x06 is
// pull-up and digital: pull-up goes from 0xF0 to 0xF6, pull-down from 0x0F to 0x09, open drain
// from 0xFF to 0xF9 and digital enable from 0 to 0x06.
const PadCase kPads[] = {
    // Pins for the UART: alternate function, 2 mA, digital, push-pull, no pull.
    {"RomGpioSetPinsForUart", kGpioB, 0x03, 0, 0, {0x83, 0xFF, 0x03, 0x00, 0xFC, 0xFC, 0xF0, 0x0C, 0x03}},
    {"RomGpioSetPinsForUart", kGpioD, 0x30, 0, 0, {0xB0, 0xFF, 0x30, 0x00, 0xCF, 0xCF, 0xC0, 0x0F, 0x30}},
    // Pins for the timer: the same, and inputs.
    {"RomGpioSetPinsForTimer", kGpioC, 0x41, 0, 0, {0xC1, 0xBE, 0x41, 0x00, 0xBE, 0xBE, 0xB0, 0x0E, 0x41}},
    // Pad configuration: drive 1/2/3 = 2/4/8 mA; type bit 0 open drain, bit 1 pull-up, bit 2
    // pull-down, bit 3 digital.
    {"RomGpioSetPadConfig", kGpioA, 0x06, 1, 0x0A, {0x80, 0xFF, 0x06, 0x00, 0xF9, 0xF9, 0xF6, 0x09, 0x06}},
    {"RomGpioSetPadConfig", kGpioA, 0x06, 2, 0x08, {0x80, 0xFF, 0x00, 0x06, 0xF9, 0xF9, 0xF0, 0x09, 0x06}},
    {"RomGpioSetPadConfig", kGpioA, 0x06, 3, 0x0C, {0x80, 0xFF, 0x00, 0x00, 0xFF, 0xF9, 0xF0, 0x0F, 0x06}},
    {"RomGpioSetPadConfig", kGpioA, 0x60, 1, 0x09, {0x80, 0xFF, 0x60, 0x00, 0x9F, 0xFF, 0x90, 0x0F, 0x60}},
    {"RomGpioSetPadConfig", kGpioE, 0x06, 1, 0x00, {0x80, 0xFF, 0x06, 0x00, 0xF9, 0xF9, 0xF0, 0x09, 0x00}},
};

TEST_F(PadServices, PinAndPadServicesSetExactlyTheNamedPinsOfTheNamedPort) {
    for (const auto& c : kPads) {
        SCOPED_TRACE(::testing::Message() << c.service << " port 0x" << std::hex << c.base << " pins 0x" << c.pins
                                          << " drive " << c.drive << " type 0x" << c.type);
        restart();
        clock_everything();
        // Port F stays out: PF0 is not committed, so it would refuse its pull-down and the port
        // would not match the others' preset.
        for (uint32_t base : {kGpioA, kGpioB, kGpioC, kGpioD, kGpioE}) preset(base);
        // The five ports share one preset, so a single snapshot taken before the call stands for
        // all those the service must leave alone.
        const PadState untouched = pads(kGpioA == c.base ? kGpioB : kGpioA);
        // The conversion to std::string makes this compare the text; two const char pointers would
        // compare as addresses.
        if (std::string(c.service) == "RomGpioSetPadConfig")
            rom(c.service, {c.base, c.pins, c.drive, c.type});
        else
            rom(c.service, {c.base, c.pins});
        EXPECT_EQ(pads(c.base), c.after);
        for (uint32_t base : {kGpioA, kGpioB, kGpioC, kGpioD, kGpioE})
            if (base != c.base) {
                EXPECT_EQ(pads(base), untouched) << "port 0x" << std::hex << base;
            }
    }
}

// --- UART ---------------------------------------------------------------------------------------

TEST_F(RomService, SetClockSourceWritesTheNamedUartsSourceOnly) {
    clock_everything();
    // UART1 has a neighbour on each side, so a base that is off by one block in either direction
    // shows in the checks below.
    rom("RomUartSetClockSource", {kUart1, 5});
    EXPECT_EQ(peek(kUart1 + uart::kCc), 5u);
    EXPECT_EQ(peek(kUart0 + uart::kCc), 0u);
    EXPECT_EQ(peek(kUart2 + uart::kCc), 0u);
    // Going back to 0 shows that the service replaces the field and does not merely set bits in
    // it.
    rom("RomUartSetClockSource", {kUart1, 0});
    EXPECT_EQ(peek(kUart1 + uart::kCc), 0u);
}

struct BaudCase {
    uint32_t base, clock_hz, baud, frame;
    uint32_t ibrd, fbrd;  // the divisor clock / (16 x baud), rounded to 1/64
};
// For 16 MHz and 115200 baud the divisor is 16000000 / 1843200 = 8.6806; the whole part is 8 and
// 0.6806 x 64 = 43.56 rounds to 44. At 50 MHz it is 27.127, and 0.127 x 64 = 8.1 rounds down to 8.
// The last two rows change only the frame, which must leave the divisor as it was.
const BaudCase kBaud[] = {
    {kUart0, 16000000, 115200, 0x60, 8, 44}, {kUart1, 16000000, 9600, 0x60, 104, 11},
    {kUart0, 4000000, 115200, 0x60, 2, 11},  {kUart2, 16000000, 1000000, 0x60, 1, 0},
    {kUart0, 50000000, 115200, 0x60, 27, 8}, {kUart1, 16000000, 115200, 0x6E, 8, 44},
    {kUart2, 16000000, 115200, 0x20, 8, 44},
};

TEST_F(RomService, SetBaudAndFormatProgramsTheDivisorThenTheFrameAndLeavesTheUartOff) {
    for (const auto& c : kBaud) {
        SCOPED_TRACE(::testing::Message() << "UART 0x" << std::hex << c.base << std::dec << ", " << c.clock_hz
                                          << " Hz, " << c.baud << " baud, frame 0x" << std::hex << c.frame);
        restart();
        clock_everything();
        // Switched on beforehand, so that finding it off afterwards is the work of the service
        // under test.
        rom("RomUartEnable", {c.base});
        // Drops the accesses made while clocking and enabling, leaving only this service's writes
        // for the order check.
        b().clear_logs();
        rom("RomUartSetBaudAndFormat", {c.base, c.clock_hz, c.baud, c.frame});
        EXPECT_EQ(peek(c.base + uart::kIbrd), c.ibrd);
        EXPECT_EQ(peek(c.base + uart::kFbrd), c.fbrd);
        EXPECT_EQ(peek(c.base + uart::kLcrh), c.frame);
        EXPECT_EQ(peek(c.base + uart::kCtl) & uart::kUarten, 0u) << "off while it is reprogrammed";
        // The divisor registers take effect with the line-control write, so they come first.
        std::vector<uint32_t> writes;
        // Control writes are skipped because the enable bit is checked above. Subtracting the
        // case's own base means that a write to another UART gives an offset outside the expected
        // list.
        for (const auto& a : b().mmio_log())
            if (a.write && (a.addr & 0xFFF) != uart::kCtl) writes.push_back(a.addr - c.base);
        EXPECT_EQ(writes, (std::vector<uint32_t>{uart::kIbrd, uart::kFbrd, uart::kLcrh}));
        for (uint32_t other : {kUart0, kUart1, kUart2})
            if (other != c.base) {
                EXPECT_EQ(peek(other + uart::kIbrd), 0u) << "another UART's divisor";
            }
    }
}

TEST_F(RomService, EnableTurnsOnTheNamedUartForTransmitAndReceive) {
    clock_everything();
    // Starts from zero, so all three bits expected below, 0x301 together, have to come from the
    // service.
    cpu_write(kUart2 + uart::kCtl, 0);
    rom("RomUartEnable", {kUart2});
    EXPECT_EQ(peek(kUart2 + uart::kCtl), uart::kUarten | uart::kTxe | uart::kRxe);
    EXPECT_EQ(peek(kUart1 + uart::kCtl) & uart::kUarten, 0u);
}

TEST_F(RomService, WriteCharWaitsForRoomSoNoCharacterIsLost) {
    clock_everything();
    // The divisor 8 + 44/64 = 8.6875 times 16 makes 139 cycles a bit, and start, eight data and
    // stop bits make ten: 1390.
    rom("RomUartSetBaudAndFormat", {kUart1, 16000000, 115200, 0x60});  // 1390 cycles a character
    rom("RomUartEnable", {kUart1});
    std::string text;
    uint64_t returned_18th = 0;
    for (uint32_t i = 0; i < 20; ++i) {
        const uint32_t c = 0x100 | ('a' + i);  // only the low byte is a character
        rom("RomUartWriteChar", {kUart1, c});
        text.push_back(static_cast<char>('a' + i));
        if (i == 17) returned_18th = b().now();
    }
    // Up to seventeen characters can still be queued or on the line after the last call returns,
    // 17 x 1390 = 23630 cycles; the 27800 given here outlast them.
    idle_for(20 * 1390);
    std::string sent;
    for (const auto& ch : b().uart(1).sent()) sent.push_back(static_cast<char>(ch.value));
    EXPECT_EQ(sent, text);
    EXPECT_TRUE(b().uart(0).sent().empty() && b().uart(2).sent().empty()) << "only the named UART";
    // One character on the line and sixteen in the FIFO: the eighteenth waits for the first to end.
    ASSERT_FALSE(b().uart(1).sent().empty());
    EXPECT_GE(returned_18th, b().uart(1).sent()[0].end);
}

// --- interrupts, timer, floating point ----------------------------------------------------------

TEST_F(RomService, EnableGlobalClearsTheInterruptMask) {
    EXPECT_EQ(primask_after("RomIntEnableGlobal"), 0u);
    // The control for the line above: a mask still set here shows that the routine did set it, so
    // the 0 comes from the service.
    EXPECT_EQ(primask_after("RomSysCtlIsPeripheralPresent"), 1u) << "a service that leaves the mask alone";
}

struct LineCase {
    uint32_t exception;
    int word;  // set-enable word that gets the bit, -1 for none
    uint32_t bit;
};
const LineCase kLines[] = {
    {35, 0, 19},  {16, 0, 0},  {47, 0, 31}, {48, 1, 0},   {100, 2, 20},
    {154, 4, 10}, {15, -1, 0}, {0, -1, 0},  {155, -1, 0}, {0xFFFFFFFF, -1, 0},
};

TEST_F(RomService, EnableLineTakesAnExceptionNumberAndEnablesThatInterruptLine) {
    for (const auto& c : kLines) {
        SCOPED_TRACE(::testing::Message() << "exception " << c.exception);
        // Enable bits add up from call to call, so without a restart the lines of earlier cases
        // would still be set.
        restart();
        rom("RomIntEnableLine", {c.exception});
        // All five words are read for every case, so a stray bit in another word fails as well;
        // with word -1 each must be 0.
        for (int w = 0; w < 5; ++w)
            EXPECT_EQ(peek(kIser0 + 4 * w), w == c.word ? 1u << c.bit : 0u) << "set-enable word " << w;
    }
}

struct ModeCase {
    uint32_t mode;
    uint32_t cfg, tamr, tbmr;
};
// The top byte is the configuration, bits 15:8 half B's mode and bits 7:0 half A's. 0x04000A01
// gives the halves different modes, so swapping them shows.
const ModeCase kModes[] = {
    {0x04000017, 4, 0x17, 0x00},
    {0x04001700, 4, 0x00, 0x17},
    {0x00000022, 0, 0x22, 0x00},
    {0x04000A01, 4, 0x01, 0x0A},
};

TEST_F(RomService, SetModeSplitsTheWordIntoConfigurationAndHalfModesWithTheTimerStopped) {
    clock_everything();
    for (const auto& c : kModes) {
        SCOPED_TRACE(::testing::Message() << "mode 0x" << std::hex << c.mode);
        // Writes 0xD0D: both enables and both event fields. The timer is not reset between cases,
        // so each mode must also overwrite the one before; the second row expects half A back at 0
        // after 0x17.
        cpu_write(kTimer0 + timer::kCtl, timer::kTaEn | timer::kTbEn | 0xC0C);
        rom("RomTimerSetMode", {kTimer0, c.mode});
        EXPECT_EQ(peek(kTimer0 + timer::kCfg), c.cfg);
        EXPECT_EQ(peek(kTimer0 + timer::kTamr), c.tamr);
        EXPECT_EQ(peek(kTimer0 + timer::kTbmr), c.tbmr);
        EXPECT_EQ(peek(kTimer0 + timer::kCtl), 0xC0Cu) << "both halves stopped, events kept";
    }
}

struct HalfCase {
    uint32_t half, value;  // selector and the edge (or nothing)
    uint32_t ctl;          // from 0
};
// The edge lands at bit 2 for half A and at bit 10 for half B, so edge 3 gives 0x00C or 0xC00.
// 0x1FF ends in 0xFF and still means half B, so the selector is compared as a whole word.
const HalfCase kCaptureEdges[] = {
    {0xFF, 0, 0x000},  {0xFF, 1, 0x004},   {0xFF, 3, 0x00C},       {0x00, 1, 0x400},
    {0x1FF, 3, 0xC00}, {0xFF00, 1, 0x400}, {0xFFFFFFFF, 3, 0xC00},
};
const HalfCase kStarts[] = {{0xFF, 0, 0x001}, {0x00, 0, 0x100}, {0x1FF, 0, 0x100}, {0xFFFFFFFF, 0, 0x100}};

TEST_F(RomService, CaptureEdgeAndStartSelectHalfAOnlyFor0xFF) {
    clock_everything();
    for (const auto& c : kCaptureEdges) {
        SCOPED_TRACE(::testing::Message() << "half 0x" << std::hex << c.half << " edge " << c.value);
        cpu_write(kTimer0 + timer::kCtl, 0);
        rom("RomTimerSetCaptureEdge", {kTimer0, c.half, c.value});
        EXPECT_EQ(peek(kTimer0 + timer::kCtl), c.ctl);
    }
    // Starting with both edges set and asking for 0 shows that the old field is cleared first; a
    // service that only set bits would leave 0xC0C.
    cpu_write(kTimer0 + timer::kCtl, 0xC0C);
    rom("RomTimerSetCaptureEdge", {kTimer0, 0xFF, 0});
    EXPECT_EQ(peek(kTimer0 + timer::kCtl), 0xC00u) << "half B's edge kept";
    for (const auto& c : kStarts) {
        SCOPED_TRACE(::testing::Message() << "start half 0x" << std::hex << c.half);
        // An edge bit in each half is set beforehand to show that starting keeps them: half A
        // gives 0x405 and half B 0x504.
        cpu_write(kTimer0 + timer::kCtl, 0x404);
        rom("RomTimerStart", {kTimer0, c.half});
        EXPECT_EQ(peek(kTimer0 + timer::kCtl), 0x404 | c.ctl);
    }
}

TEST_F(RomService, InterruptMaskIsAddedToAndStatusClearedByTheSourcesNamed) {
    route_pf0();
    rom("RomTimerEnableInterrupt", {kTimer0, 0x1});
    rom("RomTimerEnableInterrupt", {kTimer0, timer::kCaptureA});
    EXPECT_EQ(peek(kTimer0 + timer::kImr), 0x1u | timer::kCaptureA) << "masks accumulate";

    // 0x04000017 splits the timer and makes half A capture edge times. No edge is selected, so the
    // event field keeps its reset value 0, which stands for rising edges.
    rom("RomTimerSetMode", {kTimer0, 0x04000017});
    rom("RomTimerStart", {kTimer0, 0xFF});
    // Due 50 cycles from now, inside the 100 idled next. The interrupt line is not enabled in the
    // interrupt controller, so no handler runs and the status bit stays for the checks below.
    b().schedule_pin_edge(b().now() + 50, true);
    idle_for(100);
    // Stops the test if no capture happened, since the clearing checks would then have nothing to
    // clear.
    ASSERT_EQ(peek(kTimer0 + timer::kRis) & timer::kCaptureA, timer::kCaptureA);
    rom("RomTimerClearInterrupt", {kTimer0, 0x1});
    EXPECT_EQ(peek(kTimer0 + timer::kRis) & timer::kCaptureA, timer::kCaptureA) << "another source named";
    rom("RomTimerClearInterrupt", {kTimer0, timer::kCaptureA});
    EXPECT_EQ(peek(kTimer0 + timer::kRis), 0u);
}

TEST_F(RomService, LazyStackingSetsBothPreservationBitsAndKeepsTheRest) {
    // Both preservation bits are set on a core out of reset, so they are cleared first; bit 0 is
    // left on to show that the service keeps the other bits.
    cpu_write(kFpccr, 0x00000001);
    ASSERT_EQ(peek(kFpccr), 0x00000001u);
    rom("RomFpuEnableLazyStacking");
    EXPECT_EQ(peek(kFpccr), 0xC0000001u) << "automatic (bit 31) and lazy (bit 30) preservation";
}

}  // namespace
}  // namespace brindle::model_test
