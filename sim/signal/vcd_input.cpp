#include "sim/signal/vcd_input.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sim/signal/file_reader.h"
#include "sim/signal/input_error.h"
#include "sim/signal/text_util.h"

namespace brindle::sim {
namespace {

// Limits that keep memory bounded on any input; real dumps are far inside them.
constexpr std::size_t kMaxToken = 4096;
constexpr std::size_t kMaxScopeDepth = 256;
constexpr std::size_t kMaxVars = 100'000;
constexpr std::size_t kMaxHeaderBytes = 16u << 20;
constexpr std::size_t kVarOverhead = 96;  // rough bookkeeping cost of one $var besides its strings
constexpr std::size_t kListedNames = 20;

struct Token {
    std::string text;
    long long line = 0;
    bool too_long = false;
};

// Splits the file into blank-separated tokens, which is all the structure a VCD file has: keywords,
// section contents and value changes may share lines or spread over several.
class Lexer {
public:
    Lexer(const std::string& path, std::shared_ptr<const std::string> bytes) : in_(path, std::move(bytes)) {}

    bool next(Token& tok) {
        if (pushed_) {
            pushed_ = false;
            std::swap(tok, pending_);
            return true;
        }
        int c = in_.get();
        for (; c != -1 && is_blank(static_cast<char>(c)); c = in_.get()) {
            if (c == '\n') ++line_;
        }
        if (c == -1) return false;
        tok.text.clear();
        tok.line = line_;
        tok.too_long = false;
        for (; c != -1 && !is_blank(static_cast<char>(c)); c = in_.get()) {
            if (tok.text.size() < kMaxToken) {
                tok.text.push_back(static_cast<char>(c));
            } else {
                tok.too_long = true;  // keep consuming, keep nothing: a skipped comment may hold anything
            }
        }
        if (c == '\n') ++line_;
        if (first_) {
            first_ = false;
            if (std::string_view(tok.text).substr(0, 3) == kUtf8Bom) tok.text.erase(0, 3);
            if (tok.text.empty()) return next(tok);  // the mark stood alone
        }
        return true;
    }

    // Gives a token back so the next call returns it again (at most one at a time).
    void push_back(Token& tok) {
        std::swap(tok, pending_);
        pushed_ = true;
    }

    long long line() const { return line_; }
    const std::string& path() const { return in_.path(); }

private:
    FileReader in_;
    long long line_ = 1;
    Token pending_;
    bool pushed_ = false;
    bool first_ = true;
};

bool parse_uint(std::string_view digits, int64_t& out) {
    if (digits.empty()) return false;
    int64_t v = 0;
    for (char c : digits) {
        if (!is_digit(c)) return false;
        const int d = c - '0';
        if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

}  // namespace

class VcdSource::Parser {
public:
    Parser(const std::string& path, std::shared_ptr<const std::string> bytes, const std::string& wanted)
        : lex_(path, std::move(bytes)) {
        parse_header();
        select(wanted);
        // Read the dump's starting values: they give the initial level and are not edges.
        while (initial_phase_ && !eof_) {
            std::optional<Edge> none;
            advance(none);
        }
    }

    std::optional<Edge> next() {
        std::optional<Edge> out;
        while (!out && !eof_) advance(out);
        return out;
    }

    bool initial_level() const { return initial_level_; }
    const std::string& signal() const { return signal_; }
    int64_t timescale_fs() const { return timescale_fs_; }
    // The last timestamp in the file, once it has been read to the end.
    int64_t end_ps() const { return end_ps_; }

private:
    struct Var {
        std::string full;  // scope.scope.name
        std::string ref;   // name, with any bit-select joined on: "data[0]"
        std::string id;
        int64_t width;
        long long line;
    };

    [[noreturn]] void fail(long long line, const std::string& what) const {
        throw InputError(lex_.path() + ":" + std::to_string(line) + ": " + what);
    }
    [[noreturn]] void fail_file(const std::string& what) const { throw InputError(lex_.path() + ": " + what); }

    void check_length(const Token& t) const {
        if (t.too_long) fail(t.line, "token longer than " + std::to_string(kMaxToken) + " characters");
    }

    // Tokens of the section opened by `opener`, up to its $end. Once `required` tokens are in, another
    // keyword also closes it (some writers leave the $end off a $var); that keyword is then read again as
    // the next section. The required tokens are taken as they are: an id may well start with '$'.
    std::vector<std::string> section(const Token& opener, std::size_t max_tokens, std::size_t required = SIZE_MAX) {
        std::vector<std::string> out;
        Token t;
        while (lex_.next(t)) {
            if (t.text == "$end") return out;
            if (out.size() >= required && t.text.front() == '$') {
                lex_.push_back(t);
                return out;
            }
            check_length(t);
            if (out.size() == max_tokens) fail(t.line, "too many words in " + opener.text + " (missing $end?)");
            out.push_back(t.text);
        }
        fail(opener.line, "unterminated " + opener.text + " (no $end before the end of the file)");
    }

    // Skips the tokens on `line`; the first token of a later line is read again.
    void skip_line(long long line) {
        Token t;
        while (lex_.next(t)) {
            if (t.line != line) {
                lex_.push_back(t);
                return;
            }
        }
    }

    void skip_section(const Token& opener) {
        Token t;
        while (lex_.next(t)) {
            if (t.text == "$end") return;
        }
        fail(opener.line, "unterminated " + opener.text + " (no $end before the end of the file)");
    }

    void parse_timescale(const Token& opener) {
        std::string text;
        for (const auto& word : section(opener, 4)) text += word;
        std::string_view s = text;
        std::size_t n = 0;
        while (n < s.size() && is_digit(s[n])) ++n;
        const std::string_view number = s.substr(0, n);
        const std::string_view unit = s.substr(n);
        int64_t mult = 0;
        if (number == "1") mult = 1;
        if (number == "10") mult = 10;
        if (number == "100") mult = 100;
        int64_t unit_fs = 0;
        if (unit == "fs") unit_fs = 1;
        if (unit == "ps") unit_fs = 1'000;
        if (unit == "ns") unit_fs = 1'000'000;
        if (unit == "us") unit_fs = 1'000'000'000;
        if (unit == "ms") unit_fs = 1'000'000'000'000;
        if (unit == "s") unit_fs = 1'000'000'000'000'000;
        if (mult == 0 || unit_fs == 0) {
            fail(opener.line,
                 "bad timescale " + quoted(text) + " (expected 1, 10 or 100 and one of s, ms, us, ns, ps, fs)");
        }
        timescale_fs_ = mult * unit_fs;
    }

    void parse_scope(const Token& opener) {
        const auto words = section(opener, 4, 2);
        if (words.empty()) fail(opener.line, "$scope without a name");
        if (scopes_.size() == kMaxScopeDepth) {
            fail(opener.line, "scopes nested deeper than " + std::to_string(kMaxScopeDepth));
        }
        // "$scope module top $end": the kind of scope, then its name.
        scopes_.push_back(words.size() >= 2 ? words[1] : words[0]);
    }

    void parse_var(const Token& opener) {
        const auto words = section(opener, 8, 4);
        if (words.size() < 4) fail(opener.line, "incomplete $var (expected kind, size, id and name)");
        int64_t width = 0;
        if (!parse_uint(words[1], width) || width == 0) fail(opener.line, "bad $var size " + quoted(words[1]));
        Var v{{}, words[3], words[2], width, opener.line};
        for (std::size_t i = 4; i < words.size(); ++i) v.ref += words[i];  // bit-select, such as "[0]"
        for (const auto& scope : scopes_) {
            v.full += scope;
            v.full += '.';
        }
        v.full += v.ref;
        header_bytes_ += v.full.size() + v.ref.size() + 2 * v.id.size() + kVarOverhead;
        if (vars_.size() == kMaxVars || header_bytes_ > kMaxHeaderBytes) {
            fail(opener.line, "too many signals declared (the reader's limit is " + std::to_string(kMaxVars) + ")");
        }
        ids_.insert(v.id);
        vars_.push_back(std::move(v));
    }

    void parse_header() {
        Token t;
        bool have_timescale = false;
        while (true) {
            if (!lex_.next(t)) fail(lex_.line(), "the file ends before $enddefinitions (truncated header?)");
            check_length(t);
            const std::string& kw = t.text;
            if (kw == "META" && t.line != last_header_line_) {
                // A line of notes that a logic-analyser tool puts before the header ("META samplerate: N"):
                // the sample rate says nothing the timescale and the times do not.
                skip_line(t.line);
                continue;
            }
            if (kw.front() != '$') fail(t.line, "unexpected " + quoted(kw) + " before $enddefinitions");
            last_header_line_ = t.line;
            if (kw == "$enddefinitions") {
                skip_section(t);
                if (!have_timescale) fail(t.line, "no $timescale before $enddefinitions");
                return;
            }
            if (kw == "$timescale") {
                parse_timescale(t);
                have_timescale = true;
            } else if (kw == "$scope") {
                parse_scope(t);
            } else if (kw == "$upscope") {
                skip_section(t);
                if (scopes_.empty()) fail(t.line, "$upscope without an open $scope");
                scopes_.pop_back();
            } else if (kw == "$var") {
                parse_var(t);
            } else if (kw == "$end") {
                fail(t.line, "$end without a section to close");
            } else {
                skip_section(t);  // $date, $version, $comment and sections of particular tools
            }
        }
    }

    std::string listed_names() const {
        std::string out;
        for (std::size_t i = 0; i < vars_.size() && i < kListedNames; ++i) {
            if (i > 0) out += ", ";
            out += printable(vars_[i].full, 200);
        }
        if (vars_.size() > kListedNames) out += " and " + std::to_string(vars_.size() - kListedNames) + " more";
        return out;
    }

    void select(const std::string& wanted) {
        // The full name, or else the end of one at a scope boundary: "D0", "probe.D0" of "top.probe.D0".
        std::vector<const Var*> by_full;
        std::vector<const Var*> by_suffix;
        // A vector is found by its name with or without its range: "bus" and "bus[7:0]" of "top.bus[7:0]".
        const std::string dotted = "." + wanted;
        auto ends_with_dotted = [&](const std::string& name) {
            return name.size() > dotted.size() && name.compare(name.size() - dotted.size(), dotted.size(), dotted) == 0;
        };
        auto without_range = [](const std::string& name) {
            const size_t open = name.rfind('[');
            return !name.empty() && name.back() == ']' && open != std::string::npos && open > 0 ? name.substr(0, open)
                                                                                                : name;
        };
        for (const auto& v : vars_) {
            const std::string base = without_range(v.full);
            if (v.full == wanted || base == wanted)
                by_full.push_back(&v);
            else if (ends_with_dotted(v.full) || ends_with_dotted(base))
                by_suffix.push_back(&v);
        }
        const auto& matches = by_full.empty() ? by_suffix : by_full;
        if (matches.empty()) {
            if (vars_.empty()) fail_file("no signal " + quoted(wanted, 200) + ": the file declares no signals");
            fail_file("no signal " + quoted(wanted, 200) + "; the file has " + listed_names());
        }
        for (const Var* v : matches) {
            if (v->id != matches.front()->id) {  // the same id declared twice is one signal under two names
                std::string names;
                for (const Var* m : matches) {
                    if (!names.empty()) names += ", ";
                    names += printable(m->full, 200);
                }
                fail_file("signal name " + quoted(wanted, 200) + " is ambiguous (" + names + "); use the full name");
            }
        }
        const Var& v = *matches.front();
        if (v.width != 1) {
            fail(v.line, "signal " + quoted(v.full, 200) + " is " + std::to_string(v.width) +
                             " bits wide; only a 1-bit signal can drive the input pin");
        }
        selected_id_ = v.id;
        signal_ = v.full;
        vars_.clear();
        vars_.shrink_to_fit();
    }

    // Reads one token of the dump's body, and sets `out` when it completes an edge.
    void advance(std::optional<Edge>& out) {
        Token& t = token_;
        if (!lex_.next(t)) {
            at_end(out);
            return;
        }
        check_length(t);
        const std::string& s = t.text;
        switch (s.front()) {
            case '#': on_time(t, out); return;
            case '$': on_keyword(t); return;
            case '0':
            case '1':
            case 'x':
            case 'X':
            case 'z':
            case 'Z':
                if (s.size() == 1) fail(t.line, "value change " + quoted(s) + " has no signal id");
                id_.assign(s, 1);
                on_change(t.line, s.front());
                return;
            case 'b':
            case 'B':
            case 'r':
            case 'R':
            case 's':
            case 'S': {
                // A vector, real or string value, then the id as its own token.
                Token& id = id_token_;
                if (!lex_.next(id)) fail(t.line, "value " + quoted(s) + " has no signal id");
                check_length(id);
                if (s.size() == 1) fail(t.line, "value change " + quoted(s) + " has no value");
                id_ = id.text;
                if (id_ == selected_id_) {
                    if (s.front() != 'b' && s.front() != 'B') fail(t.line, "a real or string value for a 1-bit signal");
                    for (std::size_t i = 1; i < s.size(); ++i) {
                        const char c = s[i];
                        if (c != '0' && c != '1' && c != 'x' && c != 'X' && c != 'z' && c != 'Z') {
                            fail(t.line, "bad bit value " + quoted(s));
                        }
                    }
                    // A shorter value is extended to the left with zeros, so the last bit is the value.
                    on_change(t.line, s.back());
                } else {
                    on_change(t.line, '0');
                }
                return;
            }
            default: fail(t.line, "unexpected " + quoted(s) + " (expected a time, a value change or a keyword)");
        }
    }

    void on_change(long long line, char value) {
        if (!have_time_) leading_values_ = true;
        if (id_ == selected_id_) {
            level_ = value == '1';  // x and z read as low
        } else if (ids_.find(id_) == ids_.end()) {
            fail(line, "unknown signal id " + quoted(id_));
        }
    }

    void on_keyword(const Token& t) {
        const std::string& kw = t.text;
        if (kw == "$dumpvars" || kw == "$dumpall" || kw == "$dumpon" || kw == "$dumpoff") {
            if (in_dump_) fail(t.line, kw + " inside another $dump section");
            in_dump_ = true;
            dump_line_ = t.line;
            dump_kw_ = kw;
        } else if (kw == "$end") {
            if (!in_dump_) fail(t.line, "$end without a section to close");
            in_dump_ = false;
        } else if (kw == "$comment") {
            skip_section(t);
        } else {
            fail(t.line, "unexpected " + quoted(kw) + " after $enddefinitions");
        }
    }

    void on_time(const Token& t, std::optional<Edge>& out) {
        int64_t raw = 0;
        if (!parse_uint(std::string_view(t.text).substr(1), raw)) {
            fail(t.line, "bad time " + quoted(t.text) + " (expected '#' and a whole number that fits 63 bits)");
        }
        if (in_dump_) fail(t.line, "time " + quoted(t.text) + " inside " + dump_kw_ + " (missing $end?)");
        if (have_time_ && raw < time_raw_) {
            fail(t.line, "time #" + std::to_string(raw) + " goes back from #" + std::to_string(time_raw_));
        }
        if (have_time_ && raw == time_raw_) return;
        // Values given before the first timestamp belong to time 0; a later first timestamp starts a new group.
        if (have_time_ || (leading_values_ && raw > 0)) close_group(out);
        have_time_ = true;
        time_raw_ = raw;
        time_line_ = t.line;
        __extension__ using i128 = __int128;
        const i128 ps = (static_cast<i128>(raw) * timescale_fs_ + 500) / 1000;
        if (ps > std::numeric_limits<int64_t>::max()) fail(t.line, "time " + quoted(t.text) + " is too large");
        time_ps_ = static_cast<int64_t>(ps);
    }

    // All changes at the current timestamp are in: the level they leave is the signal's value there.
    void close_group(std::optional<Edge>& out) {
        if (initial_phase_) {
            initial_phase_ = false;
            initial_level_ = level_;
            emitted_ = level_;
            return;
        }
        if (level_ == emitted_) return;
        if (last_edge_ps_ && time_ps_ <= *last_edge_ps_) {
            // Only a femtosecond timescale can put two edges into one picosecond.
            fail(time_line_, "edges less than 1 ps apart; the board's time resolution is 1 ps");
        }
        emitted_ = level_;
        last_edge_ps_ = time_ps_;
        out = Edge{time_ps_, level_};
    }

    void at_end(std::optional<Edge>& out) {
        eof_ = true;
        end_ps_ = time_ps_;
        if (in_dump_) fail(dump_line_, "unterminated " + dump_kw_ + " (no $end before the end of the file)");
        close_group(out);
    }

    Lexer lex_;
    long long last_header_line_ = 0;  // the line of the latest header keyword
    int64_t timescale_fs_ = 0;
    std::vector<std::string> scopes_;
    std::vector<Var> vars_;
    std::size_t header_bytes_ = 0;
    std::unordered_set<std::string> ids_;
    std::string selected_id_;
    std::string signal_;

    Token token_;
    Token id_token_;
    std::string id_;
    bool in_dump_ = false;
    long long dump_line_ = 0;
    std::string dump_kw_;
    bool have_time_ = false;
    bool leading_values_ = false;
    int64_t time_raw_ = 0;
    int64_t time_ps_ = 0;
    long long time_line_ = 0;
    bool initial_phase_ = true;
    bool initial_level_ = false;
    bool level_ = false;
    bool emitted_ = false;
    std::optional<int64_t> last_edge_ps_;
    bool eof_ = false;
    int64_t end_ps_ = 0;
};

VcdSource::VcdSource(const std::string& path, const std::string& signal_name) {
    // Read once; the whole dump is checked first, so that a fault deep in a long dump stops the run before
    // it starts, and the edges are then taken from the same bytes.
    const auto bytes = read_input(path);
    {
        Parser check(path, bytes, signal_name);
        while (check.next()) {}
        length_ps_ = check.end_ps();
    }
    parser_ = std::make_unique<Parser>(path, bytes, signal_name);
}

VcdSource::~VcdSource() = default;

std::optional<Edge> VcdSource::next() { return parser_->next(); }
bool VcdSource::initial_level() const { return parser_->initial_level(); }
const std::string& VcdSource::signal() const { return parser_->signal(); }
int64_t VcdSource::timescale_fs() const { return parser_->timescale_fs(); }
std::optional<int64_t> VcdSource::recorded_length_ps() const { return length_ps_; }

}  // namespace brindle::sim
