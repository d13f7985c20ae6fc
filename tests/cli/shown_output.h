#pragma once
// What the README shows a command printing, compared with what it printed, and the README's text
// brought up to date where only figures moved.
//
// The rules (the README's contributors' note says the same):
// - Every line shown must appear in the output, in the order shown; lines of the output may be left
//   out between and around them. A line that is only `...` is a mark for the reader.
// - `...` inside a line stands for any text: a path, a wall time, anything that differs from run to
//   run or machine to machine.
// - Two or more blanks and a `#` end the part compared: what follows is a note for the reader.
// - Runs of blanks (tabs included) compare as one blank; blanks at the ends do not count; a carriage
//   return ends a line as a line feed does (a report ends in one).
#include <cctype>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace brindle::cli_test {

// The output's lines, carriage returns and line feeds both ending one; empty lines dropped.
inline std::vector<std::string> output_lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            if (!line.empty()) out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

// A shown line: the part compared, and the reader's note after it (with its blanks), if any.
struct ShownLine {
    std::string compared, note;
};

inline ShownLine split_note(const std::string& line) {
    static const std::regex note("[ \t]{2,}#( |$)");
    std::smatch m;
    if (!std::regex_search(line, m, note)) return {line, ""};
    return {m.prefix().str(), line.substr(static_cast<size_t>(m.position(0)))};
}

inline std::string squeeze(const std::string& s) {
    std::string out;
    for (char c : s) {
        const bool blank = c == ' ' || c == '\t';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A regex for a shown line: `...` any text; with `figures`, every run of digits a captured group.
inline std::regex line_pattern(const std::string& shown, bool figures) {
    const std::string s = squeeze(shown);
    std::string re;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 3, "...") == 0) {
            re += "(.*)";
            i += 3;
        } else if (figures && std::isdigit(static_cast<unsigned char>(s[i]))) {
            re += "([0-9]+)";
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        } else {
            if (std::string_view("\\^$.|?*+()[]{}").find(s[i]) != std::string_view::npos) re += '\\';
            re += s[i++];
        }
    }
    return std::regex(re);
}

inline bool line_matches(const std::string& shown, const std::string& printed) {
    return std::regex_match(squeeze(printed), line_pattern(shown, false));
}

// Tabs as a terminal shows them, stops every eight columns.
inline std::string expand_tabs(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\t')
            out.append(8 - out.size() % 8, ' ');
        else
            out += c;
    }
    return out;
}

// The shown line with its figures taken from a printed line of the same shape (the same text
// with other numbers), or nothing when the printed line has another shape. A line without `...`
// becomes the printed line as it is, so a table keeps its columns.
inline std::optional<std::string> refreshed(const std::string& shown_line, const std::string& printed) {
    const ShownLine shown = split_note(shown_line);
    if (squeeze(shown.compared) == "...") return std::nullopt;
    std::smatch m;
    const std::string p = squeeze(printed);
    if (!std::regex_match(p, m, line_pattern(shown.compared, true))) return std::nullopt;
    if (shown.compared.find("...") == std::string::npos) return expand_tabs(printed) + shown.note;
    // Keep the README's words, blanks and `...`; take the digits of the printed line. Squeezing
    // blanks moves no digit run and no `...`, so the groups are met in the same order.
    const std::string& s = shown.compared;
    std::string out;
    size_t group = 1;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 3, "...") == 0) {
            out += "...";
            i += 3;
            ++group;
        } else if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            out += m[group++].str();
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        } else {
            out += s[i++];
        }
    }
    return out + shown.note;
}

struct Comparison {
    std::vector<std::string> missing;          // shown lines not printed where shown
    std::vector<std::string> refreshed_lines;  // the block brought up to date (same length)
    bool refreshable = true;                   // every missing line found again with new figures
};

// Compares the shown lines (the block's lines, indentation removed) with the printed ones.
inline Comparison compare_shown(const std::vector<std::string>& shown, const std::vector<std::string>& printed) {
    Comparison c;
    size_t at = 0;  // the printed lines before `at` are used up
    for (const std::string& line : shown) {
        const ShownLine s = split_note(line);
        if (squeeze(s.compared) == "..." || squeeze(s.compared).empty()) {
            c.refreshed_lines.push_back(line);
            continue;
        }
        size_t found = at;
        while (found < printed.size() && !line_matches(s.compared, printed[found])) ++found;
        if (found < printed.size()) {
            at = found + 1;
            c.refreshed_lines.push_back(line);
            continue;
        }
        c.missing.push_back(line);
        std::optional<std::string> fresh;
        for (size_t i = at; i < printed.size() && !fresh; ++i) {
            fresh = refreshed(line, printed[i]);
            if (fresh) at = i + 1;
        }
        c.refreshable &= fresh.has_value();
        c.refreshed_lines.push_back(fresh.value_or(line));
    }
    return c;
}

}  // namespace brindle::cli_test
