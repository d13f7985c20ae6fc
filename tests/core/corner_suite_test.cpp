// The corner suite: each small image in images/corners runs on the board and on QEMU's Cortex-M4;
// the logs they leave must agree with each other and with what the ARMv7-M architecture says.
// Where QEMU's machine or QEMU itself departs from the architecture, the case says so and the
// board follows the architecture.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sim/board.h"
#include "tests/core/corner_log.h"
#include "tests/core/qemu_oracle.h"

namespace brindle::test {
namespace {

// One expected log entry: a value, or the address of a label in the image.
struct Word {
    // A label stays a name until resolve() looks it up in the loaded image, so the table holds no
    // linked addresses and still fits after an image is rebuilt with its code moved.
    std::variant<uint32_t, const char*> v;
    Word(uint32_t x) : v(x) {}  // NOLINT: a table of numbers reads best without wrapping
    // Small literals such as 0x40 have type int, while 0xE0000010 does not fit a 32-bit int and is
    // unsigned already. Without this overload a plain 0 would be ambiguous, as it converts equally
    // well to uint32_t and to a null const char*.
    Word(int x) : v(static_cast<uint32_t>(x)) {}
    // Keeps the pointer and not the text, so the name has to outlive the Word; the string literals
    // in the table do.
    Word(const char* sym) : v(sym) {}
};
// Marks a label in the table, so that an address to be looked up stands out from the numbers
// around it.
Word S(const char* sym) { return Word(sym); }

// The table fills this aggregate by position, so the order of the fields is part of every row: a
// row that gives a QEMU reason must first spell out lockup, and the bkpt row passes false,
// nullptr, {} and false to get to board_only. A new field belongs at the end, with a default.
struct Corner {
    const char* name;
    // Compared whole, so both the order and the number of entries count. The board is held to it
    // in every row, QEMU only where neither of the two reasons below is set.
    std::vector<Word> expect;  // the architecture's log
    // The log is still compared on the board after a lockup: what was written before it has to
    // match too.
    bool lockup = false;       // the run ends locked up
    // Where QEMU departs from the architecture: why, and what it gives instead.
    const char* qemu_departs = nullptr;
    // Read only when qemu_departs is set and QEMU did not lock up.
    std::vector<Word> qemu_gives = {};
    // Stands in for lockup when qemu_departs is set. In the sp_zero row lockup is true and this
    // stays false: the board must lock up and QEMU must not.
    bool qemu_lockup = false;
    // Where QEMU cannot be asked at all: why (only the architecture is checked).
    const char* board_only = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Corner's namespace.
// Without it a failing case would print the parameter as raw bytes instead of the corner's name.
void PrintTo(const Corner& c, std::ostream* os) { *os << c.name; }

// The row's name is the file name without its extension, so renaming a row means renaming its
// image as well.
std::string image_path(const char* name) { return fmt::format("{}/{}.elf", BRINDLE_CORNER_DIR, name); }

// Turns a row into the plain words a log holds. Labels lose bit 0, the Thumb bit that a function's
// symbol carries, because the logs hold the even instruction address: a symbol at 0x1235 is
// expected as 0x1234. Numbers pass through untouched, so an EXC_RETURN value such as 0xFFFFFFF9
// keeps its low bit.
std::vector<uint32_t> resolve(const std::vector<Word>& words, const sim::ElfImage& image) {
    std::vector<uint32_t> out;
    for (const Word& w : words) {
        if (auto* v = std::get_if<uint32_t>(&w.v))
            out.push_back(*v);
        else
            out.push_back(image.address_of(std::get<const char*>(w.v)) & ~1u);
    }
    return out;
}

// Each word gets a leading space and eight hex digits, so 0xD1 prints as " 000000d1" and two logs
// printed on successive lines are easy to compare by eye. An empty log gives an empty string.
std::string show(const std::vector<uint32_t>& log) {
    std::string s;
    for (uint32_t w : log) s += fmt::format(" {:08x}", w);
    return s;
}

// Bounds a run that never gets to done, in board cycles counted from the start of the board. The
// free, stopped and stepped runs share it, so none is given more time than another.
constexpr uint64_t kMaxCycles = 20'000'000;

// The log a run on the board left, and where it ended.
CornerRun read_board(sim::Board& b, bool reached) {
    // The tests compare raw between runs as well as printing it, so it may hold only what
    // describes the end of the run. Text that differs by how the run was driven would make equal
    // runs look different.
    CornerRun r;
    // Lockup is taken from the core's state and not from reached, so a corner that is meant to
    // lock up is told apart from one that ran out of time.
    r.lockup = b.parked() == sim::Parked::Lockup;
    if (!reached && !r.lockup) r.raw = fmt::format("stopped at {} without reaching done", b.image().describe(b.pc()));
    // Read whether or not done was reached: after a run that went wrong, the entries written so
    // far show how far it got.
    r.log = read_corner_log(b);
    if (r.lockup) r.raw = fmt::format("locked up, PC 0x{:08x}", b.pc());
    // Appended in every case. A run that reached done has nothing else in raw, so two such runs
    // have equal raw exactly when they ended at the same cycle, as in " (cycle 5120)" on both
    // sides.
    r.raw += fmt::format(" (cycle {})", b.now());
    return r;
}

// Each call builds its own board, so no memory, time or core state carries over from one run to
// the next.
CornerRun run_on_board(const std::string& elf) {
    sim::Board b(elf);
    const bool reached = b.run_to("done", kMaxCycles);
    return read_board(b, reached);
}

// The same run with a debugger's stops in it: a breakpoint on every handler of the vector table,
// each stop resumed as a debugger does (the breakpoint lifted for the instruction, then put back).
CornerRun run_stopping_at_every_handler(const std::string& elf) {
    // The vectors are read from address 0 before anything has run, so the stops fall on the
    // handlers of the initial table. Handlers of a table the image installs later get a breakpoint
    // only if the first table names them too.
    sim::Board b(elf);
    // Bit 0 is cleared so that the address can be compared with pc() and with the masked vectors
    // below.
    const uint32_t done = b.image().address_of("done") & ~1u;
    std::vector<uint32_t> handlers;
    // Entries 0 and 1 are the initial stack pointer and the reset vector, so the handlers begin at
    // 2, at address 8; the last one read is 31, at 0x7C, which is external interrupt 15. Zero
    // entries have no handler, and done is left out because it ends the run instead of being
    // resumed from.
    for (unsigned e = 2; e < 32; ++e)
        if (const uint32_t v = b.read32(4 * e) & ~1u; v && v != done) handlers.push_back(v);
    for (uint32_t h : handlers) b.add_breakpoint(h);
    // run_until() takes a time and no destination, so the end of the image needs a breakpoint of
    // its own.
    b.add_breakpoint(done);
    bool reached = false;
    // Two bounds: the cycle limit ends a run that goes on too long, and the count of stops ends
    // one that keeps stopping while hardly any time passes.
    for (unsigned stops = 0; stops < 10'000 && b.now() < kMaxCycles; ++stops) {
        // Any other reason to stop leaves reached false, and read_board() then works out from the
        // core's state whether it was a lockup.
        if (b.run_until(kMaxCycles) != sim::StopReason::Breakpoint) break;
        // The assignment is intended: it records the arrival at done and leaves the loop in one
        // step, before the breakpoint there would be lifted and passed.
        if ((reached = b.pc() == done)) break;
        const uint32_t at = b.pc();
        // With the breakpoint still in place the next run would stop at the same address again
        // without getting anywhere. It has to be back before the next run_until(), or later
        // entries to this handler would go by without a stop.
        b.remove_breakpoint(at);
        b.run_for(1);  // off the breakpoint's instruction
        b.add_breakpoint(at);
    }
    return read_board(b, reached);
}

// The same run single-stepped, an instruction (or an exception entry) at a time, as a debugger's
// stepi does it.
CornerRun run_stepping(const std::string& elf) {
    // Nothing is armed here: the loop itself looks at the PC before each step, so it ends with the
    // PC on done and the instruction there not yet run.
    sim::Board b(elf);
    const uint32_t done = b.image().address_of("done") & ~1u;
    while (b.pc() != (done | 1u) && (b.pc() & ~1u) != done && b.parked() == sim::Parked::No && b.now() < kMaxCycles)
        b.step(1);
    // The loop can also end on a parked core or at the cycle limit, so whether done was reached is
    // worked out again from the PC.
    return read_board(b, (b.pc() & ~1u) == done);
}

// Carries no state. It exists to tie both tests below to the table, so each of them runs once for
// every row.
class CornerTest : public ::testing::TestWithParam<Corner> {};

TEST_P(CornerTest, BoardAgreesWithTheArchitectureAndQemu) {
    const Corner& c = GetParam();
    const std::string elf = image_path(c.name);
    // Loaded here for its symbols alone; the boards and QEMU are each given the path and load the
    // file themselves.
    const sim::ElfImage image = sim::ElfImage::load(elf);
    const std::vector<uint32_t> expect = resolve(c.expect, image);

    // The board is checked first and against the architecture in every row, including those where
    // QEMU differs or cannot be used.
    const CornerRun board = run_on_board(elf);
    EXPECT_EQ(board.lockup, c.lockup) << board.raw;
    EXPECT_EQ(board.log, expect) << "board:" << show(board.log) << "\narchitecture:" << show(expect) << "\n"
                                 << board.raw;

    // Has to come before QEMU is started, since for these rows its result means nothing.
    if (c.board_only) return;  // the reason is in the table
    const CornerRun qemu = run_on_qemu(elf);
    // If QEMU comes to follow the architecture, the row fails here, which is the sign to drop its
    // reason and its second log.
    if (c.qemu_departs) {
        // Keep checking what QEMU does, so a change in QEMU shows up here.
        EXPECT_EQ(qemu.lockup, c.qemu_lockup) << c.qemu_departs;
        // After a lockup only the fact of it is compared on QEMU, not the log; the same holds for
        // the plain rows below.
        if (!qemu.lockup) {
            EXPECT_EQ(qemu.log, resolve(c.qemu_gives, image)) << c.qemu_departs << "\nqemu:" << show(qemu.log);
        }
        // Without this return the checks below would hold QEMU to the architecture's log, which
        // these rows say it does not give.
        return;
    }
    EXPECT_EQ(qemu.lockup, c.lockup) << qemu.raw;
    if (!qemu.lockup) {
        EXPECT_EQ(qemu.log, expect) << "qemu:" << show(qemu.log) << "\narchitecture:" << show(expect);
    }
}

// The FORCED bit, bit 30 of the HardFault status register: a configurable fault was escalated to
// HardFault. It follows the fault status in many rows, and 0x0 stands in its place when the
// fault's own handler took it.
constexpr uint32_t kForced = 0x40000000;
// The low byte is the exception number of the handler that logged the entry: 3 HardFault, 4
// MemManage, 5 BusFault, 6 UsageFault. In usage_faults the undefined instruction at at_udf appears
// as kHf, 0x10000, kForced while escalated, and later as kUf, 0x10000, 0x0 once UsageFault takes
// it.
constexpr uint32_t kHf = 0xFA000003, kMm = 0xFA000004, kUf = 0xFA000006, kBf = 0xFA000005;

// Each row mirrors the order in which its image writes the log, so a change to an image's logging
// needs the same change here. read_corner_log() returns at most 127 entries, so a longer row could
// never match.
const Corner kCorners[] = {
    {"priorities",
     {0xFA050500, 0x604080, 0xE0000010, 0x810, 0xE0000011, 0x12011, 0x3, 0xEF000011, 0xE0000012, 0x5, 0xEF000012, 0xA,
      0xEF000010, 0xD0, 0xE0000014, 0xE0000015, 0xE0000013, 0xD1}},
    {"masking",
     {0x413000, 0xE0000013, S("after_cpsie_i"), 0xE0000013, S("after_msr_primask"), 0xB0, 0xE0000013,
      S("after_msr_basepri"), 0x60, 0x20, 0xF0, 0xE0000013, S("after_cpsie_f"), 0xD0}},
    {"exc_return", {0xFFFFFFF9, 0x20001, 0x0,        0x0,        0xFFFFFFF9, 0x20001, 0x0,        0x0,
                    0xFFFFFFE9, 0x20001, 0x0,        0x4,        0x2,        0x6,     0xFFFFFFED, 0x20002,
                    0x0,        0x6,     0xFFFFFFFD, 0x20002,    0x0,        0x2,     0x20003,    0xFFFFFFFD,
                    0x20002,    0x0,     0xFFFFFFF1, 0xFFFFFFFD, 0x20002,    0x0,     0xFFFFFFE1, 0x0}},
    {"vtor", {0xF1A54, 0x1, 0xAA54, 0xAA0B, 0xF1A54}},
    {"nvic_state",
     {0x40, 0x400000, 0x415000, 0x0, 0xE0000015, 0x1000E000, 0xEF000015, 0xE000000E, 0x400, 0x0, 0xD0, 0x10000000, 0x0,
      0xD1}},
    {"systick", {0x0, 0x0, 0x5, 0x1, 0x0, 0xE000000F, 0xF, 0x1, 0x3FF}},
    {"usage_faults",
     {kHf,
      0x10000,
      kForced,
      S("at_udf"),
      0x0,
      kHf,
      0x2000000,
      kForced,
      S("at_udiv"),
      0x5,
      0x88112233,
      kHf,
      0x1000000,
      kForced,
      S("at_unaligned"),
      0x0,
      kHf,
      0x80000,
      kForced,
      S("at_nocp"),
      kHf,
      0x0,
      kForced,
      S("after_svc"),
      0xD1,
      0x40000,
      kUf,
      0x10000,
      0x0,
      S("at_udf"),
      0x0,
      kUf,
      0x2000000,
      0x0,
      S("at_udiv"),
      0x5,
      0x88112233,
      kUf,
      0x1000000,
      0x0,
      S("at_unaligned"),
      0x0,
      kUf,
      0x80000,
      0x0,
      S("at_nocp"),
      kHf,
      0x0,
      kForced,
      S("after_svc"),
      0xD2}},
    {"bus_faults",
     {kHf,  0x8200, kForced, S("at_load"), 0x30000008,    0x5A,       kHf, 0x8200, kForced, S("at_store"), 0x30000004,
      kHf,  0x8200, kForced, S("at_ldrb"), 0x30000101,    0xD1,       kBf, 0x8200, 0x0,     S("at_load"),  0x30000008,
      0x5A, kBf,    0x8200,  0x0,          S("at_store"), 0x30000004, kBf, 0x8200, 0x0,     S("at_ldrb"),  0x30000101,
      0xD2}},
    {"bad_branches",
     {kHf,
      0x100,
      kForced,
      0x30000000,
      0x1000000,
      0xD1,
      kHf,
      0x20000,
      kForced,
      S("even_target"),
      0x0,
      0xD2,
      kHf,
      0x1,
      kForced,
      0xFFFFFFF8,
      0x1000000,
      0xD3,
      kBf,
      0x100,
      0x0,
      0x30000000,
      0x1000000,
      kUf,
      0x20000,
      0x0,
      S("even_target"),
      0x0,
      0xFA000004,
      0x1,
      0x0,
      0xFFFFFFF8,
      0x1000000,
      0xD4}},
    {"bad_returns", {kHf,
                     0x40000,
                     kForced,
                     0xFFFFFFF5,
                     0x0,
                     S("back_step1"),
                     0xD1,
                     kHf,
                     0x20000,
                     kForced,
                     0xFFFFFFF9,
                     0x0,
                     S("back_step2"),
                     0x0,
                     0xD2,
                     kHf,
                     0x800,
                     kForced,
                     0xFFFFFFF9,
                     0x0,
                     0xDD}},
    {"lazy_fp",
     {0xFFFFFFE9, 0xC0000019, 0x20,       0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5, 0x3F800000, 0x0,
      0x3F800000, 0x40000000, 0xA5A5A5A5, 0x3F800000, 0xFFFFFFE9, 0x80000000, 0x18,       0x3F800000,
      0x0,        0xA5A5A5A5, 0x3F800000, 0x0,        0x3F800000, 0x40000000, 0xA5A5A5A5, 0x3F800000},
     false,
     "QEMU clears s0-s15 and FPSCR after pushing an extended frame at once (a rule of later architectures); "
     "ARMv7-M leaves them, so the handler's first read of s0 sees the thread's value",
     {0xFFFFFFE9, 0xC0000019, 0x20,       0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5, 0x3F800000, 0x0,
      0x3F800000, 0x40000000, 0xA5A5A5A5, 0x3F800000, 0xFFFFFFE9, 0x80000000, 0x18,       0x3F800000,
      0x0,        0xA5A5A5A5, 0x0,        0x0,        0x3F800000, 0x40000000, 0xA5A5A5A5, 0x3F800000}},
    {"ccr_stacks", {1,          0x200, 36,  1,    32,   0,    0xE0000015, kHf, 0x40000, kForced,
                    0xFFFFFFF9, 0x20,  0x0, 0x15, 0x20, 0xD3, 0xE0000015, kHf, 0x40000, kForced,
                    0xFFFFFFF9, 0x20,  0x0, 0x15, 0x20, 0xD4, 0xE0000015, 0x0, 0x20}},
    {"stacking_fault", {0xC0, kHf, 0x1000, kForced, 0xFFFFFFFD, 0x80, 0x0, 0x300000E0}},
    {"bkpt",
     {kHf, 0x0, 0x80000000, S("at_bkpt"), 0x2, 0x0},
     false,
     nullptr,
     {},
     false,
     "QEMU is read through its GDB stub, and the attached debugger takes the BKPT itself"},
    {"wait_for_interrupt", {1, 1, 1, 1}},
    {"sleep_on_exit",
     {1, 1, 0},
     false,
     "QEMU's machine does not sleep on exit: the return to thread mode runs the thread between the ticks",
     {0, 1, 0}},
    {"reset_no_thumb", {kHf, 0x20000, kForced, S("reset_vector_word"), 0x0, 0xFFFFFFF9}},
    {"sysresetreq", {0xB1, 0x0, 0xB2, 0x0}},
    {"lockup", {0xC0, kHf}, true},
    // The system control space from unprivileged code, and its registers' access widths.
    {"unprivileged",
     {0x3,
      0x3,
      kHf,
      0x8200,
      kForced,
      S("at_icsr"),
      0xE000ED04,
      0x5A,
      kHf,
      0x8200,
      kForced,
      S("at_cvr"),
      0xE000E018,
      kHf,
      0x8200,
      kForced,
      S("at_cyccnt"),
      0xE0001004,
      kHf,
      0x8200,
      kForced,
      S("at_ispr"),
      0xE000E200,
      kHf,
      0x8200,
      kForced,
      S("at_stir"),
      0xE000EF00,
      0xD1,
      0xE000000B,
      0xFFFFFFFD,
      0x1,
      0x40,
      0x0,
      kHf,
      0x8200,
      kForced,
      S("at_iser"),
      0xE000E100,
      0xD2,
      0xE000000B,
      0xFFFFFFFD,
      0x1,
      0x40,
      0x0,
      0x2,
      0x40,
      0x28,
      0xE0000013,
      0xE0000015,
      0xD3}},
    {"unprivileged_handlers",
     {0xE000000B, 0xB,          0x1,        kHf,        0x8200,     kForced, S("at_load"), 0xE000ED24,
      0x5A,       0xE000000B,   0xB,        0xE0000013, 0x13,       0x1,     kHf,          0x8200,
      kForced,    S("at_load"), 0xE000ED24, 0x5A,       0xE000000B, 0xB,     0x0,          0x0}},
    {"unprivileged_mrs",
     {0x1, 0x1, 0x40, 0x40, 0x1, 0x0, 0x0},
     false,
     "QEMU reads the mask registers as zero for unprivileged code (a rule of later architectures); ARMv7-M's MRS "
     "reads them at any privilege and only the stack pointers as zero",
     {0x1, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0}},
    // Per register after SysTick's three words: the word, its bytes, its halfwords.
    {"scs_read_widths",
     {0x4,        0x123456,   0x0,        0x0,        0x0,        0x0,        0x2020202,  0x2020202,  0x2020202,
      0x2020202,  0x2020202,  0x2020202,  0x4040404,  0x4040404,  0x4040404,  0x4040404,  0x4040404,  0x4040404,
      0x0,        0x0,        0x0,        0x20406080, 0x20406080, 0x20406080, 0xE0C0A000, 0xE0C0A000, 0xE0C0A000,
      0x400800,   0x0,        0x0,        0x0,        0x0,        0x0,        0xFA050300, 0x0,        0x0,
      0x10,       0x0,        0x0,        0x200,      0x0,        0x0,        0xA0C0E0,   0xA0C0E0,   0xA0C0E0,
      0x20000000, 0x20000000, 0x20000000, 0x60400080, 0x60400080, 0x60400080, 0x0,        0x0,        0x0,
      0x18200,    0x18200,    0x18200,    0x40000000, 0x0,        0x0,        0x0,        0x0,        0x0,
      0x0,        0x0,        0x0,        0x30000000, 0x0,        0x0,        0x0,        0x0,        0x0,
      0xF00000,   0x0,        0x0,        0x0,        0x0,        0x0,        0xC0000000, 0x0,        0x0,
      0x0,        0x0,        0x0,        0x2C00000,  0x0,        0x0,        0x10110021, 0x0,        0x0,
      0x11000011, 0x0,        0x0}},
    {"scs_write_widths", {0x100,      0x1010100,  0x1000100,  0x1000000,  0x80000000, 0x80000003, 0x3,     0xA000,
                          0x6040A000, 0xC0000000, 0x40000000, 0xE000,     0x400800,   0x3,        0x0,     0x0,
                          0x200,      0x0,        0x0,        0xFA050000, 0x0,        0x18200,    0x10000, 0x0}},
    {"systick_widths",
     {0x0, 0x0, 0x123456, 0x0, 0x123456, 0x0},
     false,
     "the architecture leaves SysTick's byte and halfword accesses unpredictable: QEMU raises a BusFault, the "
     "board reads zero and ignores the write (as the rest of the system control space does on both)",
     {0x77, 0x1, 0x123456, 0x1, 0x123456, 0x1}},
    {"vectactive", {0x0, 0x80, 0x0, 0x15, 0x16, 0x0, 0x0, 0x20}},
    {"systick_zero_reload",
     {1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1},
     false,
     "QEMU's SysTick stays stopped once a zero reload value has stopped it: a nonzero reload value written then "
     "does not start it again at the next tick",
     {1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1}},
    {"basepri_groups", {0xB5, 0xE0000013, 0xC5, 0xB6, 0xC6, 0xE0000013, 0xD6, 0xB7, 0xE0000013, 0xD7}},
    {"faultmask_return", {0x1, 0x0, 0xE0000013, 0xE0000014, 0x0, 0xE0000102, 0x1, 0x0}},
    // Execution from the system region, escalated and with MemManage enabled.
    {"system_xn",
     {kHf,        0x1,        kForced, 0xE000E000, kHf,        0x1, kForced,    0xE000ED00, kHf,        0x1, kForced,
      0xE0001000, kHf,        0x1,     kForced,    0xE0000000, kHf, 0x1,        kForced,    0xE0042000, kHf, 0x1,
      kForced,    0xF0000000, 0xD1,    kMm,        0x1,        0x0, 0xE000E000, kMm,        0x1,        0x0, 0xE000ED00,
      kMm,        0x1,        0x0,     0xE0001000, kMm,        0x1, 0x0,        0xE0000000, kMm,        0x1, 0x0,
      0xE0042000, kMm,        0x1,     0x0,        0xF0000000, 0xD2}},
    {"sp_zero",
     {0x0},
     true,
     "QEMU's machine answers at 0xFFFFFFE0, so the first frame is pushed there; on this chip nothing answers, the "
     "stacking fault on entry to HardFault cannot be taken, and the core locks up",
     {0x0, kHf}},
    {"tail_chain_preempt",
     {0xE0000010, 0xFFFFFFF9, 0xEF000010, 0xE0000011, 0xFFFFFFF9, 0xE0000012, 0xFFFFFFF1, 0x6,
      0xEF000012, 0x2,        0xEF000011, 0xD1,       0xE0000010, 0xFFFFFFF9, 0xEF000010, 0xE0000012,
      0xFFFFFFF1, 0x4,        0xEF000012, 0xE0000013, 0xFFFFFFF9, 0x8,        0xEF000013, 0xD2}},
    {"exclusives",
     {0x0, 0x12, 0x1, 0x1, 0x1, 0x0, 0x1, 0x33, 0xE0000010, 0x1, 0x12, 0x0, 0x18, 0xE0000012, 0x1, 0x0, 0x1, 0x45}},
    {"invstate_vector",
     {kUf, 0xFFFFFFF1, S("IRQ0_Handler"), 0x10, 0x20000, 0x1, 0xE0000010, 0xD1, kHf, 0xFFFFFFF1, S("IRQ0_Handler"),
      0x10, 0x20000, 0x1, 0xE0000010, 0xD2}},
    {"unaligned_multiple",
     {kHf,           0x1000000,    kForced,       S("at_ldrd"),  0xAAAAAAAA, 0xBBBBBBBB,    kHf,          0x1000000,
      kForced,       S("at_strd"), 0x20202020,    0x30303030,    kHf,        0x1000000,     kForced,      S("at_ldm"),
      0x1,           0xAAAAAAAA,   kHf,           0x1000000,     kForced,    S("at_stm"),   0x5,          0x20202020,
      kHf,           0x1000000,    kForced,       S("at_ldrex"), 0xAAAAAAAA, kHf,           0x1000000,    kForced,
      S("at_strex"), 0x77,         0x10101010,    kHf,           0x1000000,  kForced,       S("at_vldr"), 0x12345678,
      kHf,           0x1000000,    kForced,       S("at_vstr"),  0x20202020, kHf,           0x1000000,    kForced,
      S("at_vldm"),  0x1,          kHf,           0x1000000,     kForced,    S("at_vstm"),  0x5,          0x20202020,
      0x20201010,    0xD1,         kUf,           0x1000000,     0x0,        S("at_ldrd"),  0xAAAAAAAA,   0xBBBBBBBB,
      kUf,           0x1000000,    0x0,           S("at_strd"),  0x20202020, 0x30303030,    kUf,          0x1000000,
      0x0,           S("at_ldm"),  0x1,           0xAAAAAAAA,    kUf,        0x1000000,     0x0,          S("at_stm"),
      0x5,           0x20202020,   kUf,           0x1000000,     0x0,        S("at_ldrex"), 0xAAAAAAAA,   kUf,
      0x1000000,     0x0,          S("at_strex"), 0x77,          0x10101010, kUf,           0x1000000,    0x0,
      S("at_vldr"),  0x12345678,   kUf,           0x1000000,     0x0,        S("at_vstr"),  0x20202020,   kUf,
      0x1000000,     0x0,          S("at_vldm"),  0x1,           kUf,        0x1000000,     0x0,          S("at_vstm"),
      0x5,           0x20202020,   0x20201010,    0xD2},
     false,
     "QEMU lets a STREX whose monitor does not match fail without looking at the address (so an unaligned one "
     "returns 1); the architecture checks the alignment first, so it faults and writes nothing",
     {kHf,          0x1000000,     kForced,      S("at_ldrd"),  0xAAAAAAAA,   0xBBBBBBBB,   kHf,        0x1000000,
      kForced,      S("at_strd"),  0x20202020,   0x30303030,    kHf,          0x1000000,    kForced,    S("at_ldm"),
      0x1,          0xAAAAAAAA,    kHf,          0x1000000,     kForced,      S("at_stm"),  0x5,        0x20202020,
      kHf,          0x1000000,     kForced,      S("at_ldrex"), 0xAAAAAAAA,   0x1,          0x10101010, kHf,
      0x1000000,    kForced,       S("at_vldr"), 0x12345678,    kHf,          0x1000000,    kForced,    S("at_vstr"),
      0x20202020,   kHf,           0x1000000,    kForced,       S("at_vldm"), 0x1,          kHf,        0x1000000,
      kForced,      S("at_vstm"),  0x5,          0x20202020,    0x20201010,   0xD1,         kUf,        0x1000000,
      0x0,          S("at_ldrd"),  0xAAAAAAAA,   0xBBBBBBBB,    kUf,          0x1000000,    0x0,        S("at_strd"),
      0x20202020,   0x30303030,    kUf,          0x1000000,     0x0,          S("at_ldm"),  0x1,        0xAAAAAAAA,
      kUf,          0x1000000,     0x0,          S("at_stm"),   0x5,          0x20202020,   kUf,        0x1000000,
      0x0,          S("at_ldrex"), 0xAAAAAAAA,   0x1,           0x10101010,   kUf,          0x1000000,  0x0,
      S("at_vldr"), 0x12345678,    kUf,          0x1000000,     0x0,          S("at_vstr"), 0x20202020, kUf,
      0x1000000,    0x0,           S("at_vldm"), 0x1,           kUf,          0x1000000,    0x0,        S("at_vstm"),
      0x5,          0x20202020,    0x20201010,   0xD2}},
    {"hints",
     {0x0, 0x1, 0x0, 0x0, 0x1, 0x0, 0x1, 0x0, 0x1, 0x4, 0xD1},
     false,
     "QEMU's WFE returns at once (a hint may; a Cortex-M4 sleeps until an event or an exception), so no WFE sleeps "
     "through a tick and the run is over before the first",
     {0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0xD1}},
    {"tail_chain_fp",
     {0xFFFFFFE9, 0xFFFFFFE9, 0x1, 0x0, 0x07C00000, 0x0, 0x3F800000, 0x00400000, 0xFFFFFFE9, 0x4, 0xFFFFFFE9, 0x0, 0x0,
      0x07C00000, 0x0, 0x3F800000, 0x00400000}},
    {"fp_context",
     {0xFFFFFFE9, 0x0, 0x07C00000, 0x4, 0x0, 0x3F800000, 0x00400000, 0x4, 0x07C00000, 0x4, 0xFFFFFFF9, 0x0, 0x00400000,
      0x0, 0x0, 0x5, 0x00400000, 0x0}},
};

// A debugger's stops never change what the core does: stopped at every exception handler's first
// instruction, or stepped instruction by instruction, every corner leaves the same log and ends the
// same way as it does running freely, and reaches its end at the same board cycle as a free run in
// the same mode. (Stepping runs the core in exact mode, whose time still differs from block mode's
// by a few cycles in some corners: exact mode takes an interrupt pended by a store right after the
// store, block mode at the end of the store's block, and the two count some faults differently.)
TEST_P(CornerTest, DebuggerStopsChangeNothing) {
    // Only boards are compared here, each with another board, so the row supplies just the name:
    // its expected logs and its QEMU fields play no part, and rows where QEMU departs are tested
    // like the rest.
    const Corner& c = GetParam();
    const std::string elf = image_path(c.name);
    // The reference for logs and lockup in both other runs, and for time in the stopped run alone.
    const CornerRun free = run_on_board(elf);
    const CornerRun stopped = run_stopping_at_every_handler(elf), stepped = run_stepping(elf);
    // Stepped, the core runs in exact mode: the run it is compared with for time is exact mode's free run.
    sim::Board exact(elf);
    // Set before the first instruction, so that the whole run is timed in exact mode, as the
    // stepped one is.
    exact.set_exact(true);
    const bool reached = exact.run_to("done", kMaxCycles);
    // Comparing raw checks the end cycle, and also the PC when a run locked up or stopped short of
    // done. The log is not part of raw and is compared in the loop below.
    EXPECT_EQ(stepped.raw, read_board(exact, reached).raw) << "where and when the stepped run ended";
    for (const auto& [how, run] :
         {std::pair{"stopped at every handler", &stopped}, std::pair{"single-stepped", &stepped}}) {
        // Logs and lockup must not depend on the mode, so here both runs are held to the free
        // block-mode run.
        EXPECT_EQ(run->lockup, free.lockup) << how;
        EXPECT_EQ(run->log, free.log) << how << ":" << show(run->log) << "\nfree run:" << show(free.log);
    }
    // Outside the loop because only the stopped run shares the free run's mode; the stepped run's
    // time was compared with exact mode above.
    EXPECT_EQ(stopped.raw, free.raw) << "where and when the run ended";
}

// Names each case after its corner, as in Corners/CornerTest.DebuggerStopsChangeNothing/lazy_fp,
// where GoogleTest would otherwise use the row's index and shift it whenever a row is inserted.
// Names must therefore be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Corners, CornerTest, ::testing::ValuesIn(kCorners),
                         [](const ::testing::TestParamInfo<Corner>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace brindle::test
