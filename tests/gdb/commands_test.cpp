// The command table on its own, against the real image on a board with no socket: what the shared
// argument parsing answers to malformed packets (before any handler acts), which error wins when
// an argument is both malformed and off the board, and the typed arguments a well-formed packet
// hands its handler.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/gdb/commands.h"
#include "sim/gdb/hex.h"
#include "sim/gdb/points.h"

namespace brindle::gdb_test {
namespace {

using sim::gdb::Commands;
using sim::gdb::Reply;
using sim::gdb::Resume;

// The session's side, recorded.
class RecordingHost final : public sim::gdb::Host {
public:
    std::string last_stop() const override { return "T05thread:1;"; }
    void resume(const Resume& how) override { resumed.push_back(how); }
    bool reset(std::string& why) override {
        ++resets;
        if (!reset_fails) return true;
        why = "no power";
        return false;
    }
    void console(const std::string& text) override { said += text; }

    std::vector<Resume> resumed;
    int resets = 0;
    bool reset_fails = false;
    std::string said;
};

class CommandTable : public ::testing::Test {
protected:
    std::optional<std::string> ask(std::string_view packet) { return commands.handle(packet).text; }
    std::string ram(uint32_t addr) {
        return sim::gdb::to_hex(std::vector<uint8_t>{board.read8(addr), board.read8(addr + 1)}.data(), 2);
    }

    sim::Board board{BRINDLE_ELF};
    sim::gdb::Points points{board};
    RecordingHost host;
    Commands commands{board, points, host};
};

// Each malformed packet is refused by the parser alone: nothing resumes, no point is set, the
// watched RAM keeps its bytes. Where an argument is malformed and its address is also off the
// board, the malformed argument is what is reported.
TEST_F(CommandTable, RefusesMalformedArgumentsBeforeAnyHandlerActs) {
    struct Case {
        const char* packet;
        const char* reply;
    };
    const std::vector<Case> cases{
        {"g0", "E01"},
        {"G001122", "E01"},  // not at a register boundary
        {"Gzz", "E01"},
        {"p", "E01"},
        {"p28", "E01"},  // past the last register
        {"P0", "E01"},
        {"P0=", "E01"},
        {"P0=0011", "E01"},
        {"P11=00112233", "E01"},  // d0 is eight bytes
        {"P28=00112233", "E01"},
        {"m20000000", "E01"},
        {"m,4", "E01"},
        {"m1,2,3", "E01"},
        {"M20000400,2", "E01"},
        {"M20000400,2:00", "E01"},
        {"M20000400,2:00112", "E01"},
        {"M20000400,1:", "E01"},
        {"Mffffffff,2:0011", "E01"},  // past the end of the address space
        {"M30000000,2:zz00", "E01"},  // malformed and off the board: malformed
        {"M20000400:2,00", "E01"},
        {"X20000400,1:}", "E01"},
        {"X20000400,2:a", "E01"},
        {"Z0", "E01"},
        {"Z0,100", "E01"},
        {"Z00,100,2", "E01"},
        {"Z0,100,2x", "E01"},
        {"Z0,20000000,zz", "E01"},  // outside code, but the kind is malformed
        {"Z0;100,2", "E01"},
        {"Z2,0,0", "E01"},  // outside RAM, but of no bytes
        {"Z2,20000000,0", "E01"},
        {"Z2,20000000,zz", "E01"},
        {"Z,100,2", "E01"},
        {"Z9,zz,2", "E01"},
        {"z4,20000000", "E01"},
        {"c1g", "E01"},
        {"s123456789", "E01"},
        {"C", "E01"},
        {"Cxyz", "E01"},
        {"C05;zz", "E01"},
        {"S;100", "E01"},
        {"vCont;", "E01"},
        {"vCont;x", "E01"},
        {"vCont;cx", "E01"},
        {"vCont;C", "E01"},
        {"vCont;Szz", "E01"},
        {"vCont;r100", "E01"},
        {"vCont;r100,zz", "E01"},
        {"vCont;:1", "E01"},
        {"qRcmd,6", "E01"},
        {"qRcmd,zz", "E01"},
        {"qXfer:features:read:target.xml", "E01"},
        {"qXfer:features:read:target.xml:0", "E01"},
        {"qXfer:features:read:target.xml:zz,10", "E01"},
        {"qXfer:features:read:other.xml:zz,10", "E01"},  // the annex is judged after the numbers
        {"qXfer:features:read:other.xml:0,10", "E00"},
    };
    const std::string before = ram(0x20000400);
    for (const Case& k : cases) EXPECT_EQ(ask(k.packet), k.reply) << k.packet;
    EXPECT_TRUE(host.resumed.empty());
    EXPECT_EQ(host.said, "");
    EXPECT_EQ(ram(0x20000400), before);
    EXPECT_FALSE(points.breakpoint_at(0x100));
    EXPECT_EQ(ask("Z2,20000400,2"), "OK") << "a watchpoint slot was taken by a refused packet";
}

// Well-formed arguments naming what the board does not have are E0e, whether the table checks the
// address (points) or the board refuses the access (memory).
TEST_F(CommandTable, AnswersAddressesTheBoardDoesNotHaveWithE0e) {
    for (const char* packet : {"Z0,20000000,2", "Z1,30000000,2", "z0,20000000,2", "Z2,0,4", "Z3,20007ffe,4",
                               "Z4,1ffffffe,4", "z2,0,4", "m30000000,4", "M30000000,1:00", "X30000000,1:a"})
        EXPECT_EQ(ask(packet), "E0e") << packet;
    // A read that starts on the board and runs off it returns what is there.
    EXPECT_EQ(ask("m20007ffe,4")->size(), 4u);
    // A breakpoint's address loses the Thumb bit before it is checked: 0x1 is flash's first halfword.
    EXPECT_EQ(ask("Z0,1,2"), "OK");
    EXPECT_TRUE(points.breakpoint_at(0));
    EXPECT_EQ(ask("z0,1,2;X1,0"), "OK") << "the conditions after ';' are ignored";
    EXPECT_FALSE(points.breakpoint_at(0));
}

// What a well-formed resume hands the session: how, from where, over what range.
TEST_F(CommandTable, ResumePacketsHandTheirArgumentsOnTyped) {
    struct Case {
        const char* packet;
        bool step;
        std::optional<uint32_t> addr;
        std::optional<std::pair<uint32_t, uint32_t>> range;
    };
    const std::vector<Case> cases{
        {"c", false, {}, {}},
        {"c1001", false, 0x1001, {}},
        {"s", true, {}, {}},
        {"s2a0", true, 0x2a0, {}},
        {"C05", false, {}, {}},
        {"C05;", false, {}, {}},
        {"C0b;400", false, 0x400, {}},
        {"S05;10", true, 0x10, {}},
        {"vCont;c", false, {}, {}},
        {"vCont;s:1;c", true, {}, {}},
        {"vCont;C05:1", false, {}, {}},
        {"vCont;S1f", true, {}, {}},
        {"vCont;r100,1a0:1;c", true, {}, std::pair{0x100u, 0x1a0u}},
    };
    for (const Case& k : cases) {
        host.resumed.clear();
        const Reply reply = commands.handle(k.packet);
        EXPECT_FALSE(reply.text) << k.packet << ": the reply is the stop, when it comes";
        ASSERT_EQ(host.resumed.size(), 1u) << k.packet;
        const Resume& r = host.resumed[0];
        EXPECT_EQ(r.step, k.step) << k.packet;
        EXPECT_EQ(r.addr, k.addr) << k.packet;
        ASSERT_EQ(r.range.has_value(), k.range.has_value()) << k.packet;
        if (k.range) {
            EXPECT_EQ(std::pair(r.range->begin, r.range->end), *k.range) << k.packet;
        }
    }
}

// Packets no row names get the empty reply; so does a well-formed point of a type not offered.
// Only "D" and "D;pid" let the debugger go.
TEST_F(CommandTable, UnknownPacketsAreNotSupportedAndOnlyADetachDetaches) {
    for (const char* packet : {"", "j", "qNoSuch", "QNoSuch", "vMustReplyEmpty", "qXfer:memory-map:read::0,10",
                               "qAttachedX", "Z9,100,2", "z5,100,2"})
        EXPECT_EQ(ask(packet), "") << packet;
    using Then = Reply::Then;
    EXPECT_EQ(commands.handle("D").then, Then::Detach);
    EXPECT_EQ(commands.handle("D;1").then, Then::Detach);
    const Reply other = commands.handle("Dxyz");
    EXPECT_EQ(other.text, "OK");
    EXPECT_EQ(other.then, Then::Nothing);
    EXPECT_EQ(commands.handle("QStartNoAckMode").then, Then::StopAcks);
    EXPECT_EQ(ask("?junk"), "T05thread:1;");
}

// Kill ends the run at once on the plain protocol; on the extended one it only marks the program
// gone until the debugger starts it again.
TEST_F(CommandTable, KillDependsOnTheExtendedProtocol) {
    EXPECT_EQ(commands.handle("k").then, Reply::Then::Kill);
    const Reply vkill = commands.handle("vKill;1");
    EXPECT_EQ(vkill.text, "OK");
    EXPECT_EQ(vkill.then, Reply::Then::Kill);
    EXPECT_EQ(ask("!"), "OK");
    const Reply k = commands.handle("k");
    EXPECT_FALSE(k.text);
    EXPECT_EQ(k.then, Reply::Then::Nothing);
    EXPECT_TRUE(commands.peer().program_killed);
    EXPECT_EQ(ask("vRun;"), "T05thread:1;");
    EXPECT_FALSE(commands.peer().program_killed);
    host.reset_fails = true;
    EXPECT_EQ(ask("vRun;"), "E01");
}

std::string rcmd(std::string_view command) { return "qRcmd," + sim::gdb::to_hex(command); }

// Monitor commands are words; a known name with words it does not take is an unknown command.
TEST_F(CommandTable, MonitorCommandsTakeOnlyTheirWords) {
    struct Case {
        const char* command;
        const char* reply;
        const char* said;  // the start of what the user is shown
    };
    const std::vector<Case> cases{
        {"", "OK", "monitor help          this list\n"},
        {" \t ", "OK", "monitor help          this list\n"},
        {"help", "OK", "monitor help          this list\n"},
        {"help me", "E01", "unknown monitor command 'help me'; monitor help lists them\n"},
        {"halt", "OK", "the core is halted at pc 0x"},
        {"halt now", "E01", "unknown monitor command 'halt now'"},
        {"reset", "OK", "the board was reset"},
        {"reset  halt", "OK", "the board was reset"},
        {"reset init", "OK", "the board was reset"},
        {"reset run", "E01", "unknown monitor command 'reset run'"},
        {"reset halt now", "E01", "unknown monitor command 'reset halt now'"},
        {"regs", "OK", ""},
        {"regs\tuart0", "OK", ""},
        {"regs nosuch", "E01", "no register block 'nosuch'; monitor regs lists them\n"},
        {"regs uart0 uart1", "E01", "unknown monitor command 'regs uart0 uart1'"},
        {"Reset", "E01", "unknown monitor command 'Reset'"},
    };
    for (const Case& k : cases) {
        host.said.clear();
        EXPECT_EQ(ask(rcmd(k.command)), k.reply) << k.command;
        EXPECT_TRUE(host.said.starts_with(k.said)) << k.command << ": " << host.said;
        EXPECT_FALSE(host.said.empty()) << k.command;
    }
    EXPECT_EQ(host.resets, 3);
    host.said.clear();
    host.reset_fails = true;
    EXPECT_EQ(ask(rcmd("reset")), "E01");
    EXPECT_EQ(host.said, "reset failed: no power\n");
}

}  // namespace
}  // namespace brindle::gdb_test
