#include "sim/tool/tcp_sink.h"

#include <fmt/format.h>
#include <optional>
#include <utility>

#include "sim/gdb/socket.h"
#include "sim/signal/input_error.h"

namespace brindle::sim::tool {
namespace {

class TcpSinkImpl final : public TcpSink {
public:
    // The try wraps the whole constructor because listener_ is built in the initializer list,
    // where a try inside the body could not catch its error.
    explicit TcpSinkImpl(uint16_t port) try : listener_(port) {
    } catch (const gdb::ListenError& e) {
        throw InputError(fmt::format("--serial tcp: {}", e.what()));
    }

    uint16_t port() const override { return listener_.port(); }

    bool wait_for_client(const std::function<bool()>& give_up) override {
        client_ = listener_.accept(give_up);
        if (client_) ++clients_;
        return client_.has_value();
    }

    void put(uint8_t byte) override {
        ++bytes_;
        pending_.push_back(static_cast<char>(byte));
        if (pending_.size() >= kMaxPending) send();
    }
    void slice_end() override { send(); }
    void finish() override { send(); }
    std::string take_input() override { return std::exchange(typed_, {}); }

    std::string delivery_note() const override {
        if (lost_ == 0) return {};
        return fmt::format("{} serial bytes could not be delivered over TCP on 127.0.0.1:{} ({})", lost_, port(),
                           clients_ ? "a client was slow or not connected" : "no client connected");
    }

private:
    static constexpr size_t kMaxPending = 64 * 1024;

    void send() {
        if (client_) read_typed();
        take_new_client();
        if (client_) {
            const std::optional<size_t> sent = client_->send_now(pending_);
            if (!sent)
                client_.reset();
            else
                pending_.erase(0, *sent);
        }
        lost_ += pending_.size();
        pending_.clear();
    }

    // One client at a time, as a serial line has one other end: the next is taken only once the
    // one before has gone (what it sent is read first, so a close is seen). Until then the kernel
    // holds the others connected in the listening queue, where they wait their turn.
    void take_new_client() {
        while (!client_) {
            auto c = listener_.accept_now();
            if (!c) return;
            client_ = std::move(c);
            ++clients_;
            read_typed();  // a client that left while it waited is passed over
        }
    }

    // What a client types goes to UART0's receive line; reading it also tells when it has hung up.
    void read_typed() {
        // A few reads at most, so a client that types without pause cannot hold the board up.
        for (int reads = 0; client_ && reads < 16; ++reads) {
            const size_t before = typed_.size();
            if (!client_->receive(typed_, 0)) client_.reset();
            if (typed_.size() == before) return;
        }
    }

    gdb::Listener listener_;
    std::optional<gdb::Connection> client_;
    std::string pending_;
    std::string typed_;
    uint64_t lost_ = 0;
    uint64_t clients_ = 0;
};

}  // namespace

std::unique_ptr<TcpSink> make_tcp_sink(uint16_t port) { return std::make_unique<TcpSinkImpl>(port); }

}  // namespace brindle::sim::tool
