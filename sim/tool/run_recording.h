#pragma once
// --coverage and --profile: records what the image runs on the board and, at the end of the run,
// writes the lcov tracefile and the profile (collapsed stacks or callgrind) and shows the functions
// that took the most cycles.
#include <memory>
#include <optional>
#include <string>

#include "sim/board.h"
#include "sim/elf/line_table.h"
#include "sim/io/output_file.h"
#include "sim/trace/execution_recorder.h"

namespace brindle::sim::tool {

enum class ProfileFormat { Collapsed, Callgrind };

struct RecordingSettings {
    std::optional<std::string> coverage_path;
    std::optional<std::string> profile_path;
    ProfileFormat profile_format = ProfileFormat::Collapsed;
    // A debugger makes the board stop at any instruction: follow it instruction by instruction.
    bool by_instruction = false;
    // The run's outputs, which put the files into place together.
    OutputBatch* batch = nullptr;
};

class RunRecording {
public:
    // Creates the outputs as temporaries (InputError when one cannot be). An image without a line
    // table cannot give coverage (InputError); without symbols, a profile names functions by address.
    RunRecording(Board& board, RecordingSettings settings);

    // Starts recording, once the board is set up as it will run (a debugger attached included: the
    // recorder's hooks must come after the board's own).
    void start();
    void exception(unsigned exception, bool enter) {
        if (recorder_) recorder_->exception(exception, enter);
    }

    // Writes the outputs, ready for the batch, and returns a few lines about them for when they are in
    // place.
    std::string finish();

private:
    Board& board_;
    RecordingSettings settings_;
    LineTable lines_;
    std::optional<OutputFile> coverage_file_, profile_file_;
    std::optional<ExecutionRecorder> recorder_;
};

}  // namespace brindle::sim::tool
