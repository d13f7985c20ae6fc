/*
 * Records what the image runs and turns it into an lcov tracefile, a profile, or both. The
 * constructor loads the line table and refuses an image that cannot give the coverage asked for,
 * and after that opens the outputs. start() attaches the recorder to the board, and finish()
 * settles it, writes and commits each output that was asked for, and returns the text to show. The
 * recorder is handed a pointer to the line table held here, so both live in the same object.
 */
#include "sim/tool/run_recording.h"

#include <fmt/format.h>

#include "sim/signal/input_error.h"
#include "sim/trace/lcov_tracefile.h"
#include "sim/trace/profile_formats.h"

namespace brindle::sim::tool {
namespace {

constexpr size_t kTopFunctions = 10;

// The table is loaded for a profile too, but an empty one is an error only when coverage was asked
// for.
LineTable lines_of(const Board& board, const RecordingSettings& s) {
    LineTable lines = LineTable::load(board.image());
    // Must be tested before the plain empty table below, which would also match and blame missing
    // debugging information.
    if (s.coverage_path && lines.empty() && board.image().file().empty())
        throw InputError(
            fmt::format("--coverage: {} holds flash contents only, with no line table to map a run "
                        "to its source: give the ELF image it was made from",
                        board.image().path()));
    if (s.coverage_path && lines.empty())
        throw InputError(
            fmt::format("--coverage: {} has no line table (built without debugging information, or "
                        "stripped), so no run of it can be mapped to its source",
                        board.image().path()));
    return lines;
}

std::optional<OutputFile> output(const std::optional<std::string>& path, const char* option, OutputBatch* batch) {
    if (!path) return std::nullopt;
    return std::optional<OutputFile>(std::in_place, *path, option, Placement::Replace, batch);
}

// Every line of the text must end in a line feed: "a\nb\n" gives two prefixed lines, but in "a\nb"
// the "b" is not copied.
std::string prefixed(const std::string& text, const std::string& prefix) {
    std::string out;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out += prefix + text.substr(at, nl - at + 1);
    return out;
}

// An empty whole gives 0.0 instead of dividing by zero; 3 of 8 gives 37.5.
double percent(size_t part, size_t whole) {
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

}  // namespace

// Members are set in the order the class declares them, so settings_ has taken over the argument
// before the others read it, and a refused image throws before an output is created.
RunRecording::RunRecording(Board& board, RecordingSettings settings)
    : board_(board),
      settings_(std::move(settings)),
      lines_(lines_of(board, settings_)),
      coverage_file_(output(settings_.coverage_path, "--coverage", settings_.batch)),
      profile_file_(output(settings_.profile_path, "--profile", settings_.batch)) {}

// An empty line table is passed as null. Calling this again would destroy the earlier recorder and
// build a new one.
void RunRecording::start() {
    recorder_.emplace(
        board_, settings_.by_instruction ? ExecutionRecorder::Grain::Instruction : ExecutionRecorder::Grain::Block,
        lines_.empty() ? nullptr : &lines_);
}

std::string RunRecording::finish() {
    // The recorder is dereferenced from here on, so a run that never started gets one that has
    // seen nothing.
    if (!recorder_) start();  // nothing ran
    recorder_->settle();
    std::string notes;
    if (coverage_file_) {
        CoverageSummary s;
        // The summary is filled in by this call, so the note has to be built after it.
        coverage_file_->write(lcov_tracefile(board_.image(), lines_, recorder_->coverage(), "brindle", &s));
        coverage_file_->commit();
        notes += fmt::format(
            "brindle-sim: coverage written to {}: lines {:.1f}% ({} of {}), functions {:.1f}% "
            "({} of {}), branches {:.1f}% ({} of {})\n",
            coverage_file_->path(), percent(s.lines_hit, s.lines), s.lines_hit, s.lines,
            percent(s.functions_hit, s.functions), s.functions_hit, s.functions, percent(s.branches_hit, s.branches),
            s.branches_hit, s.branches);
    }
    if (profile_file_) {
        const Profile p = recorder_->profile();
        const bool callgrind = settings_.profile_format == ProfileFormat::Callgrind;
        profile_file_->write(callgrind ? callgrind_profile(p, lines_, "brindle-sim " + board_.image().path())
                                       : collapsed_stacks(p));
        profile_file_->commit();
        std::string s = fmt::format("brindle-sim: profile ({}) written to {}: {} cycles\n",
                                    callgrind ? "callgrind" : "collapsed stacks", profile_file_->path(), p.total);
        if (!p.named) s += "brindle-sim: the image has no symbol table: functions are named by their entry addresses\n";
        s += prefixed(top_functions(p, kTopFunctions), "brindle-sim:   ");
        notes += s;
    }
    return notes;
}

}  // namespace brindle::sim::tool
