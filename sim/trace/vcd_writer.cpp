/*
 * Streams 1-bit signal changes as Value Change Dump text through an OutputFile. Wires are
 * collected first; the first accepted change, or finishing without one, writes the header with the
 * scope tree and starting levels, after which no wire can be added. Each later change is checked
 * for time and wire, dropped if the level stays the same, and otherwise written after a timestamp
 * line when the time has moved on. Finishing writes the end time and comments, then commits the
 * file. A failed write closes the writer to further calls.
 */
#include "sim/trace/vcd_writer.h"

#include <stdexcept>
#include <string_view>

namespace brindle::sim {
namespace {

// The format's time units that are whole picoseconds, with how they are written in the header.
struct Timescale {
    int64_t ps;
    const char* text;
};
constexpr Timescale kTimescales[] = {
    {1, "1 ps"},
    {10, "10 ps"},
    {100, "100 ps"},
    {1'000, "1 ns"},
    {10'000, "10 ns"},
    {100'000, "100 ns"},
    {1'000'000, "1 us"},
    {10'000'000, "10 us"},
    {100'000'000, "100 us"},
    {1'000'000'000, "1 ms"},
    {10'000'000'000, "10 ms"},
    {100'000'000'000, "100 ms"},
    {1'000'000'000'000, "1 s"},
    {10'000'000'000'000, "10 s"},
    {100'000'000'000'000, "100 s"},
};

// Gives null for a value not in the table. The constructor uses that as its validity test, so
// later callers can use the result unchecked.
const char* timescale_text(int64_t ps) {
    for (const auto& t : kTimescales) {
        if (t.ps == ps) return t.text;
    }
    return nullptr;
}

// Identifier codes: printable ASCII '!' to '~', as many characters as needed (bijective base 94).
std::string id_code(std::size_t n) {
    std::string code;
    while (true) {
        code.push_back(static_cast<char>('!' + n % 94));
        if (n < 94) return code;
        // The minus one makes codes of different lengths follow on without gaps: 93 gives "~", and
        // 94 gives '!', then 94 / 94 - 1 = 0 gives another, so "!!".
        n = n / 94 - 1;
    }
}

bool has_blank(const std::string& s) {
    for (char c : s) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // count as blanks.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return true;
    }
    return false;
}

}  // namespace

VcdWriter::VcdWriter(std::string path, int64_t timescale_ps, std::string option, OutputBatch* batch)
    : path_(std::move(path)), timescale_ps_(timescale_ps) {
    // Checked before the output is opened, so a bad timescale creates no file.
    if (timescale_text(timescale_ps) == nullptr) {
        throw std::invalid_argument("VCD timescale must be 1, 10 or 100 ps, ns, us, ms or s; got " +
                                    std::to_string(timescale_ps) + " ps");
    }
    file_ = std::make_unique<OutputFile>(path_, std::move(option), Placement::Replace, batch);
}

VcdWriter::~VcdWriter() = default;

int VcdWriter::add_wire(const std::string& scope, const std::string& name, bool initial) {
    if (header_written_ || finished_) throw std::logic_error("VCD wires must be added before the first change");
    if (name.empty() || has_blank(name)) throw std::invalid_argument("bad VCD wire name '" + name + "'");
    if (has_blank(scope) || (!scope.empty() && (scope.front() == '.' || scope.back() == '.')) ||
        scope.find("..") != std::string::npos) {
        throw std::invalid_argument("bad VCD scope '" + scope + "'");
    }
    // The index serves as both the id returned to the caller and the source of the code, so wires
    // must never be removed or reordered.
    wires_.push_back({scope, name, id_code(wires_.size()), initial});
    return static_cast<int>(wires_.size() - 1);
}

void VcdWriter::put(const std::string& text) {
    try {
        file_->write(text);
    } catch (const OutputError&) {
        finished_ = true;  // nothing more can be written; the temporary goes with the writer
        throw;
    }
}

void VcdWriter::write_header() {
    std::string h = "$version brindle-sim $end\n$timescale ";
    h += timescale_text(timescale_ps_);
    h += " $end\n";

    // Nest the wires by their dotted scopes, keeping the order in which scopes first appeared.
    struct Node {
        std::string name;
        std::vector<std::size_t> children;
        std::vector<std::size_t> wires;
    };
    // Node 0 is the unnamed root, which holds wires with an empty scope. It is never anyone's
    // child, so index 0 can also mean "not found" in the search below.
    std::vector<Node> nodes(1);
    for (std::size_t w = 0; w < wires_.size(); ++w) {
        std::size_t node = 0;
        std::string_view rest = wires_[w].scope;
        while (!rest.empty()) {
            const std::size_t dot = rest.find('.');
            const std::string part(rest.substr(0, dot));
            rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
            std::size_t found = 0;
            for (std::size_t c : nodes[node].children) {
                if (nodes[c].name == part) found = c;
            }
            if (found == 0) {
                // Nodes are referred to by index because push_back may move the vector's elements;
                // the new index is taken before the node exists.
                found = nodes.size();
                nodes[node].children.push_back(found);
                nodes.push_back({part, {}, {}});
            }
            node = found;
        }
        nodes[node].wires.push_back(w);
    }
    // The lambda takes itself as a parameter so that it can recurse. A scope's own wires come
    // before its nested scopes, and "board.uart0" becomes module uart0 inside module board.
    auto emit = [&](auto& self, std::size_t node) -> void {
        for (std::size_t w : nodes[node].wires) {
            h += "$var wire 1 " + wires_[w].code + " " + wires_[w].name + " $end\n";
        }
        for (std::size_t c : nodes[node].children) {
            h += "$scope module " + nodes[c].name + " $end\n";
            self(self, c);
            h += "$upscope $end\n";
        }
    };
    emit(emit, 0);
    h += "$enddefinitions $end\n#0\n$dumpvars\n";
    for (const auto& w : wires_) {
        h += w.level ? '1' : '0';
        h += w.code;
        h += '\n';
    }
    h += "$end\n";
    put(h);
    header_written_ = true;
    // The header already holds "#0", so changes at time 0 follow it without a second timestamp.
    written_time_ = 0;
}

void VcdWriter::check_time(int64_t t_ps, const char* what) const {
    if (finished_) throw std::logic_error(std::string("VCD ") + what + " after the dump was finished");
    // At a 100 ps timescale 62,500 ps passes, but at 1 ns it leaves a remainder of 500 and is
    // refused rather than rounded.
    if (t_ps < 0 || t_ps % timescale_ps_ != 0) {
        throw std::logic_error(std::string("VCD ") + what + " time " + std::to_string(t_ps) +
                               " ps is not a whole multiple of the " + timescale_text(timescale_ps_) + " timescale");
    }
    if (t_ps < last_time_) {
        throw std::logic_error(std::string("VCD ") + what + " time " + std::to_string(t_ps) + " ps is before " +
                               std::to_string(last_time_) + " ps");
    }
}

void VcdWriter::write_time(int64_t t_ps) {
    // Changes at one time share a single timestamp line. At 100 ps, 62,500 ps is written as
    // "#625".
    if (t_ps == written_time_) return;
    line_.assign(1, '#');
    line_ += std::to_string(t_ps / timescale_ps_);
    line_ += '\n';
    put(line_);
    written_time_ = t_ps;
}

void VcdWriter::change(int64_t t_ps, int id, bool level) {
    check_time(t_ps, "change");
    if (id < 0 || static_cast<std::size_t>(id) >= wires_.size()) {
        throw std::logic_error("VCD change for unknown wire " + std::to_string(id));
    }
    // Must come before the level is updated below, since the header takes each wire's starting
    // level from the same field.
    if (!header_written_) write_header();
    // Advances even when the level turns out unchanged, so a later call with an earlier time is
    // still refused.
    last_time_ = t_ps;
    Wire& w = wires_[static_cast<std::size_t>(id)];
    if (w.level == level) return;
    w.level = level;
    write_time(t_ps);
    line_.assign(1, level ? '1' : '0');
    line_ += w.code;
    line_ += '\n';
    put(line_);
}

void VcdWriter::finish(int64_t end_ps, const std::vector<std::string>& comments) {
    check_time(end_ps, "end");
    // Every comment is checked before anything is written, so a rejected one leaves the dump open
    // and finish() can be called again.
    for (const std::string& text : comments)
        // The text must not end the comment early, nor start a line a reader takes for a command.
        if (text.find("$end") != std::string::npos || text.find('\n') != std::string::npos)
            throw std::invalid_argument("a VCD comment may not hold \"$end\" or a line break");
    if (!header_written_) write_header();
    // A last timestamp with no change marks how long the run went on after its last event.
    write_time(end_ps);
    for (const std::string& text : comments) put("$comment " + text + " $end\n");
    last_time_ = end_ps;
    // Set before the commit, so if that throws, further changes or a second finish() are refused.
    finished_ = true;
    file_->commit();
}

}  // namespace brindle::sim
