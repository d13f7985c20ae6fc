#include "sim/periph/rom.h"

#include <bit>
#include <fmt/format.h>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "sim/board.h"
#include "sim/cpu/armv7m.h"
#include "sim/cpu/thumb.h"
#include "sim/periph/gpio.h"
#include "sim/periph/timer.h"
#include "sim/periph/uart.h"

namespace brindle::sim {
namespace {

using armv7m::kBxLr, armv7m::kNop, armv7m::kCpsieI, armv7m::kSelfBranch, armv7m::kClrex;

// Read-modify-write of a peripheral register as a ROM routine would do it.
void rmw(Board& b, uint32_t addr, uint32_t clear, uint32_t set) {
    b.rom_write(addr, (b.rom_read(addr) & ~clear) | set);
}

// Pad drive strengths and pad types the pad service understands.
void pad_config(Board& b, uint32_t port, uint32_t pins, uint32_t strength, uint32_t type) {
    pins &= 0xFF;
    switch (strength) {
        case 1: rmw(b, port + GpioPort::kDr2r, 0, pins); break;  // 2 mA
        case 2: rmw(b, port + GpioPort::kDr4r, 0, pins); break;  // 4 mA
        case 3: rmw(b, port + GpioPort::kDr8r, 0, pins); break;  // 8 mA
        default: break;
    }
    // Pad type: bit 0 open drain, bit 1 weak pull-up, bit 2 weak pull-down, bit 3 digital.
    rmw(b, port + GpioPort::kOdr, pins, (type & 0x1) ? pins : 0);
    rmw(b, port + GpioPort::kPur, pins, (type & 0x2) ? pins : 0);
    rmw(b, port + GpioPort::kPdr, pins, (type & 0x4) ? pins : 0);
    rmw(b, port + GpioPort::kDen, pins, (type & 0x8) ? pins : 0);
}

// The services as listed once for the firmware and the board.
enum : uint8_t {
#define ROM_MODULE(Name, number) kModule##Name = number,
#include "firmware/driverlib/rom_services.def"
};

enum class ServiceId {
#define ROM_SERVICE(Name, Module, entry, Code, Ret, params, args) Name,
#include "firmware/driverlib/rom_services.def"
};

// Arguments in a parenthesised list such as "(ui32Base, ui32Char)" or "()".
constexpr uint8_t count_args(std::string_view list) {
    if (list.find_first_not_of("() ") == std::string_view::npos) return 0;
    uint8_t n = 1;
    for (char c : list) n += c == ',';
    return n;
}

struct Listed {
    ServiceId id;
    const char* name;
    uint8_t module, entry, nargs;
    bool returns;
    RomCode code;
};
constexpr Listed kListed[] = {
#define ROM_SERVICE(Name, Module, entry, Code, Ret, params, args) \
    {ServiceId::Name, #Name, kModule##Module, entry, count_args(#args), !std::is_void_v<Ret>, RomCode::Code},
#include "firmware/driverlib/rom_services.def"
};
static_assert(
    [] {
        for (const auto& l : kListed)
            if (l.nargs > kMaxServiceArgs) return false;
        return true;
    }(),
    "a service takes more arguments than the board reads");

using A = const uint32_t*;

// What each service does to the peripheral models. The compiler checks that every listed service
// has a case here.
RomService::Act act_of(ServiceId id) {
    switch (id) {
        case ServiceId::RomFpuEnableLazyStacking:
            return [](Board& b, A) {
                return rmw(b, map::kScsBase + scs::kFpccr, 0, scs::fpccr::kAspen | scs::fpccr::kLspen), 0u;
            };
        case ServiceId::RomSysCtlSetClock:
            return [](Board& b, A a) {
                SysCtl tmp = b.sysctl();  // a scratch copy that works out the two register words
                tmp.store(SysCtl::kRcc2, b.rom_read(map::kSysCtlBase + SysCtl::kRcc2));
                tmp.set_clock(a[0]);
                b.rom_write(map::kSysCtlBase + SysCtl::kRcc2, tmp.stored(SysCtl::kRcc2));
                b.rom_write(map::kSysCtlBase + SysCtl::kRcc, tmp.stored(SysCtl::kRcc));
                return 0u;
            };
        case ServiceId::RomSysCtlIsPeripheralPresent:
            return [](Board& b, A a) { return b.sysctl().present(a[0]) ? 1u : 0u; };
        case ServiceId::RomSysCtlEnablePeripheral: return [](Board& b, A a) { return b.sysctl().enable(a[0]), 0u; };
        case ServiceId::RomGpioSelectPinFunction:
            return [](Board& b, A a) {
                namespace pin = chip::pin;
                const uint32_t port = pin::PortOf(a[0]), shift = pin::ShiftOf(a[0]);
                const uint32_t code = pin::CodeOf(a[0]) & pin::kCodeMask;
                if (port < map::kGpioPorts && shift < 32)
                    rmw(b, map::gpio_base(port) + GpioPort::kPctl, pin::kCodeMask << shift, code << shift);
                return 0u;
            };
        case ServiceId::RomGpioSetPinsForUart:
            return [](Board& b, A a) {
                rmw(b, a[0] + GpioPort::kAfsel, 0, a[1] & 0xFF);
                pad_config(b, a[0], a[1], 1, 0x8);
                return 0u;
            };
        case ServiceId::RomGpioSetPinsForTimer:
            return [](Board& b, A a) {
                rmw(b, a[0] + GpioPort::kDir, a[1] & 0xFF, 0);
                rmw(b, a[0] + GpioPort::kAfsel, 0, a[1] & 0xFF);
                pad_config(b, a[0], a[1], 1, 0x8);
                return 0u;
            };
        case ServiceId::RomGpioSetPadConfig:
            return [](Board& b, A a) { return pad_config(b, a[0], a[1], a[2], a[3]), 0u; };
        case ServiceId::RomUartSetClockSource:
            return [](Board& b, A a) { return b.rom_write(a[0] + Uart::kCc, a[1]), 0u; };
        case ServiceId::RomUartSetBaudAndFormat:
            return [](Board& b, A a) {
                // Stop the UART, program the divisor rounded to 1/64 and the frame, leave it stopped.
                rmw(b, a[0] + Uart::kCtl, Uart::kCtlUarten, 0);
                const uint64_t div64 = a[2] ? (uint64_t{a[1]} * 8 / a[2] + 1) / 2 : 0;
                b.rom_write(a[0] + Uart::kIbrd, static_cast<uint32_t>(div64 >> 6));
                b.rom_write(a[0] + Uart::kFbrd, static_cast<uint32_t>(div64 & 63));
                b.rom_write(a[0] + Uart::kLcrh, a[3] & 0xFF);
                return 0u;
            };
        case ServiceId::RomUartEnable:
            return [](Board& b, A a) {
                return rmw(b, a[0] + Uart::kCtl, 0, Uart::kCtlUarten | Uart::kCtlTxe | Uart::kCtlRxe), 0u;
            };
        // The waiting and the write are done by the ROM code behind this entry.
        case ServiceId::RomUartWriteChar: return [](Board&, A) { return 0u; };
        // The slot's own "cpsie i" opens the interrupt mask; the run stops so that it is looked at.
        case ServiceId::RomIntEnableGlobal: return [](Board& b, A) { return b.request_stop(), 0u; };
        case ServiceId::RomIntEnableLine:
            return [](Board& b, A a) {
                if (a[0] >= exc::kFirstIrq && a[0] < exc::kFirstIrq + map::kNumIrqLines) {
                    const uint32_t line = a[0] - exc::kFirstIrq;
                    b.rom_write(map::kScsBase + scs::kIser + 4 * (line / 32), 1u << (line % 32));
                }
                return 0u;
            };
        case ServiceId::RomTimerSetMode:
            return [](Board& b, A a) {
                rmw(b, a[0] + Timer::kCtl, Timer::kCtlTaen | Timer::kCtlTben,
                    0);  // both halves stopped while reconfigured
                using namespace chip::timer;
                b.rom_write(a[0] + Timer::kCfg, a[1] >> kModeConfigShift);
                b.rom_write(a[0] + Timer::kTamr, a[1] & kModeHalfMask);
                b.rom_write(a[0] + Timer::kTbmr, (a[1] >> kModeHalfBShift) & kModeHalfMask);
                return 0u;
            };
        case ServiceId::RomTimerSetCaptureEdge:
            return [](Board& b, A a) {
                const Field edges = a[1] == chip::timer::kHalfA ? Timer::kCtlTaevent : Timer::kCtlTbevent;
                rmw(b, a[0] + Timer::kCtl, edges.mask(), edges.of(a[2]));
                return 0u;
            };
        case ServiceId::RomTimerEnableInterrupt:
            return [](Board& b, A a) { return rmw(b, a[0] + Timer::kImr, 0, a[1]), 0u; };
        case ServiceId::RomTimerStart:
            return [](Board& b, A a) {
                return rmw(b, a[0] + Timer::kCtl, 0, a[1] == chip::timer::kHalfA ? Timer::kCtlTaen : Timer::kCtlTben),
                       0u;
            };
        case ServiceId::RomTimerClearInterrupt:
            return [](Board& b, A a) { return b.rom_write(a[0] + Timer::kIcr, a[1]), 0u; };
    }
    throw std::logic_error("ROM service without an action");
}

std::vector<RomService> make_services() {
    std::vector<RomService> v;
    for (const auto& l : kListed) v.push_back({l.name, l.module, l.entry, l.nargs, l.returns, l.code, act_of(l.id)});
    return v;
}

}  // namespace

Rom::Rom() : services_(make_services()), image_(map::kRomSize, 0) {
    using namespace thumb::encode;
    static_assert(kMissingStubsEnd <= kCallReturn && module_table(kApiWords - 1) + 0x80 <= kMissingStubs);
    // Module tables, reached through the API table; the entries no service fills lead to stubs.
    for (unsigned m = 0; m < kApiWords; ++m) {
        put32(map::kRomApiTable + 4 * m, module_table(m));
        for (unsigned e = 0; e < kTableEntries; ++e) {
            const uint32_t stub = kMissingStubs + 2 * (m * kTableEntries + e);
            put32(module_table(m) + 4 * e, stub | 1u);
            put16(stub, kBxLr);
        }
    }
    uint32_t body = kBodies;
    for (size_t i = 0; i < services_.size(); ++i) {
        const auto& s = services_[i];
        const uint32_t slot = kSlots + 4 * static_cast<uint32_t>(i);
        put32(module_table(s.module) + 4 * s.entry, slot | 1u);
        switch (s.code) {
            case RomCode::Return:
                put16(slot, kBxLr);
                put16(slot + 2, kNop);
                break;
            case RomCode::EnableInterruptsThenReturn:
                put16(slot, kCpsieI);
                put16(slot + 2, kBxLr);
                break;
            case RomCode::WaitForTransmitRoomThenStore:
                // r0: the UART's base, r1: the character. The wait loop is the body's first block.
                put16(slot, b(slot, body));
                put16(slot + 2, kNop);
                put16(body + 0, ldr_imm(kWaitFlagsReg, 0, Uart::kFr));  // flag register
                // (Into r3: the flags stay in r2, so that no register the loop writes is written
                // twice in an iteration, and the core can be stopped inside one that idle warp
                // skipped with the registers any iteration has there.)
                put16(body + 2, lsls_imm(kWaitTestReg, kWaitFlagsReg, kWaitShift));  // FIFO-full bit into N
                static_assert(wait_turn_state(kWaitFlag).nzc & armv7m::xpsr::kN, "a full FIFO goes round");
                static_assert(!(wait_turn_state(~kWaitFlag).nzc & armv7m::xpsr::kN), "room ends the wait");
                put16(body + 4, bmi(body + 4, body));       // full: poll again
                put16(body + 6, str_imm(1, 0, Uart::kDr));  // data register
                put16(body + 8, kBxLr);
                body_service_.push_back(static_cast<int>(i));
                body += kBodySize;
                break;
        }
    }
    bodies_end_ = body;
    put16(kCallReturn, kSelfBranch);
    put32(kClearMonitor, kClrex);
}

void Rom::put16(uint32_t addr, uint16_t v) {
    const uint32_t off = addr - map::kRomBase;
    image_.at(off) = uint8_t(v);
    image_.at(off + 1) = uint8_t(v >> 8);
}

void Rom::put32(uint32_t addr, uint32_t v) {
    put16(addr, uint16_t(v));
    put16(addr + 2, uint16_t(v >> 16));
}

int Rom::service_at(uint32_t addr) const {
    if (!slots().contains(addr) || (addr - kSlots) % 4) return -1;
    return static_cast<int>((addr - kSlots) / 4);
}

std::optional<Rom::Missing> Rom::missing_at(uint32_t addr) const {
    if (addr < kMissingStubs || addr >= kMissingStubsEnd || (addr - kMissingStubs) % 2) return std::nullopt;
    const unsigned index = (addr - kMissingStubs) / 2;
    Missing m{index / kTableEntries, index % kTableEntries, 0, false};
    m.table_word = module_table(m.module) + 4 * m.entry;
    for (const auto& s : services_) m.module_provided |= s.module == m.module;
    return m;
}

std::optional<UnmodelledAccess> Rom::missing_call(uint32_t addr) const {
    const auto m = missing_at(addr);
    if (!m) return std::nullopt;
    UnmodelledAccess a;
    a.kind = GapKind::RomService;
    a.access = GapAccess::Call;
    a.addr = m->table_word;
    const std::string module = module_name(m->module);
    a.place = module.empty() ? fmt::format("ROM table {} entry {}", m->module, m->entry)
                             : fmt::format("ROM table {} ({}) entry {}", m->module, module, m->entry);
    a.note = fmt::format(
        "the board does not provide this ROM service{} (the entry's word at 0x{:08x}): the call returned 0 and did "
        "nothing",
        m->module_provided ? "" : ", nor any other of its table", m->table_word);
    return a;
}

std::string Rom::module_name(unsigned module) {
    switch (module) {
// clang-format off
#define ROM_MODULE(Name, number) case number: return #Name;
#include "firmware/driverlib/rom_services.def"
        // clang-format on
        default: return {};
    }
}

const RomService* Rom::service_of_code(uint32_t addr) const {
    if (const int i = service_at(addr & ~3u); i >= 0) return &services_[static_cast<size_t>(i)];
    if (addr >= kBodies && addr < bodies_end_)
        return &services_[static_cast<size_t>(body_service_[(addr - kBodies) / kBodySize])];
    return nullptr;
}

uint32_t Rom::entry_of(const std::string& name) const {
    for (size_t i = 0; i < services_.size(); ++i)
        if (name == services_[i].name) return kSlots + 4 * static_cast<uint32_t>(i);
    throw std::out_of_range("no ROM service " + name);
}

}  // namespace brindle::sim
