#include "sim/tool/summary_json.h"

#include <nlohmann/json.hpp>

#include "sim/tool/fault_words.h"
#include "sim/tool/io_report.h"
#include "sim/tool/summary.h"

namespace brindle::sim::tool {

std::string summary_json(Board& board, const RunResult& result, const SerialSink& serial, const RunFacts& facts) {
    using nlohmann::json;
    const RunTotals t = totals(board, result);
    const double board_s = static_cast<double>(t.board_ps) / 1e12;
    const double wall_s = result.wall.count();
    json j;
    j["format"] = 1;
    j["version"] = BRINDLE_VERSION;
    j["image"] = facts.image;
    j["signal"] = facts.input;
    j["edges"] = t.edges;
    j["captures"] = t.captures;
    j["reports"] = result.reports;
    j["serial_bytes"] = serial.bytes();
    const std::string note = serial.delivery_note();
    j["serial_note"] = note.empty() ? json(nullptr) : json(note);
    j["board_time_ps"] = t.board_ps;
    j["resets"] = t.resets;
    j["board_time_s"] = board_s;
    j["wall_time_s"] = wall_s;
    j["speed"] = wall_s > 0 ? json(board_s / wall_s) : json(nullptr);
    j["warp_share"] = t.warp_share();
    j["end_reason"] = end_reason_id(result.reason);
    j["end_text"] = end_text(result);
    j["exit_status"] = facts.exit_status;
    j["until_reports"] = result.until_reports ? json(*result.until_reports) : json(nullptr);
    json expect = json::array();
    const auto& texts = result.watch.expected();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const bool met = i < result.watch.expected_met();
        expect.push_back({{"text", texts[i]},
                          {"met", met},
                          {"serial_byte", met ? json(result.watch.met_at_byte()[i]) : json(nullptr)}});
    }
    j["expect"] = expect;
    const auto& failed = result.watch.failed_on();
    j["fail_text"] = failed ? json(*failed) : json(nullptr);
    j["unmet"] = unmet_goals(result);
    const Parked where = board.parked();
    json core;
    core["pc"] = board.pc();
    core["where"] = board.image().describe(board.pc());
    core["parked"] = where == Parked::No ? json(nullptr) : json(to_string(where));
    core["fault"] = stopped_badly(where) ? json(why_parked(where)) : json(nullptr);
    // The fault the core is in, in the summary's words: exception, status bits, stacked PC.
    core["fault_detail"] = stopped_badly(where) ? json(describe_fault(board)) : json(nullptr);
    j["core"] = core;
    if (facts.pins) add_io_json(j, board, *facts.pins);
    // Serial text in the expectations may be any bytes: never let one make the file unwritable.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace brindle::sim::tool
