#pragma once
// One output file the user named (--serial FILE, --trace FILE and every later one), written so
// that nothing the user had is clobbered and nothing is left behind:
//
// - a path that is, or leads through symbolic links to, a regular file, or that names a new file,
//   gets its content in one step at the final target: the bytes go to a nameless temporary in the
//   target's directory (O_TMPFILE, or a named one made with O_EXCL where the file system cannot),
//   which commit() gives a name beside the target and swaps with the earlier file in one step
//   (or renames to a new name). The user's links stay links; the earlier file stays whole until
//   then; a temporary never outlives the process, whatever stops it. The result keeps the earlier
//   file's permissions, and its owner and group as far as the user may give them; another hard link
//   to the earlier file keeps the earlier content.
// - a path that leads to a character device, a FIFO or a pipe (/dev/null, /dev/stdout, a named
//   pipe) is written directly, as a stream.
// - one of the process's own descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written
//   through that descriptor, as a stream, whatever it leads to: a file the shell opened for the
//   run is shared with the other output sent there, and replacing it would lose that output.
// - a directory, a socket, or a path whose last directory does not exist is refused when opened,
//   and so is an existing file the user may not write (as the shell refuses `echo > file`).
//
// The outputs of one run join an OutputBatch: commit() then only makes each ready, and the batch
// puts them all into place together, or none (an earlier file stays as it was when any fails).
//
// Placement::InPlace is for a live log read while it grows: a regular file is truncated and written
// where it is from the start (its owner, permissions and hard links kept), a symbolic link to one
// is refused, and a stream is written as above.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/errors.h"
#include "sim/io/output_target.h"

namespace brindle::sim {

class OutputBatch;

class OutputFile {
public:
    // Opens the output; `option`, when given, names it in every message ("--trace"). Throws InputError (a path
    // that cannot be an output: the user's to fix) naming the option, the path and the reason, or
    // Interrupted when a stop signal arrives while a FIFO waits for its reader. With a batch, the file is
    // put into place by the batch's publish() with the run's other outputs.
    OutputFile(std::string path, std::string option, Placement placement = Placement::Replace,
               OutputBatch* batch = nullptr);
    // Without commit(): the temporary goes, and a file at the target is left as it was.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Buffered; a failed write throws OutputError (a full disk, an I/O error, a reader gone).
    void write(std::string_view bytes);
    // Hands what is buffered to the system now (a stream's reader sees it at once).
    void flush();
    // Writes out the rest and makes the result visible at the target (a stream, or a file written in
    // place, is just flushed); in a batch, makes it ready for the batch's publish(). Throws OutputError,
    // leaving the target as it was. Nothing may be written afterwards.
    void commit();

    bool is_stream() const { return stream_; }
    const std::string& path() const { return path_; }
    const std::string& option() const { return option_; }
    uint64_t bytes_written() const { return bytes_; }

private:
    friend class OutputBatch;

    std::string lead() const;  // "--trace: ", or nothing without an option name
    [[noreturn]] void fail(const std::string& doing, int err) const;
    void open_stream();
    void open_in_place();
    void open_temporary(const std::string& dir, const std::string& name);
    // Gives the finished temporary a name beside the target and closes it (files to be replaced).
    void stage();
    // Puts the staged file at the target: 0, or why it could not (the target then as it was).
    int swap_in();
    // Undoes swap_in(), for a batch of which a later file failed.
    void swap_back();
    // After the swap: the earlier file, now under the temporary's name, goes.
    void settle();

    std::string path_, option_;
    OutputBatch* batch_ = nullptr;
    OutputTarget where_;
    std::string target_;  // the final name after following links (files to be replaced)
    bool target_exists_ = false;
    bool stream_ = false;    // written as it goes: a stream, or a file written in place
    bool nameless_ = false;  // an O_TMPFILE temporary
    int temp_slot_ = -1;     // the named temporary's entry in the stop-signal clean-up list
    std::string temp_name_;
    int fd_ = -1;
    bool ready_ = false;  // committed into its batch, waiting to be put into place
    enum class Swap { None, Exchanged, Created, Replaced } swap_ = Swap::None;
    bool committed_ = false;
    std::string buf_;
    uint64_t bytes_ = 0;
};

// The outputs of one run, put into place together when it ends: every file, or none. Files join
// when they are made with the batch and leave when they are destroyed.
class OutputBatch {
public:
    OutputBatch() = default;
    ~OutputBatch();
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;

    // Every file must have been committed. Puts each at its target; when one cannot be, those already
    // put into place are put back and OutputError names the one that failed. Stop signals wait meanwhile.
    void publish();

private:
    friend class OutputFile;
    std::vector<OutputFile*> files_;
};

}  // namespace brindle::sim
