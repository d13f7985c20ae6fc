#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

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
            line_ = "\n";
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

class FileSink final : public SerialSink {
public:
    explicit FileSink(std::string path) : path_(std::move(path)) {
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0) {
            // The result replaces the target by rename, which must never swap out a directory or a device.
            if (S_ISDIR(st.st_mode)) throw InputError("cannot write " + sim::quoted(path_, 200) + ": it is a directory");
            if (!S_ISREG(st.st_mode))
                throw InputError("cannot write " + sim::quoted(path_, 200) +
                                 ": it is not a regular file (--serial stdout, pty or none are built in)");
        }
        // Beside the target, so the final rename stays within one file system.
        for (int attempt = 0; !fd_; ++attempt) {
            temp_ = path_ + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(attempt);
            fd_ = UniqueFd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!fd_ && (errno != EEXIST || attempt == 100)) {
                const int err = errno;
                temp_.clear();
                throw InputError("cannot create " + sim::quoted(path_, 200) + ": " + std::strerror(err));
            }
        }
    }
    ~FileSink() override {
        if (!temp_.empty()) {
            fd_.reset();
            ::unlink(temp_.c_str());
        }
    }

    void put(uint8_t byte) override {
        ++bytes_;
        buf_.push_back(static_cast<char>(byte));
        if (buf_.size() >= kChunk) flush();
    }
    void finish() override {
        flush();
        if (const int err = fd_.close()) fail(err);
        if (::rename(temp_.c_str(), path_.c_str()) != 0) fail(errno);
        temp_.clear();
    }

private:
    static constexpr size_t kChunk = 64 * 1024;
    void flush() {
        if (buf_.empty()) return;
        if (const int err = write_all(fd_.get(), buf_.data(), buf_.size())) fail(err);
        buf_.clear();
    }
    [[noreturn]] void fail(int err) {
        throw OutputError("cannot write " + sim::quoted(path_, 200) + ": " + std::strerror(err));
    }
    std::string path_;
    std::string temp_;
    UniqueFd fd_;
    std::string buf_;
};

class NullSink final : public SerialSink {
public:
    void put(uint8_t) override { ++bytes_; }
};

}  // namespace

std::unique_ptr<SerialSink> make_stdout_sink() { return std::make_unique<StdoutSink>(); }
std::unique_ptr<SerialSink> make_file_sink(const std::string& path) { return std::make_unique<FileSink>(path); }
std::unique_ptr<SerialSink> make_null_sink() { return std::make_unique<NullSink>(); }

}  // namespace brindle::sim::tool
