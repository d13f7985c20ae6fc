#include "sim/tool/pty_sink.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <thread>

#include "sim/tool/output_error.h"
#include "sim/tool/unique_fd.h"

namespace brindle::sim::tool {
namespace {

[[noreturn]] void sys_fail(const char* what) {
    throw OutputError(fmt::format("cannot open a pseudo-terminal: {}: {}", what, std::strerror(errno)));
}

class PtySinkImpl final : public PtySink {
public:
    PtySinkImpl() {
        master_ = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!master_) sys_fail("posix_openpt");
        if (::grantpt(master_.get()) != 0) sys_fail("grantpt");
        if (::unlockpt(master_.get()) != 0) sys_fail("unlockpt");
        char name[128];
        if (::ptsname_r(master_.get(), name, sizeof name) != 0) sys_fail("ptsname");
        path_ = name;
        // Our own hold on the terminal side keeps its settings and its buffer alive while readers
        // come and go, and lets a reader that attaches late still get what the kernel buffered.
        slave_ = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!slave_) sys_fail(name);
        // A serial line carries bytes untouched: no echo, no line editing, no CR-to-LF mapping.
        termios tio{};
        if (::tcgetattr(slave_.get(), &tio) != 0) sys_fail("tcgetattr");
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B115200);
        ::cfsetospeed(&tio, B115200);
        if (::tcsetattr(slave_.get(), TCSANOW, &tio) != 0) sys_fail("tcsetattr");
        const int flags = ::fcntl(master_.get(), F_GETFL);
        if (flags < 0 || ::fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) != 0) sys_fail("fcntl");
    }

    const std::string& path() const override { return path_; }

    void put(uint8_t byte) override {
        ++bytes_;
        pending_.push_back(static_cast<char>(byte));
        if (byte == '\r' || byte == '\n' || pending_.size() >= 256) send();
    }
    void slice_end() override { send(); }

    // The terminal side is raw: what a terminal program writes reaches us byte for byte.
    std::string take_input() override {
        std::string typed;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(master_.get(), buf, sizeof buf);
            if (n > 0) {
                typed.append(buf, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // nothing more now (EAGAIN)
            }
        }
        return typed;
    }

    void finish() override {
        send();
        // What the kernel accepted is delivered once a reader has read it; give an attached reader
        // a moment to, but do not wait on one that is not there (the queue then stops shrinking).
        using namespace std::chrono_literals;
        int last = -1, unchanged = 0;
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(10ms);
            int queued = 0;
            if (::ioctl(slave_.get(), FIONREAD, &queued) != 0) break;
            if (queued == 0 && last == 0) break;
            unchanged = queued == last ? unchanged + 1 : 0;
            if (queued > 0 && unchanged >= 20) break;
            last = queued;
        }
        unread_ = last > 0 ? static_cast<uint64_t>(last) : 0;
    }

    std::string delivery_note() const override {
        std::string note;
        if (dropped_ > 0)
            note = fmt::format("{} serial bytes could not be delivered to {} (no reader, or it fell behind)", dropped_,
                               path_);
        if (unread_ > 0) {
            if (!note.empty()) note += "; ";
            note += fmt::format("at least {} bytes were still unread on {} at the end", unread_, path_);
        }
        return note;
    }

private:
    void send() {
        size_t off = 0;
        while (off < pending_.size()) {
            const ssize_t n = ::write(master_.get(), pending_.data() + off, pending_.size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // buffer full (EAGAIN) or the line hung up: the rest is lost
            off += static_cast<size_t>(n);
        }
        dropped_ += pending_.size() - off;
        pending_.clear();
    }

    UniqueFd master_, slave_;
    std::string path_;
    std::string pending_;
    uint64_t dropped_ = 0;
    uint64_t unread_ = 0;
};

}  // namespace

std::unique_ptr<PtySink> make_pty_sink() { return std::make_unique<PtySinkImpl>(); }

}  // namespace brindle::sim::tool
