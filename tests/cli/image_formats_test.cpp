// The build's other images, brindle.bin (loaded at address 0) and brindle.hex (Intel hex), run as
// the ELF does; without symbols the tool says so and still tells a fault apart.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"

namespace brindle::cli_test {
namespace {

// Swaps the last four characters of the ELF's path for `ext`, so "x/brindle.elf" with ".hex" gives
// "x/brindle.hex". This relies on BRINDLE_ELF ending in a four-character extension and the other
// images lying beside it.
std::string sibling(const std::string& ext) {
    std::string path = BRINDLE_ELF;
    return path.substr(0, path.size() - 4) + ext;
}

TEST(ImageFormats, BinAndHexSendTheSameBytesAsTheElf) {
    TempDir dir;
    // The fixed seed gives every run the same jitter, without which the outputs could not be
    // compared byte for byte. At 100 ms a report, 1.25 s holds 12, and ending half a period after
    // the last keeps 30 us of jitter from changing that count.
    const std::vector<std::string> run{"--period", "100ms", "--jitter", "30us", "--seed", "5", "--duration", "1.25s"};
    // Checks the status with EXPECT because gtest's ASSERT macros need a function returning void,
    // and this lambda returns the serial bytes with the error text.
    auto serial_of = [&](const std::string& image, const char* name) {
        std::vector<std::string> args{image};
        args.insert(args.end(), run.begin(), run.end());
        args.insert(args.end(), {"--serial", dir.file(name)});
        const ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, 0) << image << ": " << r.err;
        return std::pair{read_file(dir.file(name)), r.err};
    };
    const auto [elf, elf_err] = serial_of(BRINDLE_ELF, "elf.bin");
    // Stops here if the reference is wrong; otherwise two equally empty outputs would pass as a
    // match below.
    ASSERT_EQ(report_values(elf).size(), 12u);
    EXPECT_EQ(elf_err.find("without symbols"), std::string::npos) << elf_err;
    for (const char* ext : {".bin", ".hex"}) {
        SCOPED_TRACE(ext);
        const auto [bytes, err] = serial_of(sibling(ext), "other.bin");
        EXPECT_EQ(bytes, elf);
        EXPECT_NE(err.find("an image without symbols"), std::string::npos) << err;
    }
}

// Through a pipe the name says nothing of the kind: --format says it, and without it a hex or raw
// image read as ELF is refused with a pointer to --format. The kind given wins over the name's.
TEST(ImageFormats, FormatNamesTheKindOfAnImageWhoseNameDoesNot) {
    TempDir dir;
    const std::string sim = BRINDLE_SIM;
    // `format` goes into the command unquoted, so "--format hex" splits into two arguments and an
    // empty string adds none. The pipeline's status is that of its last command, the simulator,
    // not of cat.
    auto piped = [&](const std::string& file, const std::string& format) {
        return test::run_shell("cat '" + file + "' | '" + sim + "' " + format +
                               " /dev/stdin --period 100ms --duration 0.35s --serial '" + dir.file("out.bin") + "'");
    };
    const auto elf = piped(BRINDLE_ELF, "");
    ASSERT_EQ(elf.status, 0) << elf.err;
    // Kept in memory because the later runs write to, and the loop removes, the same out.bin.
    const std::string expected = read_file(dir.file("out.bin"));
    ASSERT_EQ(report_values(expected).size(), 3u);
    for (const auto& [ext, format] : {std::pair{".hex", "hex"}, std::pair{".bin", "bin"}}) {
        SCOPED_TRACE(ext);
        const auto given = piped(sibling(ext), std::string("--format ") + format);
        ASSERT_EQ(given.status, 0) << given.err;
        EXPECT_EQ(read_file(dir.file("out.bin")), expected);
        // Clears the good run's output, so that the check after the refused run shows that it
        // created no file of its own.
        std::filesystem::remove(dir.file("out.bin"));
        const auto guessed = piped(sibling(ext), "");
        EXPECT_EQ(guessed.status, 2) << guessed.err;
        EXPECT_NE(guessed.err.find("/dev/stdin: not an ELF file"), std::string::npos) << guessed.err;
        EXPECT_NE(guessed.err.find("--format bin or --format hex"), std::string::npos) << guessed.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
    }
    // The name ends in .hex, yet the explicit elf must decide how the file is read.
    const ToolResult as_elf = run_tool({sibling(".hex"), "--format", "elf", "--duration", "0.1s"});
    EXPECT_EQ(as_elf.status, 2) << as_elf.err;
    EXPECT_NE(as_elf.err.find("not an ELF file"), std::string::npos) << as_elf.err;
    EXPECT_EQ(as_elf.err.find("--format bin"), std::string::npos) << "the kind was given: " << as_elf.err;
    const ToolResult bad = run_tool({"--format", "srec"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--format 'srec': expected elf, bin or hex"), std::string::npos) << bad.err;
}

TEST(ImageFormats, AFaultInARawImageIsStillAFault) {
    TempDir dir;
    std::string image = read_file(sibling(".bin"));
    // Bit 0 is set to mark a Thumb address, so the image gets past the loader's check on the reset
    // handler and fails only when run. That is why status 1 is expected here, not the 2 of a
    // refused image.
    const uint32_t nowhere = 0x30000001;  // the reset vector sent into unmapped memory
    // The reset vector is the table's second word, at offset 4, after the initial stack pointer.
    std::memcpy(image.data() + 4, &nowhere, 4);
    const ToolResult r = run_tool({dir.write("faulting.bin", image), "--duration", "1s", "--serial", "null"});
    EXPECT_EQ(r.status, 1) << r.err;
    // Without symbols the handler is named by the exception it serves, never by a name the image lacks.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("parked in the HardFault handler at 0x[0-9a-f]{8} after a fault")))
        << r.err;
}

TEST(ImageFormats, BadHexFilesNameTheLineAndTheProblem) {
    TempDir dir;
    const std::string good = read_file(sibling(".hex"));
    const std::string first = good.substr(0, good.find('\n') + 1);
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    std::string bad_sum = first;
    // Skips the line ending, whether LF or CRLF, then steps back from the last digit to the
    // checksum's high one. Flipping its low bit turns a 3 into a 2, for instance, leaving the
    // record's length as it was.
    bad_sum[bad_sum.find_last_not_of("\r\n") - 1] ^= 1;  // change the checksum's digits
    // Records aimed at later checks need correct checksums, or they would stop at "bad checksum".
    // In :020000042000DA the bytes 02, 04 and 20 add up to 26 hex, and DA brings the sum to 100.
    // That record sets the upper address half to 0x2000, placing the next record's data at
    // 0x20000000.
    const Case cases[] = {
        {"bad checksum", bad_sum + ":00000001FF\n", "line 1: bad checksum"},
        {"no end record", first, "no end-of-file record"},
        {"not hex", "hello\n", "line 1: not an Intel hex record"},
        {"bad digit", ":0G000000FF\n", "line 1: a character that is not a hex digit"},
        {"short record", ":0000\n", "line 1: a record of the wrong length"},
        {"after the end", ":00000001FF\n" + first, "line 2: a record after the end-of-file record"},
        {"twice", first + first + ":00000001FF\n", "line 2: address 0x00000000 is given twice"},
        {"unknown type", ":00000006FA\n", "line 1: unknown record type 06"},
        {"empty", "", "no end-of-file record"},
        // Refused at its record, before the rest of the file is read into memory.
        {"outside flash", first + ":020000042000DA\n:0400000001020304F2\n:00000001FF\n",
         "line 3: data at 0x20000000 lies outside the board's flash (0x00000000-0x0003ffff)"},
        {"outside flash, then garbage", first + ":020000042000DA\n:0400000001020304F2\nnot a record\n",
         "line 3: data at 0x20000000 lies outside the board's flash"},
        {"no vector table", ":0410000001020304E2\n:00000001FF\n", "no vector table at 0x00000000"},
        {"not a vector table", ":080000000102030405060708D4\n:00000001FF\n", "not a vector table for this board"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The .hex name alone selects the parser, as no --format is given. All cases share one
        // out.bin path, so a file wrongly created by one case also fails those after it.
        const ToolResult r = run_tool({dir.write("bad.hex", c.text), "--serial", dir.file("out.bin")});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
    }
    // Words are little-endian: "just" is 6a 75 73 74, hence 0x7473756a. The last image needs its
    // explicit length of 8, since a plain literal would end at its leading zero byte. Its stack
    // pointer, 0x20000200, is accepted, so the even reset address 0x00000410 is what gets
    // reported.
    const std::pair<std::string, const char*> bins[] = {
        {"", "the image is empty"},
        {"just some text\n", "initial stack pointer 0x7473756a, not in RAM"},
        {std::string("\x00\x02\x00\x20\x10\x04\x00\x00", 8), "reset handler 0x00000410, not a Thumb address"},
    };
    for (const auto& [bytes, message] : bins) {
        SCOPED_TRACE(message);
        const ToolResult r = run_tool({dir.write("bad.bin", bytes), "--serial", dir.file("out.bin")});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
    }
}

}  // namespace
}  // namespace brindle::cli_test
