// The input layer under the edge-list and VCD readers: every file is read once and whole, whatever
// kind of file it is, and an endless one stops at the limit.
#include "sim/io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim/signal/edge_list.h"
#include "sim/signal/input_error.h"
#include "sim/signal/vcd_input.h"
#include "tests/signal/test_support.h"

namespace brindle::sim {
namespace {

using test::take;
using test::TempDir;

// Writes `text` into a FIFO from another thread once `delay` has passed (the reader opens first).
class LateWriter {
public:
    LateWriter(std::string fifo, std::string text, std::chrono::milliseconds delay)
        : thread_([fifo = std::move(fifo), text = std::move(text), delay] {
              std::this_thread::sleep_for(delay);
              const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
              if (fd < 0) return;
              const ssize_t n = ::write(fd, text.data(), text.size());
              (void)n;
              ::close(fd);
          }) {}
    ~LateWriter() { thread_.join(); }

private:
    std::thread thread_;
};

TEST(InputFile, FifoIsReadWholeOnceItsWriterHasWritten) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The check and the stream of edges both come from the one read: all three edges arrive.
    LateWriter w(fifo, "10ms\n20ms\n30ms\n", std::chrono::milliseconds(200));
    EdgeListSource src(fifo);
    const auto edges = take(src);
    ASSERT_EQ(edges.size(), 6u);  // each rising edge with its fall
    EXPECT_EQ(edges[0].t_ps, 10'000'000'000);
    EXPECT_EQ(edges[4].t_ps, 30'000'000'000);
}

TEST(InputFile, VcdFromAFifoIsNotATruncatedHeader) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    LateWriter w(fifo, "$timescale 1 us $end\n$var wire 1 ! d $end\n$enddefinitions $end\n#0\n0!\n#5\n1!\n#9\n0!\n",
                 std::chrono::milliseconds(50));
    VcdSource src(fifo, "d");
    const auto edges = take(src);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].t_ps, 5'000'000);
}

TEST(InputFile, EndlessDeviceStopsAtTheLimit) {
    try {
        (void)read_input_file("/dev/zero", 1u << 20);
        FAIL() << "read an endless device";
    } catch (const InputFileError& e) {
        EXPECT_FALSE(e.opening);
        EXPECT_EQ(std::string(e.what()), "more than 1 MiB (inputs are read whole into memory, at most 1 MiB)");
    }
}

TEST(InputFile, RegularFileOverTheLimitIsRefusedBeforeReading) {
    TempDir dir;
    const std::string big = dir.write("big.txt", std::string((1u << 20) + 1, '#'));
    EXPECT_THROW((void)read_input_file(big, 1u << 20), InputFileError);
    EXPECT_EQ(read_input_file(big, 2u << 20).size(), (1u << 20) + 1);
}

TEST(InputFile, SaysWhetherOpeningOrReadingFailed) {
    TempDir dir;
    struct Case {
        std::string path;
        bool opening;
        const char* why;
    };
    for (const Case& c :
         {Case{dir.file("missing"), true, "No such file or directory"},
          Case{dir.path().string(), false, "Is a directory"}, Case{"", true, "the file name is empty"}}) {
        try {
            (void)read_input_file(c.path);
            ADD_FAILURE() << "read " << c.path;
        } catch (const InputFileError& e) {
            EXPECT_EQ(e.opening, c.opening) << c.path;
            EXPECT_EQ(std::string(e.what()), c.why) << c.path;
        }
    }
}

}  // namespace
}  // namespace brindle::sim
