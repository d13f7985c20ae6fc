/*
 * Splits the debugger's byte stream into packets and single-byte signals, and builds the packets
 * sent back. The reader keeps its state between calls, so a packet may arrive in pieces of any
 * size. Received payloads are handed on with their escapes still in place; undoing them is a
 * separate step for binary data.
 */
#include "sim/gdb/packet.h"

#include "sim/hex_digit.h"

namespace brindle::sim::gdb {

void PacketReader::start_packet() {
    state_ = State::Payload;
    payload_.clear();
    overlong_ = false;
    sum_ = 0;
}

void PacketReader::feed(std::string_view bytes, std::vector<Incoming>& out) {
    for (const char c : bytes) {
        switch (state_) {
            case State::Idle:
                if (c == '$')
                    start_packet();
                else if (c == '+')
                    out.push_back({Incoming::Kind::Ack, {}});
                else if (c == '-')
                    out.push_back({Incoming::Kind::Nak, {}});
                else if (c == '\x03')
                    out.push_back({Incoming::Kind::Interrupt, {}});
                break;
            case State::Payload:
                if (c == '#') {
                    state_ = State::Check1;
                } else if (c == '$') {
                    // A dollar is always escaped inside a packet: the packet before was cut off.
                    start_packet();
                } else {
                    // The sum covers the bytes as sent, escapes included, and wraps at 256. It
                    // goes on after the payload is full, though such a packet is reported as
                    // overlong whatever its checksum.
                    sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
                    if (payload_.size() < kMaxPayload)
                        payload_.push_back(c);
                    else
                        overlong_ = true;
                }
                break;
            case State::Check1:
            case State::Check2: {
                const int d = hex_digit(c);
                // A character that is no digit ends the packet at once. If it is a dollar, the
                // next packet has already begun and must not be lost.
                if (d < 0) {
                    out.push_back({overlong_ ? Incoming::Kind::Overlong : Incoming::Kind::BadChecksum, {}});
                    payload_.clear();
                    if (c == '$')
                        start_packet();
                    else
                        state_ = State::Idle;
                    break;
                }
                if (state_ == State::Check1) {
                    check_hi_ = d;
                    state_ = State::Check2;
                    break;
                }
                state_ = State::Idle;
                // For "$OK#9a", 0x4f + 0x4b gives 0x9a, which matches the digits 9 and a.
                if (overlong_)
                    out.push_back({Incoming::Kind::Overlong, {}});
                else if ((check_hi_ << 4 | d) != sum_)
                    out.push_back({Incoming::Kind::BadChecksum, {}});
                else
                    out.push_back({Incoming::Kind::Packet, std::move(payload_)});
                payload_.clear();
                break;
            }
        }
    }
}

std::string frame(std::string_view payload) {
    std::string s;
    s.reserve(payload.size() + 8);
    s.push_back('$');
    uint8_t sum = 0;
    auto put = [&](char c) {
        s.push_back(c);
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    };
    for (const char c : payload) {
        // The checksum counts the escaped form: a payload of "#" is sent as '}' and 0x03, whose
        // sum is 0x80.
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            put('}');
            put(static_cast<char>(c ^ 0x20));
        } else {
            put(c);
        }
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    s.push_back('#');
    s.push_back(kDigits[sum >> 4]);
    s.push_back(kDigits[sum & 0xF]);
    return s;
}

bool unescape_binary(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '}') {
            out.push_back(in[i]);
            continue;
        }
        // Steps onto the escaped byte, so that a '}' there is not taken for a new escape. On
        // failure, out keeps what was decoded before it.
        if (++i == in.size()) return false;
        out.push_back(static_cast<char>(in[i] ^ 0x20));
    }
    return true;
}

}  // namespace brindle::sim::gdb
