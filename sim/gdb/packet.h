#pragma once
// The framing of the debugger's remote protocol: "$payload#cc", cc being the payload's byte sum
// modulo 256 in two hex digits; '+' and '-' acknowledge a packet or ask for it again; a lone 0x03
// byte between packets asks a running target to stop. The reader is a byte-at-a-time state
// machine that never holds more than one packet of kMaxPayload bytes, whatever arrives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::sim::gdb {

struct Incoming {
    enum class Kind {
        Packet,       // a whole packet whose checksum matched; payload holds it as sent
        BadChecksum,  // a whole packet whose checksum did not match (or was not hex)
        Overlong,     // a packet longer than kMaxPayload; its bytes were dropped
        Interrupt,    // 0x03 outside a packet
        Ack,          // '+'
        Nak,          // '-'
    };
    Kind kind;
    std::string payload;
};

class PacketReader {
public:
    // The largest payload accepted. The stub offers the debugger packets of kPacketSize bytes
    // (dollar, payload, hash and checksum), so anything longer did not come from a debugger that
    // read that offer.
    static constexpr std::size_t kPacketSize = 0x4000;
    static constexpr std::size_t kMaxPayload = kPacketSize;

    // Splits bytes into what they mean, in order; a packet cut off at the end of `bytes` is
    // completed by the next call. Bytes outside packets other than '+', '-' and 0x03 are noise.
    void feed(std::string_view bytes, std::vector<Incoming>& out);

private:
    enum class State { Idle, Payload, Check1, Check2 };
    void start_packet();
    State state_ = State::Idle;
    std::string payload_;
    bool overlong_ = false;
    uint8_t sum_ = 0;
    int check_hi_ = 0;
};

// A payload framed for sending: '$', '#', '}' and '*' escaped as '}' and the byte xor 0x20 (the
// last so the debugger never reads a run-length code), then the checksum.
std::string frame(std::string_view payload);

// Binary data of an X packet with its escapes undone; nothing when it ends inside an escape.
bool unescape_binary(std::string_view in, std::string& out);

}  // namespace brindle::sim::gdb
