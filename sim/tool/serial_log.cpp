/*
 * Wraps another serial sink and copies its bytes to a log file. Each byte goes to the main sink at
 * once and into a buffer, which is written out at the end of a slice and again at the finish.
 * Failing to open the log is an InputError at construction; a later write failure is an
 * OutputError that ends the call.
 */
#include "sim/tool/serial_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/signal/input_error.h"
#include "sim/signal/text_util.h"
#include "sim/tool/output_error.h"
#include "sim/tool/unique_fd.h"

namespace brindle::sim::tool {
namespace {

class LoggedSink final : public SerialSink {
public:
    LoggedSink(std::unique_ptr<SerialSink> main, std::string path) : main_(std::move(main)), path_(std::move(path)) {
        // Not following a link keeps the log from being pointed at another file; a pipe is
        // written as a stream.
        fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
        if (!fd_) {
            // Saved first, since building the message may change errno.
            const int err = errno;
            throw InputError("--serial-log: cannot open " + sim::quoted(path_, 200) + ": " +
                             (err == ELOOP ? "it is a symbolic link" : std::strerror(err)));
        }
        struct stat st {};
        ::fstat(fd_.get(), &st);
        if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
            throw InputError("--serial-log: " + sim::quoted(path_, 200) + " is not a regular file or a pipe");
        // Emptied here and not by O_TRUNC, so the file type is checked first; a pipe has nothing
        // to cut.
        if (S_ISREG(st.st_mode) && ::ftruncate(fd_.get(), 0) != 0)
            throw InputError("--serial-log: cannot truncate " + sim::quoted(path_, 200) + ": " + std::strerror(errno));
        ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
    }

    void put(uint8_t byte) override {
        // The base class's bytes() reads this sink's own count, not the main sink's.
        ++bytes_;
        main_->put(byte);
        buf_.push_back(static_cast<char>(byte));
    }
    void slice_end() override {
        main_->slice_end();
        flush();
    }
    void finish() override {
        flush();
        // Closing can report a write error that came late, so its result counts as well.
        if (const int err = fd_.close()) fail(err);
        main_->finish();
    }
    bool reader_gone() const override { return main_->reader_gone(); }
    std::string delivery_note() const override { return main_->delivery_note(); }

private:
    void flush() {
        if (buf_.empty() || !fd_) return;
        if (const int err = write_all(fd_.get(), buf_.data(), buf_.size())) fail(err);
        buf_.clear();
    }
    [[noreturn]] void fail(int err) {
        throw OutputError("--serial-log: cannot write " + sim::quoted(path_, 200) + ": " + std::strerror(err));
    }

    std::unique_ptr<SerialSink> main_;
    std::string path_;
    UniqueFd fd_;
    std::string buf_;
};

}  // namespace

std::unique_ptr<SerialSink> make_logged_sink(std::unique_ptr<SerialSink> main, const std::string& path) {
    return std::make_unique<LoggedSink>(std::move(main), path);
}

}  // namespace brindle::sim::tool
