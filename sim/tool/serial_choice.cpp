/*
 * Turns the word given to --serial into a SerialChoice, or throws an InputError that quotes the
 * word. parse_serial tries the fixed words first, then a kind before a colon, with parse_tcp
 * taking the host, port and options, and what is left is a file name. Before it accepts a bare
 * name it measures the edit distance to the keywords, so that a slip such as "stido" does not
 * quietly create a file. The order of these steps decides what an ambiguous word means.
 */
#include "sim/tool/serial_choice.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fmt/format.h>
#include <vector>

#include "sim/signal/input_error.h"
#include "sim/signal/text_util.h"

namespace brindle::sim::tool {
namespace {

constexpr const char* kKinds = "stdio, null, pty, pty:LINK, file:PATH, tcp:HOST:PORT[,wait] or a file name";
constexpr std::array<std::string_view, 7> kKeywords{"stdio", "stdout", "null", "none", "pty", "file", "tcp"};

// Does not return, so callers go on below it as if the check had passed. They hand over the whole
// word, not the part at fault.
[[noreturn]] void bad(std::string_view text, const std::string& why) {
    throw InputError(fmt::format("--serial {}: {}", sim::quoted(text, 200), why));
}

// Edits (insert, delete, replace, swap of neighbours) between two short words.
size_t distance(std::string_view a, std::string_view b) {
    // d[i][j] is the number of edits between the first i characters of a and the first j of b; the
    // answer is the last cell.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + static_cast<size_t>(a[i - 1] != b[j - 1])});
            // Two neighbours the wrong way round cost one edit, not two: "tpc" is 1 away from
            // "tcp".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

bool is_word(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

SerialChoice parse_tcp(std::string_view text, std::string_view arg) {
    // HOST:PORT, then options after commas.
    std::string_view address = arg.substr(0, arg.find(','));
    std::string_view options = address.size() < arg.size() ? arg.substr(address.size() + 1) : std::string_view{};
    // The last colon divides host from port, so a host that itself has colons stays whole and is
    // refused by name below.
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) bad(text, "expected tcp:HOST:PORT, such as tcp:localhost:4321");
    const std::string_view host = address.substr(0, colon), port_text = address.substr(colon + 1);
    // An empty host passes as well: "tcp::4321" gives port 4321.
    if (!host.empty() && host != "localhost" && host != "127.0.0.1")
        bad(text,
            "the serial line is served on the loopback interface only (localhost or 127.0.0.1): "
            "anyone who can connect sees the output");
    SerialChoice c;
    c.mode = SerialMode::Tcp;
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The number must reach the end of the text, so "80x" is refused, and the range is checked
    // before the value is narrowed to 16 bits, where 65536 would become 0.
    if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535)
        bad(text, "expected a TCP port number from 0 to 65535 (0: any free port)");
    c.tcp_port = static_cast<uint16_t>(port);
    while (!options.empty()) {
        // Takes one option off the front each time round. The last one given wins, so
        // "wait,nowait" does not wait.
        const std::string_view o = options.substr(0, options.find(','));
        options = o.size() < options.size() ? options.substr(o.size() + 1) : std::string_view{};
        // As emulators spell them: the tool is always the server, and waits only when told.
        if (o == "wait" || o == "wait=on")
            c.tcp_wait = true;
        else if (o == "nowait" || o == "wait=off")
            c.tcp_wait = false;
        else if (o == "server" || o == "server=on")
            continue;
        else
            bad(text, fmt::format("unknown TCP option {} (wait or nowait)", sim::quoted(o)));
    }
    return c;
}

}  // namespace

SerialChoice parse_serial(std::string_view text) {
    SerialChoice c;
    if (text.empty()) bad(text, std::string("expected ") + kKinds);
    if (text == "stdio" || text == "stdout" || text == "-") return c;
    if (text == "null" || text == "none") {
        c.mode = SerialMode::None;
        return c;
    }
    if (text == "pty") {
        c.mode = SerialMode::Pty;
        return c;
    }
    const size_t colon = text.find(':');
    const size_t slash = text.find('/');
    // A colon after a slash belongs to a path: "out/a:b" is a file name, while "file:out/a" names
    // a kind.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        const std::string_view kind = text.substr(0, colon), rest = text.substr(colon + 1);
        if (kind == "file" || kind == "pty") {
            if (rest.empty()) bad(text, fmt::format("expected a path after {}:", kind));
            c.mode = kind == "file" ? SerialMode::File : SerialMode::Pty;
            c.path = std::string(rest);
            return c;
        }
        if (kind == "tcp") return parse_tcp(text, rest);
        // Only a prefix made of letters is taken for a mistyped kind; "run1:a" goes on and ends as
        // a file name.
        if (is_word(kind))
            bad(text, fmt::format("unknown kind {} (use {}; a file of that name is file:{})", sim::quoted(kind), kKinds,
                                  printable(text, 200)));
    }
    // A short bare word close to a keyword is a typing slip more likely than a file name.
    if (slash == std::string_view::npos && text.find('.') == std::string_view::npos) {
        for (const std::string_view k : kKeywords) {
            // Keywords of up to four letters allow one edit and longer ones two, so "ptty" and
            // "stido" are stopped and "log" passes. A bare "file" or "tcp" is stopped here too, at
            // distance 0.
            if (distance(text, k) <= (k.size() <= 4 ? 1u : 2u))
                bad(text, fmt::format("did you mean {}? (a file of that name is ./{} or file:{})", k,
                                      printable(text, 200), printable(text, 200)));
        }
    }
    c.mode = SerialMode::File;
    c.path = std::string(text);
    return c;
}

}  // namespace brindle::sim::tool
