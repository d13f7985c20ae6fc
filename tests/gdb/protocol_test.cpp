// The stub as a peer on its socket: what it answers to packets no debugger would send, how it
// stops a running core, lets go of the board, refuses a bad port, and where it listens.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/common/regex.h"

#include "sim/board.h"
#include "sim/elf/elf_image.h"
#include "tests/common/elf_file.h"
#include "tests/gdb/board_under_debug.h"
#include "tests/gdb/rsp_client.h"

namespace brindle::gdb_test {
namespace {

const std::string kStopped = framed("T05thread:1;");

// Every case is followed by a '?' whose reply must come next, so "no answer at all" is seen as
// exactly that, without waiting for a quiet moment.
struct HostileCase {
    const char* name;
    std::string sent;
    std::string answer;  // what comes back before the '?' is answered
};

std::vector<HostileCase> hostile_cases() {
    return {
        {"bad checksum", "$?#00", "-"},
        {"checksum not hex", "$g#zz", "-"},
        {"unknown packet", framed("qNoSuchQuery"), "+" + framed("")},
        {"unknown letter", framed("j"), "+" + framed("")},
        {"garbage between packets", "hello, world\r\n", ""},
        {"truncated packet", "$m0,4#", "-"},  // the '$' of the next packet cuts it off
        {"dollar inside a packet", "$m0,4$", ""},
        {"overlong packet", "$" + std::string(20000, 'a') + "#00", "+" + framed("E01")},
        {"endless packet cut off", "$" + std::string(100000, 'M'), ""},
        {"memory: not hex", framed("mzz,4"), "+" + framed("E01")},
        {"memory: no length", framed("m20000000"), "+" + framed("E01")},
        {"memory: address too wide", framed("m123456789,4"), "+" + framed("E01")},
        {"memory: nothing there", framed("m30000000,4"), "+" + framed("E0e")},
        {"memory write: odd digits", framed("M20000400,2:123"), "+" + framed("E01")},
        {"memory write: length differs", framed("M20000400,4:1234"), "+" + framed("E01")},
        {"memory write: nothing there", framed("M30000000,1:00"), "+" + framed("E0e")},
        {"binary write: ends in an escape", framed("X20000400,1:}"), "+" + framed("E01")},
        {"register past the last", framed("p28"), "+" + framed("E01")},
        {"register write: short value", framed("P0=1234"), "+" + framed("E01")},
        {"register write: no value", framed("P0"), "+" + framed("E01")},
        {"registers: ragged", framed("G0011"), "+" + framed("E01")},
        {"breakpoint outside code", framed("Z0,20000000,2"), "+" + framed("E0e")},
        {"breakpoint: no kind", framed("Z0,100"), "+" + framed("E01")},
        {"watchpoint outside RAM", framed("Z2,0,4"), "+" + framed("E0e")},
        {"watchpoint past the end of RAM", framed("Z2,20007ffe,4"), "+" + framed("E0e")},
        {"watchpoint of no bytes", framed("Z2,20000000,0"), "+" + framed("E01")},
        {"unknown point type", framed("Z9,100,2"), "+" + framed("")},
        {"continue with a bad signal", framed("Cxyz"), "+" + framed("E01")},
        {"vCont without an action", framed("vCont;"), "+" + framed("E01")},
        {"vCont range not a range", framed("vCont;r100"), "+" + framed("E01")},
        {"features: other annex", framed("qXfer:features:read:other.xml:0,100"), "+" + framed("E00")},
        {"features: malformed", framed("qXfer:features:read:target.xml"), "+" + framed("E01")},
        {"interrupt while stopped", "\x03", ""},
        {"stray acknowledgements", "+++", ""},
    };
}

class StubProtocol : public ::testing::Test {
protected:
    BoardUnderDebug board{{"--period", "10ms", "--serial", "none"}};
};

TEST_F(StubProtocol, AnswersHostileInputAndStaysUsable) {
    RspClient c(board.port());
    for (const auto& k : hostile_cases()) {
        c.send_raw(k.sent);
        c.send_packet("?");
        const std::string got = c.read_until("+" + kStopped);
        EXPECT_EQ(got, k.answer + "+" + kStopped) << k.name;
    }
    // Still serving memory afterwards, and the board is still whole.
    EXPECT_EQ(c.ask("m0,4"), "00020020");  // word 0 of the vector table: the initial stack pointer
    EXPECT_TRUE(board.process().running());
}

TEST_F(StubProtocol, AsksAgainForACorruptedPacketAndResendsOnRequest) {
    RspClient c(board.port());
    c.send_raw("$m0,4#00");  // corrupted in transit
    EXPECT_EQ(c.read_until("-"), "-");
    c.send_raw(framed("m0,4"));  // the debugger sends it again
    EXPECT_EQ(c.reply(), "00020020");
    c.send_raw("-");  // the reply arrived corrupted: the stub sends it again
    EXPECT_EQ(c.reply(), "00020020");
}

TEST_F(StubProtocol, DescribesACortexMWithItsFpu) {
    RspClient c(board.port());
    const auto supported = c.ask("qSupported:multiprocess+;swbreak+;hwbreak+;vContSupported+");
    ASSERT_TRUE(supported);
    for (const char* feature : {"PacketSize=4000", "qXfer:features:read+", "swbreak+", "hwbreak+", "vContSupported+"})
        EXPECT_NE(supported->find(feature), std::string::npos) << feature << " in " << *supported;

    // Read in small pieces, as a debugger with a small buffer would.
    std::string xml;
    for (int i = 0; i < 200; ++i) {
        char offset[16];
        std::snprintf(offset, sizeof offset, "%zx", xml.size());
        const auto part = c.ask(std::string("qXfer:features:read:target.xml:") + offset + ",40");
        ASSERT_TRUE(part && !part->empty());
        xml += part->substr(1);
        if ((*part)[0] == 'l') break;
        ASSERT_EQ((*part)[0], 'm');
    }
    for (const char* f : {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.vfp", "org.gnu.gdb.arm.m-system"})
        EXPECT_NE(xml.find(f), std::string::npos) << f;
    EXPECT_TRUE(xml.ends_with("</target>\n"));

    // The register block matches the description: 17 core registers, d0-d15, fpscr and the six
    // system registers, and 'g' carries all of them.
    const std::regex reg("<reg name=\"(\\w+)\" bitsize=\"(\\d+)\" regnum=\"(\\d+)\"");
    unsigned bytes = 0, count = 0;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), reg); it != std::sregex_iterator(); ++it, ++count) {
        EXPECT_EQ(std::stoul((*it)[3]), count) << "registers are numbered in order";
        bytes += std::stoul((*it)[2]) / 8;
    }
    EXPECT_EQ(count, 40u);
    const auto g = c.ask("g");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->size(), 2 * bytes);
}

TEST_F(StubProtocol, ReadsAndWritesRegistersAndMemory) {
    RspClient c(board.port());
    sim::Board image(BRINDLE_ELF);
    const uint32_t reset = image.read32(4);
    auto le = [](uint32_t v) {
        char s[9];
        std::snprintf(s, sizeof s, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
        return std::string(s);
    };

    // Before the first instruction: pc at the reset handler (without the Thumb bit), sp from word 0.
    EXPECT_EQ(c.ask("pf"), le(reset & ~1u));
    EXPECT_EQ(c.ask("pd"), le(test::image_stack(BRINDLE_ELF).top));
    const auto xpsr = c.ask("p10");
    ASSERT_TRUE(xpsr);
    // A debugger writing xPSR changes the flags; the core stays in Thumb state in thread mode.
    EXPECT_EQ(c.ask("P10=" + le(0xF00F0023)), "OK");
    EXPECT_EQ(c.ask("p10"), le(0xF10F0000));
    c.send_packet("s");
    EXPECT_EQ(c.reply(), "T05thread:1;") << "the core runs on in Thumb state";

    // d1 is s3:s2, low word first.
    EXPECT_EQ(c.ask("P12=0000c03f00002040"), "OK");
    EXPECT_EQ(c.ask("p12"), "0000c03f00002040");

    // RAM round trip, in hex and in binary with every character that needs escaping.
    EXPECT_EQ(c.ask("M20000400,4:deadbeef"), "OK");
    EXPECT_EQ(c.ask("m20000400,4"), "deadbeef");
    c.send_raw("$X20000400,4:}\x03}\x04}\x0a}\x5d#");
    unsigned sum = 0;
    for (const unsigned char ch : std::string("X20000400,4:}\x03}\x04}\x0a}\x5d")) sum += ch;
    char check[3];
    std::snprintf(check, sizeof check, "%02x", sum & 0xFF);
    c.send_raw(check);
    EXPECT_EQ(c.reply(), "OK");
    EXPECT_EQ(c.ask("m20000400,4"), "23242a7d");  // '#', '$', '*', '}'

    // A read running off the end of RAM returns what is there; peripheral registers are readable.
    EXPECT_EQ(c.ask("m20007ffe,4")->size(), 4u);
    EXPECT_EQ(c.ask("m400fe000,4")->size(), 8u);
    // Code the debugger writes is what runs, even where the old code already ran: step the
    // reset handler's branch away, go back, replace it with "b ." and step again.
    c.send_packet("s");
    EXPECT_EQ(c.reply(), "T05thread:1;");
    EXPECT_NE(c.ask("pf"), le(reset & ~1u));
    EXPECT_EQ(c.ask("Pf=" + le(reset)), "OK");
    char at[9];
    std::snprintf(at, sizeof at, "%x", reset & ~1u);
    EXPECT_EQ(c.ask(std::string("M") + at + ",2:fee7"), "OK");
    c.send_packet("s");
    EXPECT_EQ(c.reply(), "T05thread:1;");
    EXPECT_EQ(c.ask("pf"), le(reset & ~1u)) << "the branch to itself ran";
}

TEST(StubInterrupt, StopsARunningCore) {
    BoardUnderDebug board{{"--period", "10ms"}};
    RspClient c(board.port());
    c.send_packet("c");
    EXPECT_EQ(c.read_until("+"), "+");
    // The core runs: its reports come out on the serial port while the debugger waits.
    ASSERT_TRUE(board.process().wait_for_out("Time between edges: 10 milliseconds\r", seconds(30)));
    c.send_raw("\x03");
    EXPECT_EQ(c.reply(), "T02thread:1;");
    EXPECT_EQ(c.ask("?"), "T02thread:1;");
    // And again at once, the interrupt arriving before the first slice has run.
    c.send_packet("vCont;c");
    c.send_raw("\x03");
    EXPECT_EQ(c.reply(), "T02thread:1;");
    EXPECT_EQ(c.ask("m0,4"), "00020020");
}

TEST(StubStepping, AStepNeverStopsInAnInterruptHandler) {
    // Edges every 100 us: from reset, the capture interrupt comes due again and again while the
    // core is stepped through bring-up and the report loop. Each step ends in thread mode, at
    // the next instruction of the stepped code; the handlers run in between, unseen.
    BoardUnderDebug board{{"--period", "100us", "--serial", "none"}};
    RspClient c(board.port());
    EXPECT_EQ(c.ask("QStartNoAckMode"), "OK");
    int in_handler = 0;
    for (int i = 0; i < 6000; ++i) {
        c.send_packet("s");
        ASSERT_EQ(c.reply(), "T05thread:1;") << "step " << i;
        const auto xpsr = c.ask("p10");
        ASSERT_TRUE(xpsr && xpsr->size() == 8);
        if (std::stoul(xpsr->substr(0, 2), nullptr, 16) != 0 || (std::stoul(xpsr->substr(2, 2), nullptr, 16) & 1))
            ++in_handler;
    }
    EXPECT_EQ(in_handler, 0);
    char read_count[32];
    std::snprintf(read_count, sizeof read_count, "m%x,4",
                  sim::ElfImage::load(BRINDLE_ELF).address_of("g_ui32LastCount"));
    EXPECT_NE(c.ask(read_count), "00000000") << "the capture interrupt ran between the steps";
}

// The debugger's watchpoints are one ledger, each entry with its own watch on the board: taking
// away one of several on a variable leaves the others exactly as they were. What remains (one
// write watch) stops the core once after each store and is reported as a write watch; the reads
// the access watch caught no longer stop it.
TEST(StubWatchpoints, RemovingOneOfSeveralOnAVariableLeavesTheOthers) {
    BoardUnderDebug board{{"--period", "10ms", "--serial", "none"}};
    RspClient c(board.port());
    EXPECT_EQ(c.ask("QStartNoAckMode"), "OK");
    const sim::ElfImage image = sim::ElfImage::load(BRINDLE_ELF);
    const uint32_t interval = image.address_of("g_ui32EdgeCount");
    const uint32_t handler = image.address_of("ProcessInterrupt");
    const std::string range = fmt::format("{:x},4", interval);
    for (const char* kind : {"Z2,", "Z4,", "Z2,"}) EXPECT_EQ(c.ask(kind + range), "OK") << kind;
    EXPECT_EQ(c.ask("z4," + range), "OK");
    EXPECT_EQ(c.ask("z2," + range), "OK");  // one of the two write watches

    auto pc = [&] {
        const auto v = c.ask("pf");
        return v && v->size() == 8 ? __builtin_bswap32(static_cast<uint32_t>(std::stoul(*v, nullptr, 16))) : 0u;
    };
    const std::string watch = fmt::format("T05watch:{:x};thread:1;", interval);
    // Start-up clears the variable first; then the capture handler stores it at each edge.
    uint32_t at = 0;
    for (int i = 0; i < 10 && !(at >= handler && at < handler + 0x40); ++i) {
        c.send_packet("c");
        const auto stop = c.reply();
        ASSERT_TRUE(stop && stop->rfind("T05watch:", 0) == 0) << stop.value_or("no stop");
        at = pc();
    }
    ASSERT_TRUE(at >= handler && at < handler + 0x40) << "the capture handler never stored the interval";
    for (int edge = 0; edge < 3; ++edge) {
        c.send_packet("c");
        EXPECT_EQ(c.reply(), watch) << "a read or a second report of one store stopped the core";
        EXPECT_EQ(pc(), at) << "right after the handler's store, once an edge";
    }
    EXPECT_EQ(c.ask("z2," + range), "OK");
    c.send_packet("c");
    c.send_raw("\x03");
    EXPECT_EQ(c.reply(), "T02thread:1;") << "no watch left to stop the core";
}

TEST(StubStepping, AStepOverAnInterruptFindsItsHandlerThroughVtor) {
    // The vector table copied to RAM and VTOR pointed at the copy, whose entry for interrupt 0
    // names a handler of its own; flash's entry names another one. A step over a store that pends
    // interrupt 0 ends after the store; the next step takes the interrupt first, runs its handler
    // unseen and ends after the instruction it started at, in thread mode. Code patched into unused
    // flash at 0x3F000:
    //   str r1, [r0]    r0 = NVIC_ISPR0, r1 = 1: interrupt 0 pending
    //   nop
    //   b .
    //   bx lr           the handler
    BoardUnderDebug board{{"--period", "10ms", "--serial", "none"}};
    RspClient c(board.port());
    const auto table = c.ask("m0,26c");  // 155 words
    ASSERT_TRUE(table && table->size() == 2 * 0x26c);
    EXPECT_EQ(c.ask("M20004000,26c:" + *table), "OK");
    EXPECT_EQ(c.ask("M20004040,4:07f00300"), "OK");  // the copy's entry 16: the handler, 0x3F006
    const auto other = c.ask("m10,4");               // the memory-management fault's handler
    ASSERT_TRUE(other);
    EXPECT_EQ(c.ask("M40,4:" + *other), "OK");  // flash's entry 16
    EXPECT_EQ(c.ask("M3f000,8:016000bffee77047"), "OK");
    EXPECT_EQ(c.ask("Me000ed08,4:00400020"), "OK");  // VTOR = 0x20004000
    EXPECT_EQ(c.ask("Me000e100,4:01000000"), "OK");  // interrupt 0 enabled
    EXPECT_EQ(c.ask("P0=00e200e0"), "OK");
    EXPECT_EQ(c.ask("P1=01000000"), "OK");
    EXPECT_EQ(c.ask("Pf=00f00300"), "OK");
    EXPECT_EQ(c.ask("s"), "T05thread:1;");
    EXPECT_EQ(c.ask("p0f"), "02f00300") << "the step ends at the instruction after the store";
    EXPECT_EQ(c.ask("s"), "T05thread:1;");
    EXPECT_EQ(c.ask("p0f"), "04f00300") << "the handler ran, then the nop";
    EXPECT_EQ(c.ask("p10").value_or("").substr(0, 2), "00") << "in thread mode";
    EXPECT_EQ(c.ask("me000e200,4"), "00000000") << "interrupt 0 was taken";
}

TEST_F(StubProtocol, NoAckModeDropsAcknowledgements) {
    RspClient c(board.port());
    EXPECT_EQ(c.ask("QStartNoAckMode"), "OK");
    c.send_packet("m0,4");
    EXPECT_EQ(c.read_until(framed("00020020")), framed("00020020"));
    c.send_raw("$m0,4#00");  // corrupt: dropped without a word
    c.send_packet("?");
    EXPECT_EQ(c.read_until(kStopped), kStopped);
}

TEST_F(StubProtocol, KillEndsTheRun) {
    RspClient c(board.port());
    c.send_packet("k");
    EXPECT_TRUE(c.closed_by_peer());
    ASSERT_TRUE(board.finished());
    EXPECT_EQ(board.process().status(), 0);
    EXPECT_NE(board.process().err().find("stopped because the debugger killed the run"), std::string::npos)
        << board.process().err();
}

// Letting go of the board, however it happens, leaves it running to the end of its run.
TEST(StubRelease, DetachOrHangUpLeavesTheBoardRunning) {
    for (const bool detach : {true, false}) {
        SCOPED_TRACE(detach ? "detach" : "hang up");
        BoardUnderDebug board{{"--period", "10ms", "--duration", "200ms"}};
        RspClient c(board.port());
        // A breakpoint that would stop the board, were it kept.
        char bp[32];
        std::snprintf(bp, sizeof bp, "Z0,%x,2", sim::ElfImage::load(BRINDLE_ELF).address_of("ProcessInterrupt"));
        EXPECT_EQ(c.ask(bp), "OK");
        if (detach) {
            EXPECT_EQ(c.ask("D"), "OK");
            EXPECT_TRUE(c.closed_by_peer());
        } else {
            c.close();
        }
        ASSERT_TRUE(board.finished());
        EXPECT_EQ(board.process().status(), 0) << board.process().err();
        EXPECT_NE(board.process().err().find("stopped because the requested board time passed"), std::string::npos)
            << board.process().err();
        // Edges every 10 ms from 10 ms on: the first interval is counted from the timer's start,
        // the report of the edge at 200 ms would come after the end.
        std::istringstream out(board.process().out());
        std::string report;
        int reports = 0;
        while (std::getline(out, report, '\r'))
            if (report.find("Time between edges: 10 milliseconds") != std::string::npos) ++reports;
        EXPECT_EQ(reports, 18) << board.process().out();
    }
}

// The run's own end reaches the debugger waiting for the core to stop.
TEST(StubRelease, TheRunsEndIsReportedAsAnExit) {
    BoardUnderDebug board{{"--period", "10ms", "--duration", "50ms", "--serial", "none"}};
    RspClient c(board.port());
    c.send_packet("c");
    EXPECT_EQ(c.reply(seconds(30)), "W00");
    EXPECT_TRUE(c.closed_by_peer());
    ASSERT_TRUE(board.finished());
    EXPECT_EQ(board.process().status(), 0);
}

TEST(StubListening, OnlyOnTheLoopbackInterface) {
    BoardUnderDebug board{{"--serial", "none"}};
    // /proc/net/tcp lists listening sockets (state 0A) as hex address:port, the address in
    // network order read as a host word: 127.0.0.1 is 0100007F.
    char port[8];
    std::snprintf(port, sizeof port, ":%04X", board.port());
    std::ifstream tcp("/proc/net/tcp");
    std::string line, local;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, loc, rem, state;
        fields >> slot >> loc >> rem >> state;
        if (state == "0A" && loc.ends_with(port)) local = loc;
    }
    EXPECT_EQ(local, std::string("0100007F") + port);
}

TEST(StubListening, ABadOrBusyPortIsABadArgument) {
    BoardUnderDebug first{{"--serial", "none"}};
    const std::string busy = std::to_string(first.port());
    struct Case {
        std::string value, message;
    };
    for (const Case& k : std::vector<Case>{
             {"70000", "--gdb '70000': expected a TCP port number from 0 to 65535"},
             {"port", "--gdb 'port': expected a TCP port number"},
             {"-1", "--gdb"},
             {busy, "--gdb " + busy + ": cannot listen on 127.0.0.1:" + busy + ": Address already in use"},
         }) {
        Process p({BRINDLE_SIM, BRINDLE_ELF, "--gdb", k.value, "--serial", "none"});
        ASSERT_TRUE(p.wait_exit(seconds(20))) << k.value;
        EXPECT_EQ(p.status(), 2) << k.value;
        EXPECT_NE(p.err().find(k.message), std::string::npos) << p.err();
        EXPECT_EQ(p.err().find("listening"), std::string::npos) << p.err();
    }
}

}  // namespace
}  // namespace brindle::gdb_test
