// The framing of the remote protocol on its own: how a byte stream splits into packets,
// acknowledgements and interrupts, whatever the bytes, and how replies are escaped and summed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/gdb/hex.h"
#include "sim/gdb/packet.h"

namespace brindle::sim::gdb {
namespace {

using Kind = Incoming::Kind;

// Feeds byte streams to the packet reader and compares the sequence of events that comes out, then
// checks the opposite direction, where replies are escaped and given a checksum. Most reader cases
// go through one helper that creates a new reader and reduces its output to kind and payload,
// which makes whole sequences comparable. The last test covers the hex conversions that the
// protocol text relies on.
struct Item {
    Kind kind;
    std::string payload;
    bool operator==(const Item&) const = default;
    // GoogleTest finds this function by itself and uses it in failure messages. The payload is cut
    // to 40 characters so that the case with the longest payload stays readable.
    friend void PrintTo(const Item& i, std::ostream* os) {
        // Indexed by the numeric value of the kind, so the names must stay in the order of the
        // Kind enumeration. A kind added there needs its name here.
        static const char* const kNames[] = {"Packet", "BadChecksum", "Overlong", "Interrupt", "Ack", "Nak"};
        *os << kNames[static_cast<int>(i.kind)] << "(" << i.payload.substr(0, 40) << ")";
    }
};

// One reader lives through the whole stream and appends to the same output, so its state has to
// survive between calls. Feeding single bytes puts a boundary at each possible place, including
// inside a checksum.
std::vector<Item> parse(const std::string& bytes, bool byte_by_byte) {
    PacketReader reader;
    std::vector<Incoming> out;
    if (byte_by_byte)
        for (const char c : bytes) reader.feed(std::string_view(&c, 1), out);
    else
        reader.feed(bytes, out);
    std::vector<Item> items;
    for (auto& in : out) items.push_back({in.kind, in.payload});
    return items;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<Item> items;
};

TEST(Framing, SplitsTheByteStream) {
    // Exactly at the limit, this payload must still be accepted; one further byte must give
    // Overlong. The checksum is the byte sum modulo 256, as in "m0,4": 0x6D + 0x30 + 0x2C + 0x34 =
    // 0xFD.
    const std::string big(PacketReader::kMaxPayload, 'x');
    const std::vector<Case> cases = {
        {"a packet", "$g#67", {{Kind::Packet, "g"}}},
        {"upper-case checksum digits", "$m0,4#FD", {{Kind::Packet, "m0,4"}}},
        {"an empty packet", "$#00", {{Kind::Packet, ""}}},
        {"acks, a packet, an interrupt",
         "+-$?#3f\x03",
         {{Kind::Ack, ""}, {Kind::Nak, ""}, {Kind::Packet, "?"}, {Kind::Interrupt, ""}}},
        {"wrong checksum", "$g#68", {{Kind::BadChecksum, ""}}},
        {"checksum not hex", "$g#6z$g#67", {{Kind::BadChecksum, ""}, {Kind::Packet, "g"}}},
        {"noise between packets is dropped", "abc\r\n$g#67xyz", {{Kind::Packet, "g"}}},
        {"a dollar restarts a cut-off packet", "$m0,4$g#67", {{Kind::Packet, "g"}}},
        {"a dollar in place of the checksum", "$m0,4#$g#67", {{Kind::BadChecksum, ""}, {Kind::Packet, "g"}}},
        {"escapes stay as sent", "$X0,1:}]#f9", {{Kind::Packet, "X0,1:}]"}}},
        {"the longest payload",
         "$" + big + "#" + to_hex(std::string(1, char((big.size() * 'x') & 0xFF))),
         {{Kind::Packet, big}}},
        {"one byte too long", "$" + big + "x#00$g#67", {{Kind::Overlong, ""}, {Kind::Packet, "g"}}},
    };
    for (const auto& k : cases) {
        // The result must not depend on how the bytes arrive, so both ways of feeding are held
        // against the same expected items.
        EXPECT_EQ(parse(k.bytes, false), k.items) << k.name;
        EXPECT_EQ(parse(k.bytes, true), k.items) << k.name << ", a byte at a time";
    }
}

TEST(Framing, AnInterruptByteInsideBinaryDataIsData) {
    // X packets carry raw bytes; only '#', '$', '}' and '*' are escaped, so 0x03 is just a byte.
    std::string payload = "X20000000,1:\x03";
    unsigned sum = 0;
    // Summing as unsigned char keeps bytes of 0x80 and above from counting as negative where char
    // is signed.
    for (const unsigned char c : payload) sum += c;
    const auto items = parse("$" + payload + "#" + to_hex(std::string(1, char(sum & 0xFF))), false);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], (Item{Kind::Packet, payload}));
}

TEST(Framing, NeverHoldsMoreThanOnePacket) {
    // A packet that never ends: the reader keeps reading without keeping, and the next packet
    // after the flood parses.
    PacketReader reader;
    std::vector<Incoming> out;
    reader.feed("$", out);
    // 64 rounds of 65536 bytes make 4 MiB without an end mark.
    const std::string flood(1 << 16, 'a');
    for (int i = 0; i < 64; ++i) reader.feed(flood, out);
    reader.feed("#00$g#67", out);
    // The flood is reported once, not once per chunk, and with an empty payload. The packet right
    // behind it shows that the reader has found its place in the stream again.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind, Kind::Overlong);
    EXPECT_TRUE(out[0].payload.empty());
    EXPECT_EQ(out[1].kind, Kind::Packet);
    EXPECT_EQ(out[1].payload, "g");
}

TEST(Framing, RepliesAreEscapedAndSummed) {
    // 'O' is 0x4F and 'K' is 0x4B, which add up to 0x9A.
    EXPECT_EQ(frame("OK"), "$OK#9a");
    EXPECT_EQ(frame(""), "$#00");
    // Each special byte becomes '}' and the byte xor 0x20; the sum is over what is sent.
    EXPECT_EQ(
        frame("a#b$c}d*e"),
        "$a}\x03"
        "b}\x04"
        "c}]d}\x0a"
        "e#" +
            to_hex(std::string(
                1, char(('a' + '}' + 0x03 + 'b' + '}' + 0x04 + 'c' + '}' + ']' + 'd' + '}' + 0x0a + 'e') & 0xFF))));
    // What the reader takes in is what frame() sent, once unescaped.
    const std::string binary = std::string("\x00\x01#$}*\x7f\xff", 8);
    const auto items = parse(frame(binary), false);
    ASSERT_EQ(items.size(), 1u);
    std::string back;
    // The reader hands payloads over still escaped, so the round trip is complete only after this
    // step.
    ASSERT_TRUE(unescape_binary(items[0].payload, back));
    EXPECT_EQ(back, binary);
    EXPECT_FALSE(unescape_binary("ab}", back)) << "an escape with nothing after it";
}

TEST(Hex, NumbersAndBytesAreReadStrictly) {
    EXPECT_EQ(number_from_hex("1f"), 0x1Fu);
    EXPECT_EQ(number_from_hex("DEADbeef"), 0xDEADBEEFu);
    EXPECT_EQ(u32_from_hex("0000000020000000"), 0x20000000u) << "leading zeros are harmless";
    // Common library parsers would let several of these through, such as the prefix, the leading
    // space or the minus sign. The last one has 17 digits, one more than 64 bits can hold.
    for (const char* bad : {"", "0x10", "1g", " 1", "1 ", "-1", "12345678901234567"})
        EXPECT_FALSE(number_from_hex(bad)) << '"' << bad << '"';
    // 0x100000000 is one above the largest 32-bit value and must be refused, not cut down to 0.
    EXPECT_FALSE(u32_from_hex("100000000")) << "does not fit 32 bits";
    EXPECT_EQ(bytes_from_hex("00ff7F"), (std::vector<uint8_t>{0x00, 0xFF, 0x7F}));
    // Three digits do not make whole bytes, so the text is refused rather than padded.
    EXPECT_FALSE(bytes_from_hex("abc"));
    EXPECT_FALSE(bytes_from_hex("zz"));
    // Written without prefix or leading zeros, but zero itself still needs one digit.
    EXPECT_EQ(hex_number(0), "0");
    EXPECT_EQ(hex_number(0x20000208), "20000208");
}

}  // namespace
}  // namespace brindle::sim::gdb
