#pragma once
// The words --serial takes, in the vocabulary of machine emulators: stdio, null, pty[:LINK],
// file:PATH, tcp:HOST:PORT[,wait], or a bare file name.
#include <cstdint>
#include <string>
#include <string_view>

namespace brindle::sim::tool {

enum class SerialMode { Stdout, File, Pty, None, Tcp };

struct SerialChoice {
    SerialMode mode = SerialMode::Stdout;
    std::string path;       // File: the file; Pty: the link to make (empty: none)
    uint16_t tcp_port = 0;  // Tcp: on 127.0.0.1 (0: any free port)
    bool tcp_wait = false;  // Tcp: hold the board until the first client connects
};

// Throws InputError naming the problem: an empty word, a kind that does not exist, a word that
// looks like a mistyped keyword (a file of that name is ./WORD or file:WORD), a host that is not
// the loopback interface.
SerialChoice parse_serial(std::string_view text);

}  // namespace brindle::sim::tool
