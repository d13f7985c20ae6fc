#pragma once
// One output file the user named (--serial FILE, --trace FILE and every later one), written so
// that nothing the user had is clobbered and nothing is left behind:
//
// - a path that is, or leads through symbolic links to, a regular file, or that names a new file,
//   gets its content in one step at the final target: the bytes go to a nameless temporary in the
//   target's directory (O_TMPFILE, or a named one made with O_EXCL where the file system cannot),
//   which commit() links and renames over the target. The user's links stay links; the earlier
//   file stays whole until then; a temporary never outlives the process, whatever stops it.
// - a path that leads to a character device, a FIFO or a pipe (/dev/null, /dev/stdout, a named
//   pipe) is written directly, as a stream.
// - one of the process's own descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written
//   through that descriptor, as a stream, whatever it leads to: a file the shell opened for the
//   run is shared with the other output sent there, and replacing it would lose that output.
// - a directory, a socket, or a path whose last directory does not exist is refused when opened.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/errors.h"

namespace brindle::sim {

class OutputFile {
public:
    // Opens the output; `option`, when given, names it in every message ("--trace"). Throws InputError (a path
    // that cannot be an output: the user's to fix) naming the option, the path and the reason, or
    // Interrupted when a stop signal arrives while a FIFO waits for its reader.
    OutputFile(std::string path, std::string option);
    // Without commit(): the temporary goes, and a file at the target is left as it was.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Buffered; a failed write throws OutputError (a full disk, an I/O error, a reader gone).
    void write(std::string_view bytes);
    // Hands what is buffered to the system now (a stream's reader sees it at once).
    void flush();
    // Writes out the rest and makes the result visible at the target (a stream is just flushed).
    // Throws OutputError, leaving the target as it was. Nothing may be written afterwards.
    void commit();

    bool is_stream() const { return stream_; }
    const std::string& path() const { return path_; }
    const std::string& option() const { return option_; }
    uint64_t bytes_written() const { return bytes_; }

private:
    std::string lead() const;  // "--trace: ", or nothing without an option name
    [[noreturn]] void fail(const std::string& doing, int err) const;
    void open_stream();
    void open_temporary(const std::string& dir, const std::string& name);
    void publish();

    std::string path_, option_;
    std::string target_;  // the final name after following links (files only)
    bool target_exists_ = false;
    mode_t target_mode_ = 0;
    bool stream_ = false;
    bool nameless_ = false;  // an O_TMPFILE temporary
    int temp_slot_ = -1;     // the named temporary's entry in the stop-signal clean-up list
    std::string temp_name_;
    int fd_ = -1;
    bool committed_ = false;
    std::string buf_;
    uint64_t bytes_ = 0;
};

}  // namespace brindle::sim
