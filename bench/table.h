#pragma once
// The benchmark's one table: each row a measured figure, its target, and for comparisons the other side
// and the ratio, with a note wherever a target is missed. Printed for people, written as JSON for tools.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindle::bench {

struct Quantity {
    double value = 0;
    std::string unit;  // "B", "insns", "kHz", ...
};

struct Target {
    enum class Op { AtMost, AtLeast };
    Op op = Op::AtMost;
    double limit = 0;
    std::string unit;
    // What the target is compared with: the measured value, or the ratio of a comparison.
    bool on_ratio = false;
};

struct Row {
    std::string group;
    std::string figure;
    Quantity measured;
    std::optional<Quantity> other;  // the comparison side
    std::string other_label;        // what the other side is
    std::optional<Target> target;
    std::string note;    // why a target is missed, or what a figure means
    std::string detail;  // what the figure means or where it was seen ("77 % used")

    std::optional<double> ratio() const;
    bool has_target() const { return target.has_value(); }
    bool met() const;
};

class Table {
public:
    void add(Row row);
    const std::vector<Row>& rows() const { return rows_; }
    // Every missed target must say why; throws std::logic_error naming the row otherwise.
    void check() const;
    std::string render() const;
    nlohmann::ordered_json to_json() const;

private:
    std::vector<Row> rows_;
};

// 12345 -> "12,345"; values below 100 keep up to `decimals` decimals.
std::string grouped(double v, int decimals = 0);

}  // namespace brindle::bench
