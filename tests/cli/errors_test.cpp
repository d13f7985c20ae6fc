// Bad input of every kind: one clear line on standard error naming the problem, exit status 2,
// and nothing written (an output file from an earlier run is left as it was). Also the status of
// a run whose core ends in its fault handler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_support.h"

namespace brindle::cli_test {
namespace {

// Runs the simulator as a child process on damaged or contradictory input and compares its exit
// status, its output and the directory's contents with what is expected. A table of cases drives
// one test body: the fixture builds a fresh directory of bad images, edge lists, recordings and
// links, snapshots it, and the body runs the tool there and compares against the snapshot. A
// second suite patches the firmware's own reset vector so that the run starts but ends in a fault.
// The last test sends waves of rising speed and checks when the tool remarks on them. The ELF
// images are patched in memory as byte strings and written out only afterwards.
constexpr const char* kEarlier = "serial output of an earlier run\n";

// The file offset of a flash address in the image: the loadable segment placed there.
size_t file_offset_of(const std::string& elf, uint32_t flash_addr) {
    // Offsets into the ELF32 file header: 28 holds the file offset of the program header table, 42
    // the size of one entry and 44 the number of entries.
    const uint32_t phoff = get32(elf, 28);
    const uint16_t phentsize = get16(elf, 42), phnum = get16(elf, 44);
    for (uint16_t i = 0; i < phnum; ++i) {
        // Widening i to size_t keeps the product out of int arithmetic. The entry size comes from
        // the file instead of being assumed, so the walk follows the table as the image lays it
        // out.
        const size_t ph = phoff + size_t{i} * phentsize;
        // Within a program header, the type is at 0, the file offset at 4, the physical (load)
        // address at 12 and the number of bytes stored in the file at 16. The load address is used
        // and not the run address, because flash is where the data is placed.
        const uint32_t type = get32(elf, ph), offset = get32(elf, ph + 4), paddr = get32(elf, ph + 12),
                       filesz = get32(elf, ph + 16);
        // Type 1 is PT_LOAD. The whole four-byte word must lie in the bytes the file stores, so
        // that a caller can patch it with put32. For example, a segment with offset 0x1000 and
        // load address 0 puts flash address 4 at file offset 0x1004.
        if (type == 1 && flash_addr >= paddr && flash_addr + 4 <= paddr + filesz) return offset + (flash_addr - paddr);
    }
    throw std::runtime_error("no segment holds the address");
}

// One row of the table. Relative names in args resolve against the fixture directory, which is the
// tool's working directory, so the expected messages can quote them without a temporary path.
struct BadInput {
    const char* name;
    std::vector<std::string> args;  // run in the fixture directory
    // Matched as a substring, so a row may give just the part of the line that identifies its
    // problem.
    const char* message;            // must appear in the one line on standard error
    // Rows that leave this false get both options appended by the test body. A row about the
    // outputs themselves sets it, so that its own choice of files is the one under test.
    bool own_outputs = false;       // the case sets --serial/--trace itself
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures.
// Without it the parameter would be shown as raw bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// GoogleTest constructs a new fixture for every case, so each one gets its own directory and
// snapshot, and no case sees what another left behind.
class BadInputTest : public ::testing::TestWithParam<BadInput> {
protected:
    void SetUp() override {
        const std::string image = read_file(BRINDLE_ELF);
        std::string x86 = image;
        // Only the machine field changes, stored little-endian in bytes 18 and 19. The file
        // remains an ELF image otherwise, so the refusal must come from the machine check and not
        // from the check for an ELF file.
        x86[18] = 3;  // e_machine: Intel 386
        x86[19] = 0;
        dir.write("x86.elf", x86);
        // The same image linked for another part's memory map: its code loads where this board
        // has no flash.
        std::string elsewhere = image;
        const uint32_t phoff = get32(image, 28);
        const uint16_t phentsize = get16(image, 42), phnum = get16(image, 44);
        for (uint16_t i = 0; i < phnum; ++i) {
            const size_t ph = phoff + size_t{i} * phentsize;
            // Picks the first loadable segment that has bytes in the file. One with a file size of
            // zero puts nothing in flash, so moving it would not exercise the load address check.
            if (get32(image, ph) == 1 && get32(image, ph + 16) > 0) {
                // Only the load address moves; the run address stays. The same value appears in
                // the message that the ImageForAnotherMemoryMap row expects, so the two must
                // change together.
                put32(elsewhere, ph + 12, 0x08000000);
                break;
            }
        }
        dir.write("elsewhere.elf", elsewhere);
        dir.write("notelf.img", "just some text\n");
        // The first line is valid and the second is not, so the expected "bad_edges.txt:2" also
        // checks that the line number is counted correctly.
        dir.write("bad_edges.txt", "10ms\n20 parsecs\n");
        dir.write("backwards.txt", "10ms\n5ms\n");
        dir.write("edges.txt", "10ms\n20ms\n");
        dir.write("close_edges.txt", "1us\n1.025us # as close as the pin shows\n1.0499us\n");
        dir.write("bad.vcd", "$timescale 1 us $end\n$var wire 1 ! d $end\n$enddefinitions $end\n#10\n1!\n#abc\n0!\n");
        dir.write("probe.vcd", "$timescale 1 us $end\n$var wire 1 ! d $end\n$enddefinitions $end\n#10\n1!\n#20\n0!\n");
        // Serves as a directory given where a file is expected, and as a real component for paths
        // such as sub/../out.txt, which need it to exist in order to resolve.
        std::filesystem::create_directory(dir.path() / "sub");
        dir.write("out.txt", kEarlier);
        // For outputs that are inputs or one another by another name.
        dir.write("fw.elf", image);
        // The target is relative, so it resolves in the directory that holds the link. Both links
        // lead to out.txt, whose name appears in neither option of the TwoLinksToOneFile row.
        std::filesystem::create_symlink("out.txt", dir.file("d1"));
        std::filesystem::create_symlink("out.txt", dir.file("d2"));
        // A hard link is no link to follow: resolving the path still gives hard.txt. Only the
        // identity of the file itself shows that it is the same as out.txt.
        std::filesystem::create_hard_link(dir.file("out.txt"), dir.file("hard.txt"));
        // Must come after everything above is created, since anything added later would look like
        // a file the tool had made.
        before = dir.entries();
        for (const auto& name : before)
            if (std::filesystem::is_regular_file(dir.file(name))) contents[name] = read_file(dir.file(name));
    }
    TempDir dir;
    std::vector<std::string> before;
    std::map<std::string, std::string> contents;  // every file's bytes before the run
};

TEST_P(BadInputTest, OneLineExitTwoNothingWritten) {
    // A copy, because the parameter is const and the default outputs may have to be added.
    std::vector<std::string> args = GetParam().args;
    // One output exists already and the other does not, so a run that goes ahead by mistake shows
    // up either as changed bytes in out.txt or as a new out.vcd.
    if (!GetParam().own_outputs) args.insert(args.end(), {"--serial", "out.txt", "--trace", "out.vcd"});
    const ToolResult r = run_tool(args, dir.path().string());
    EXPECT_EQ(r.status, 2) << r.err;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(r.err.rfind("brindle-sim: ", 0), 0u) << r.err;
    // The first newline must also be the last character. With empty output both sides would be
    // npos and compare equal, so it is the prefix check above that rules out silence.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line:\n" << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), before) << "a file was created or removed";
    EXPECT_EQ(read_file(dir.file("out.txt")), kEarlier);
    // Covers the inputs too, which matters for the rows that name an input as an output.
    for (const auto& [name, bytes] : contents) EXPECT_EQ(read_file(dir.file(name)), bytes) << name << " was changed";
}

// Several rows sit just past a limit. 18446744073709551616 is 2^64, one more than 64 bits hold. A
// 24.9 ns period at half duty is high for 12.45 ns, just under the 12.5 ns tick. Jitter of 19 ns
// can move both ends of a 50 ns level, leaving 50 - 2 x 19 = 12 ns. The names become part of the
// test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadInput{"MissingImage", {"missing.elf"}, "missing.elf: No such file or directory"},
        BadInput{"ImageNotElf", {"notelf.img"}, "notelf.img: not an ELF file"},
        BadInput{"ImageNotArm", {"x86.elf"}, "x86.elf: not an ARM image"},
        BadInput{"ImageIsDirectory", {"sub"}, "sub: cannot read: Is a directory"},
        BadInput{"EmptyImageName", {""}, "IMAGE: the file name is empty"},
        BadInput{"ImageForAnotherMemoryMap", {"elsewhere.elf"}, "elsewhere.elf: a segment loads at 0x08000000"},
        BadInput{"UnknownUnit", {"--period", "250parsecs"}, "--period: bad duration '250parsecs': unknown unit"},
        BadInput{"UnitAsAWordOfItsOwn",
                 {"--period", "10", "ms"},
                 "stray word 'ms': a unit is written together with its number, as in 10ms"},
        BadInput{"FrequencyUnitAsAWordOfItsOwn", {"--freq", "4", "Hz"}, "stray word 'Hz'"},
        BadInput{"ZeroPeriod", {"--period", "0ms"}, "--period '0ms': must be greater than zero"},
        BadInput{"NegativePeriod", {"--period=-5ms"}, "--period: bad duration '-5ms': a duration cannot be negative"},
        BadInput{"ZeroFrequency", {"--freq", "0Hz"}, "--freq: bad frequency '0Hz'"},
        BadInput{"UnknownFrequencyUnit", {"--freq", "4rpm"}, "--freq: bad frequency '4rpm'"},
        BadInput{"DutyOfOne", {"--duty", "1"}, "--duty '1': the duty cycle must be between 0 and 1"},
        BadInput{"DutyOfZero", {"--duty", "0"}, "--duty '0': the duty cycle must be between 0 and 1"},
        BadInput{"DutyNotANumber", {"--duty", "half"}, "--duty 'half': expected a number"},
        BadInput{
            "JitterTooLarge", {"--period", "10ms", "--jitter", "5ms"}, "--jitter '5ms': jitter of 5 ms is too large"},
        BadInput{"ZeroDuration", {"--duration", "0s"}, "--duration '0s': must be greater than zero"},
        BadInput{"NoReports", {"--until-reports", "0"}, "--until-reports '0': must be at least 1"},
        BadInput{"NegativeReports", {"--until-reports", "-1"}, "--until-reports '-1': expected a whole number from 1"},
        BadInput{"OverflowingReports",
                 {"--until-reports", "18446744073709551616"},
                 "--until-reports '18446744073709551616': too large"},
        BadInput{"EmptyReports", {"--until-reports", ""}, "--until-reports '': expected a whole number"},
        BadInput{"NegativeSeed", {"--jitter", "1ms", "--seed", "-1"}, "--seed '-1': expected a whole number from 0"},
        BadInput{"OverflowingSeed",
                 {"--jitter", "1ms", "--seed", "99999999999999999999"},
                 "--seed '99999999999999999999': too large"},
        BadInput{"PeriodTooShortToSplit", {"--period", "1ps"}, "--period '1ps': a duty cycle of 0.5 leaves no room"},
        BadInput{"DutyTooFineForThePeriod", {"--period", "3ps", "--duty", "0.1"}, "--duty '0.1': a duty cycle of 0.1"},
        // Levels shorter than one tick of the chip's fastest clock (12.5 ns) no clock can show.
        BadInput{"PeriodFasterThanThePin",
                 {"--period", "2ps"},
                 "--period '2ps': the wave would be high for only 1 ps; the pin is sampled once a core clock tick"},
        BadInput{
            "PeriodJustUnderTwoTicks", {"--period", "24.9ns"}, "--period '24.9ns': the wave would be high for only"},
        BadInput{
            "FrequencyFasterThanThePin", {"--freq", "50MHz"}, "--freq '50MHz': the wave would be high for only 10 ns"},
        BadInput{
            "DutyTooShortForThePin", {"--period", "100ns", "--duty", "0.9"}, "--duty '0.9': the wave would be low"},
        BadInput{"JitterShorteningALevelTooFar",
                 {"--period", "100ns", "--jitter", "19ns"},
                 "--jitter '19ns': the jitter could shorten a level of 50 ns to 12 ns"},
        BadInput{"EdgesCloserThanThePin",
                 {"--edges", "close_edges.txt"},
                 "close_edges.txt:3: time 1.0499 us is only 24.9 ns after the previous one; edges need at least 25 ns"},
        BadInput{"MalformedEdgeLine", {"--edges", "bad_edges.txt"}, "bad_edges.txt:2: bad duration '20 parsecs'"},
        BadInput{"EdgesGoingBack", {"--edges", "backwards.txt"}, "backwards.txt:2: "},
        BadInput{"MissingEdgeFile", {"--edges", "nothere.txt"}, "'nothere.txt': No such file or directory"},
        BadInput{"MalformedVcd", {"--vcd-in", "bad.vcd", "--signal", "d"}, "bad.vcd:6: bad time '#abc'"},
        BadInput{"UnknownSignal", {"--vcd-in", "probe.vcd", "--signal", "clk"}, "no signal 'clk'"},
        BadInput{"PeriodAndFrequency", {"--period", "1s", "--freq", "2Hz"}, "--period excludes --freq"},
        BadInput{"WaveAndEdgeFile", {"--edges", "edges.txt", "--duty", "0.5"}, "--duty excludes --edges"},
        BadInput{"EdgeFileAndVcd", {"--edges", "edges.txt", "--vcd-in", "probe.vcd", "--signal", "d"}, "excludes"},
        BadInput{"VcdWithoutSignal", {"--vcd-in", "probe.vcd"}, "--vcd-in requires --signal"},
        BadInput{"SeedWithoutJitter", {"--seed", "5"}, "--seed requires --jitter"},
        BadInput{"UnknownOption", {"--speed", "2"}, "--speed"},
        BadInput{"TraceIntoMissingDirectory",
                 {"--serial", "out.txt", "--trace", "nodir/run.vcd"},
                 "cannot create 'nodir/run.vcd': No such file or directory",
                 true},
        BadInput{"SerialIntoDirectory", {"--serial", "sub"}, "cannot write 'sub': it is a directory", true},
        BadInput{"SerialAndTraceInOneFile",
                 {"--serial", "out.txt", "--trace", "./out.txt"},
                 "--serial and --trace name the same file",
                 true},
        // An output never writes over an input, nor two outputs into one file, whatever names they go by.
        BadInput{"TraceOverTheImage",
                 {"fw.elf", "--period", "10ms", "--duration", "1s", "--serial", "null", "--trace", "fw.elf"},
                 "IMAGE and --trace name the same file 'fw.elf': the output would write over the input",
                 true},
        BadInput{"SerialOverTheEdgeList",
                 {"--edges", "edges.txt", "--serial", "edges.txt"},
                 "--edges and --serial name the same file",
                 true},
        BadInput{"LogOverTheRecording",
                 {"--vcd-in", "probe.vcd", "--signal", "d", "--serial", "null", "--serial-log", "probe.vcd"},
                 "--vcd-in and --serial-log name the same file",
                 true},
        BadInput{"TwoLinksToOneFile",
                 {"--serial", "d1", "--summary-json", "d2"},
                 "--serial and --summary-json name the same file 'd1' (as 'd2')",
                 true},
        BadInput{"AHardLinkOfAnother",
                 {"--serial", "out.txt", "--coverage", "hard.txt"},
                 "--serial and --coverage name the same file",
                 true},
        BadInput{"ANewFileByTwoPaths",
                 {"--serial", "new.txt", "--profile", "sub/../new.txt"},
                 "--serial and --profile name the same file",
                 true},
        BadInput{"SerialAndItsLog",
                 {"--serial", "out.txt", "--serial-log", "sub/../out.txt"},
                 "--serial and --serial-log name the same file",
                 true},
        BadInput{"PtyLinkAndAnOutput",
                 {"--serial", "pty:x", "--summary-json", "x"},
                 "--serial pty and --summary-json name the same file 'x'",
                 true},
        BadInput{"OnePortForBothListeners",
                 {"--serial", "tcp::47311", "--gdb", "47311"},
                 "--serial tcp::47311 and --gdb 47311 ask for the same port",
                 true}),
    [](const auto& info) { return info.param.name; });

// The reset vector sent into unmapped memory: the very first fetch faults. The image as built names
// its handlers; stripped of its symbols, the board still knows a fault handler by the exception it
// handles.
class ExitStatus : public ::testing::TestWithParam<bool> {};

TEST_P(ExitStatus, CoreParkedInTheFaultHandlerIsOne) {
    TempDir dir;
    std::string image = read_file(BRINDLE_ELF);
    // Address 4 holds the reset vector. Bit 0 of the value selects Thumb state, which the core
    // requires, so the fetch goes to 0x30000000 and it is the address that faults.
    put32(image, file_offset_of(image, 4), 0x30000001);
    std::string path = dir.write("faulting.elf", image);
    // True means the stripped variant. The vector is patched first and then stripped, so both
    // variants run the same faulting code and differ in their symbols.
    if (GetParam()) {
        const std::string stripped = dir.file("stripped.elf");
        test::ChildProcess strip({BRINDLE_STRIP, "-o", stripped, path});
        // These are assertions and not expectations because without a finished strip there is no
        // image to run.
        ASSERT_TRUE(strip.wait_exit(std::chrono::seconds(30)));
        ASSERT_EQ(strip.status(), 0) << strip.err();
        path = stripped;
    }
    const ToolResult r = run_tool({path, "--serial", dir.file("out.txt")});
    EXPECT_EQ(r.status, 1) << r.err;
    // The handler by the image's own name, or without symbols by the exception it serves.
    const std::string parked =
        GetParam() ? "parked in the HardFault handler at 0x" : "parked in FaultISR after a fault";
    EXPECT_NE(r.err.find(parked), std::string::npos) << r.err;
    // read_file throws when the file is missing, so this checks that the output exists as well as
    // that it is empty.
    EXPECT_EQ(read_file(dir.file("out.txt")), "") << "the (empty) output of a finished run is still written";
}

INSTANTIATE_TEST_SUITE_P(Images, ExitStatus, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Stripped" : "WithSymbols"; });

// A wave that outruns the firmware (captures taken, nothing printed) is named at the end of the run,
// instead of a slow run with no report and no word; a fast wave the firmware still follows prints
// its 0 milliseconds and needs no note, nor does a wave of 1 ms.
TEST(FastSignal, AWaveTheFirmwareCannotFollowIsSaidSo) {
    struct Case {
        std::vector<std::string> wave;
        bool noted;
        const char* report;  // in the serial output, or empty: none at all
    };
    // The periods are 1 us, 10 us and 1 ms. In whole milliseconds the second is reported as 0 and
    // the third as 1, while the first must produce no report at all.
    for (const Case& c :
         {Case{{"--freq", "1MHz", "--duration", "1ms"}, true, ""},
          Case{{"--freq", "100kHz", "--duration", "30ms"}, false, "Time between edges: 0 milliseconds\r"},
          Case{{"--freq", "1kHz", "--duration", "30ms"}, false, "Time between edges: 1 milliseconds\r"}}) {
        // Names the wave in any failure below, since all the cases share the same lines. It needs
        // at least two arguments in each wave.
        SCOPED_TRACE(c.wave[0] + " " + c.wave[1]);
        const ToolResult r = run_tool(c.wave);
        // The note is a remark and not an error, so the status is 0 even for the wave that is too
        // fast.
        ASSERT_EQ(r.status, 0) << r.err;
        // Comparing with the flag checks both directions: the note must be there when expected and
        // absent otherwise.
        EXPECT_EQ(r.err.find("faster than the firmware can measure") != std::string::npos, c.noted) << r.err;
        // Looks at the first character: an empty string starts with its terminator, which is false
        // and selects the check that nothing was reported.
        if (*c.report)
            EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out.find("Time between edges"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace brindle::cli_test
