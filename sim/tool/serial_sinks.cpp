#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "sim/io/output_file.h"
#include "sim/signal/input_error.h"
#include "sim/signal/text_util.h"
#include "sim/tool/output_error.h"
#include "sim/tool/serial_sink.h"
#include "sim/tool/unique_fd.h"

namespace brindle::sim::tool {
namespace {

class StdoutSink final : public SerialSink {
public:
    void put(uint8_t byte) override {
        ++bytes_;
        if (gone_) return;
        line_.push_back(static_cast<char>(byte));
        // A terminal shows a report when its carriage return arrives; one write per line keeps
        // the system calls down without holding a report back.
        if (byte == '\r' || byte == '\n' || line_.size() >= kMaxLine) flush();
    }
    void finish() override {
        flush();
        if (!gone_ && last_ != '\n' && last_ != 0) {
            line_.assign(1, '\n');
            flush();
        }
    }
    bool reader_gone() const override { return gone_; }
    std::string delivery_note() const override {
        return gone_ ? "standard output was closed; later serial output was discarded" : "";
    }

private:
    static constexpr size_t kMaxLine = 4096;
    void flush() {
        if (line_.empty() || gone_) return;
        const int err = write_all(STDOUT_FILENO, line_.data(), line_.size());
        if (err == EPIPE) {
            gone_ = true;
        } else if (err != 0) {
            throw OutputError(std::string("cannot write to standard output: ") + std::strerror(err));
        } else {
            last_ = line_.back();
        }
        line_.clear();
    }
    std::string line_;
    char last_ = 0;
    bool gone_ = false;
};

// The bytes exactly, through the link-safe output file: put into place whole at the end, or, for a
// device or pipe, streamed as the run goes.
class FileSink final : public SerialSink {
public:
    FileSink(const std::string& path, OutputBatch& batch) : file_(path, "--serial", Placement::Replace, &batch) {}

    void put(uint8_t byte) override {
        ++bytes_;
        const char c = static_cast<char>(byte);
        file_.write(std::string_view(&c, 1));
    }
    void slice_end() override {
        if (file_.is_stream()) file_.flush();
    }
    void finish() override { file_.commit(); }

private:
    OutputFile file_;
};

class NullSink final : public SerialSink {
public:
    void put(uint8_t) override { ++bytes_; }
};

}  // namespace

std::unique_ptr<SerialSink> make_stdout_sink() { return std::make_unique<StdoutSink>(); }
std::unique_ptr<SerialSink> make_file_sink(const std::string& path, OutputBatch& batch) {
    return std::make_unique<FileSink>(path, batch);
}
std::unique_ptr<SerialSink> make_null_sink() { return std::make_unique<NullSink>(); }

}  // namespace brindle::sim::tool
