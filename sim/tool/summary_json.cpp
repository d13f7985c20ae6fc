/*
 * Turns the state a run leaves behind into one JSON text. Figures come from the board and the run
 * result, while most sentences come from helpers shared with the plain summary, so the two forms
 * agree in wording. The object is filled in order: totals, stop conditions, unmodelled accesses,
 * then the core's resting state with its fault. A value that does not apply is written as null
 * instead of being dropped, so a script can look up a top-level key without testing for it first;
 * what add_io_json contributes is there only when pins were watched.
 */
#include "sim/tool/summary_json.h"

#include <nlohmann/json.hpp>

#include "sim/cpu/fault_status.h"
#include "sim/tool/fault_words.h"
#include "sim/tool/io_report.h"
#include "sim/tool/summary.h"

namespace brindle::sim::tool {

// The exit status is copied from facts, not worked out here, so the caller must settle it first.
std::string summary_json(Board& board, const RunResult& result, const SerialSink& serial, const RunFacts& facts) {
    using nlohmann::json;
    const RunTotals t = totals(board, result);
    // Picoseconds to seconds: 2'500'000'000'000 becomes 2.5. The integer is written as well,
    // because a double stops holding every picosecond exactly past 2^53, about 9007 seconds.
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
    // Board seconds per wall second: 10 in 4 gives 2.5. A wall time of zero would divide by zero,
    // so it gives null.
    j["speed"] = wall_s > 0 ? json(board_s / wall_s) : json(nullptr);
    j["warp_share"] = t.warp_share();
    j["end_reason"] = end_reason_id(result.reason);
    j["end_text"] = end_text(result);
    j["exit_status"] = facts.exit_status;
    j["until_reports"] = result.until_reports ? json(*result.until_reports) : json(nullptr);
    json expect = json::array();
    const auto& texts = result.watch.expected();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Texts are met in list order, so a count is enough to tell which: with 2 of 3 met,
        // indexes 0 and 1 are met. met_at_byte() is indexed only for those.
        const bool met = i < result.watch.expected_met();
        expect.push_back({{"text", texts[i]},
                          {"met", met},
                          {"serial_byte", met ? json(result.watch.met_at_byte()[i]) : json(nullptr)}});
    }
    j["expect"] = expect;
    const auto& failed = result.watch.failed_on();
    j["fail_text"] = failed ? json(*failed) : json(nullptr);
    j["unmet"] = unmet_goals(result);
    j["unmodelled_policy"] = to_string(board.unmodelled().policy());
    json gaps = json::array();
    for (const UnmodelledAccess& a : board.unmodelled().accesses()) {
        const bool call = a.access == GapAccess::Call;
        // A call moves no data, and a read where there is no block has no value to show; a write
        // there still does.
        const bool valued = !call && !(a.kind == GapKind::NoBlock && a.access == GapAccess::Read);
        auto text_or_null = [](const std::string& t) { return t.empty() ? json(nullptr) : json(t); };
        // Width is given in bits: 4 bytes become 32.
        gaps.push_back({{"kind", to_string(a.kind)},
                        {"access", to_string(a.access)},
                        {"address", a.addr},
                        {"width", call ? json(nullptr) : json(8 * a.width)},
                        {"value", valued ? json(a.value) : json(nullptr)},
                        {"pc", a.pc},
                        {"where", board.image().describe(a.pc)},
                        {"rom_service", text_or_null(a.rom_service)},
                        {"block", text_or_null(a.block)},
                        {"register", text_or_null(a.reg)},
                        {"place", a.place},
                        {"count", a.count()},
                        {"reads", a.reads},
                        {"writes", a.writes},
                        {"board_time_ps", board.ps_from_cycles(a.cycle)},
                        {"text", describe(a, board.image())}});
    }
    j["unmodelled"] = gaps;
    const Parked where = board.parked();
    json core;
    core["pc"] = board.pc();
    core["where"] = board.image().describe(board.pc());
    core["parked"] = where == Parked::No ? json(nullptr) : json(resting_place(board));
    // A core can be parked without a fault, so "parked" may hold text while this is null.
    core["fault"] = stopped_badly(where) ? json(why_parked(where)) : json(nullptr);
    // The fault the core is in, in the summary's words: exception, status bits, stacked PC.
    core["fault_detail"] = stopped_badly(where) ? json(describe_fault(board)) : json(nullptr);
    // The same as values.
    json status = nullptr;
    // The record may be missing even after a bad stop; status then stays null although
    // fault_detail has words.
    if (const auto* rec = stopped_badly(where) ? current_fault(board) : nullptr) {
        // Names follow the table's order: masks 1, 2 and 4 against value 5 give the first and
        // third.
        auto bit_names = [](std::span<const FaultBit> table, uint32_t value) {
            json names = json::array();
            for (const FaultBit& b : table)
                if (value & b.mask) names.push_back(b.name);
            return names;
        };
        const FaultStatus& st = rec->status;
        // A fault address register means something only while its valid bit in CFSR is set;
        // otherwise null keeps a stale address out of the output.
        auto address = [&](bool valid, uint32_t addr) {
            if (!valid) return json(nullptr);
            const std::string words = fault_address_words(board, addr);
            return json{{"address", addr}, {"words", words.empty() ? json(nullptr) : json(words)}};
        };
        status = {{"exception", exception_name(rec->exception)},
                  {"raised_in", exception_name(rec->raised_in)},
                  {"lockup", rec->lockup},
                  {"cfsr", st.cfsr},
                  {"cfsr_bits", bit_names(cfsr_bits(), st.cfsr)},
                  {"hfsr", st.hfsr},
                  {"hfsr_bits", bit_names(hfsr_bits(), st.hfsr)},
                  {"mmfar", address(st.cfsr & cfsr::kMmarvalid, st.mmfar)},
                  {"bfar", address(st.cfsr & cfsr::kBfarvalid, st.bfar)},
                  {"stacked_pc", rec->stacked_pc_known ? json(rec->stacked_pc) : json(nullptr)},
                  {"stacked_where", rec->stacked_pc_known ? json(code_words(board, rec->stacked_pc)) : json(nullptr)}};
    }
    core["fault_status"] = status;
    j["core"] = core;
    if (facts.pins) add_io_json(j, board, *facts.pins);
    // Serial text in the expectations may be any bytes: never let one make the file unwritable.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace brindle::sim::tool
