#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/io/output_file.h"

namespace brindle::sim {

// Writes the board's lines (the edge input, UART TX, ...) as a Value Change Dump for waveform viewers and
// logic-analyser software.
//
// Output goes through an OutputFile: finish() completes the dump and puts it into place in one step, so a
// reader never sees half a file; a writer destroyed without finish() (a run that failed) leaves nothing
// behind and any earlier file at `path` untouched. A device or pipe (/dev/stdout) is written as a stream.
//
// Usage: add every wire, then report changes in time order, then finish(). Times are picoseconds and must
// be whole multiples of the timescale; the board's 62.5 ns tick is exact at the usual 100 ps.
class VcdWriter {
public:
    // timescale_ps is one of 1, 10, 100 times ps, ns, us, ms or s (the units the format allows that are
    // whole picoseconds); anything else throws std::invalid_argument. A path that cannot be created throws
    // InputError naming it and the system's reason (and `option`, "--trace", when given). With a batch,
    // finish() leaves putting the file into place to the batch's publish().
    VcdWriter(std::string path, int64_t timescale_ps, std::string option = {}, OutputBatch* batch = nullptr);
    ~VcdWriter();
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // Declares a 1-bit wire in `scope` (dotted for nesting, "board.uart0"; may be empty) with its level at
    // time 0, and returns its id for change(). Names must be non-blank without whitespace
    // (std::invalid_argument); wires must all be added before the first change (std::logic_error).
    int add_wire(const std::string& scope, const std::string& name, bool initial);

    // Wire `id` goes to `level` at t_ps. Times never decrease across calls; a change to the level the
    // wire already has writes nothing. Misuse (time going back, not on the timescale, unknown id, after
    // finish) throws std::logic_error; a failed write throws OutputError (a std::runtime_error).
    void change(int64_t t_ps, int id, bool level);

    // Ends the dump at end_ps (not before the last change), and moves the file into place. Comments,
    // one line each without "$end" (std::invalid_argument), follow the end: readers that stop at a
    // comment among the changes (sigrok's) still read every change and the dump's length.
    void finish(int64_t end_ps, const std::vector<std::string>& comments = {});

    int64_t timescale_ps() const { return timescale_ps_; }
    const std::string& path() const { return path_; }

private:
    struct Wire {
        std::string scope;
        std::string name;
        std::string code;
        bool level;
    };
    void write_header();
    void put(const std::string& text);
    void check_time(int64_t t_ps, const char* what) const;
    void write_time(int64_t t_ps);

    std::string path_;
    int64_t timescale_ps_;
    std::unique_ptr<OutputFile> file_;
    std::vector<Wire> wires_;
    bool header_written_ = false;
    bool finished_ = false;
    int64_t last_time_ = 0;
    int64_t written_time_ = -1;
    std::string line_;
};

}  // namespace brindle::sim
