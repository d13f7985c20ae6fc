/*
 * Collects benchmark rows and turns them into an aligned text table or a JSON array. Both outputs
 * take their ratio and verdict from the row itself, so they cannot disagree on whether a target is
 * met. Rows stay in the order they were added, and the text table prints a heading whenever the
 * group changes, so a group's rows must be added one after another. Neither output runs the check
 * for unexplained misses; the caller has to do that.
 */
#include "bench/table.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <stdexcept>

namespace brindle::bench {

// Rounds before placing commas, so a carry is grouped too: 999.96 with one decimal becomes
// "1000.0", then "1,000.0". The sign is set aside first so that it does not count as a digit.
std::string grouped(double v, int decimals) {
    const bool neg = v < 0;
    std::string s = fmt::format("{:.{}f}", std::fabs(v), decimals);
    const size_t dot = s.find('.');
    std::string whole = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot);
    std::string out;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: in "12345" at i = 2, with
        // three left. Testing i keeps "123" from starting with one.
        if (i && (whole.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(whole[i]);
    }
    return (neg ? "-" : "") + out + frac;
}

namespace {

// Whole numbers print whole; others with a precision that suits their size.
std::string number(double v) {
    // The size is judged before rounding: 12.34 gives "12.3" and 1.234 gives "1.23", but 99.96
    // gives "100.0".
    if (v == std::floor(v) && std::fabs(v) < 1e15) return grouped(v);
    if (std::fabs(v) >= 100) return grouped(v, 0);
    if (std::fabs(v) >= 10) return grouped(v, 1);
    return grouped(v, 2);
}

// Whole numbers go into JSON as integers.
nlohmann::ordered_json json_number(double v) {
    // Below 9e15, just under 2^53, a double holds every integer exactly and the cast cannot
    // overflow. Infinity equals its own floor, so the size test is what keeps it out.
    if (v == std::floor(v) && std::fabs(v) < 9e15) return static_cast<int64_t>(v);
    return v;
}

std::string quantity(const Quantity& q) { return q.unit.empty() ? number(q.value) : number(q.value) + " " + q.unit; }

std::string target_text(const Target& t) {
    const char* op = t.op == Target::Op::AtMost ? "<=" : ">=";
    if (t.on_ratio) return fmt::format("ratio {} {}", op, number(t.limit));
    return fmt::format("{} {}", op, quantity({t.limit, t.unit}));
}

}  // namespace

// Empty both without a comparison and when the other side is zero. 50 against 200 gives 0.25.
std::optional<double> Row::ratio() const {
    if (!other || other->value == 0) return std::nullopt;
    return measured.value / other->value;
}

// A row without a target counts as met, and a limit reached exactly passes. A ratio target with no
// ratio to judge is a miss, which also guards the dereference below.
bool Row::met() const {
    if (!target) return true;
    const std::optional<double> r = ratio();
    if (target->on_ratio && !r) return false;
    const double v = target->on_ratio ? *r : measured.value;
    return target->op == Target::Op::AtMost ? v <= target->limit : v >= target->limit;
}

void Table::add(Row row) { rows_.push_back(std::move(row)); }

// Stops at the first offending row. Only the note counts as an explanation; a filled detail does
// not.
void Table::check() const {
    for (const auto& r : rows_)
        if (r.has_target() && !r.met() && r.note.empty())
            throw std::logic_error("benchmark row \"" + r.figure + "\" misses its target without saying why");
}

std::string Table::render() const {
    struct Cells {
        std::string group, figure, measured, target, other, ratio, result, note;
    };
    std::vector<Cells> cells;
    for (const auto& r : rows_) {
        Cells c;
        c.group = r.group;
        c.figure = r.figure;
        c.measured = quantity(r.measured);
        c.target = r.target ? target_text(*r.target) : "-";
        c.other = r.other ? quantity(*r.other) + " (" + r.other_label + ")" : "-";
        const auto ratio = r.ratio();
        c.ratio = ratio ? fmt::format("{:.2f}x", *ratio) : "-";
        // The target is tested first because met() is also true without one.
        c.result = !r.target ? "info" : r.met() ? "met" : "MISSED";
        // What a figure means comes first, then why a target is missed.
        c.note = r.detail;
        if (!r.note.empty()) c.note += (c.note.empty() ? "" : "; ") + r.note;
        if (c.note.empty()) c.note = "-";
        cells.push_back(std::move(c));
    }
    const Cells head{"", "figure", "measured", "target", "compared with", "ratio", "result", "note"};
    size_t w[7] = {};
    auto widen = [&](const Cells& c) {
        // This order must match the w[] indices used in line().
        const std::string* f[7] = {&c.figure, &c.measured, &c.target, &c.other, &c.ratio, &c.result, &c.note};
        for (int i = 0; i < 7; ++i) w[i] = std::max(w[i], f[i]->size());
    };
    widen(head);
    for (const auto& c : cells) widen(c);
    // The note is the last column: it runs on without padding.
    auto line = [&](const Cells& c) {
        return fmt::format("  {:<{}}  {:>{}}  {:<{}}  {:<{}}  {:>{}}  {:<{}}  {}\n", c.figure, w[0], c.measured, w[1],
                           c.target, w[2], c.other, w[3], c.ratio, w[4], c.result, w[5], c.note);
    };
    std::string out = line(head);
    // The 12 covers six two-space gaps between seven columns. The note's share is capped at 40 so
    // a long one does not stretch the rule.
    out += "  " + std::string(w[0] + w[1] + w[2] + w[3] + w[4] + w[5] + 12 + std::min<size_t>(w[6], 40), '-') + "\n";
    std::string group;
    for (const auto& c : cells) {
        if (c.group != group) {
            group = c.group;
            out += group + "\n";
        }
        out += line(c);
    }
    return out;
}

nlohmann::ordered_json Table::to_json() const {
    // Starting from an explicit array makes an empty table come out as [] instead of null.
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& r : rows_) {
        nlohmann::ordered_json j{{"group", r.group},
                                 {"figure", r.figure},
                                 {"value", json_number(r.measured.value)},
                                 {"unit", r.measured.unit}};
        if (!r.detail.empty()) j["detail"] = r.detail;
        if (r.other) {
            j["compared_with"] = {
                {"label", r.other_label}, {"value", json_number(r.other->value)}, {"unit", r.other->unit}};
            // Stored unrounded, and left out when the other side is zero.
            if (auto ratio = r.ratio()) j["ratio"] = *ratio;
        }
        if (r.target) {
            j["target"] = {{"op", r.target->op == Target::Op::AtMost ? "<=" : ">="},
                           {"limit", json_number(r.target->limit)},
                           {"of", r.target->on_ratio ? "ratio" : "value"}};
            if (!r.target->unit.empty()) j["target"]["unit"] = r.target->unit;
            j["result"] = r.met() ? "met" : "missed";
        } else {
            j["result"] = "info";
        }
        if (!r.note.empty()) j["note"] = r.note;
        rows.push_back(std::move(j));
    }
    return rows;
}

}  // namespace brindle::bench
