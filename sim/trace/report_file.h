#pragma once
// A text report (coverage tracefile, profile) that appears whole or not at all: it is written to a
// temporary beside its target, created when the run starts (so a path that cannot be written is
// reported before anything runs), and renamed over the target when complete. Destroyed without
// commit() (a failed run), it leaves no temporary behind and an earlier file untouched.
#include <string>

namespace brindle::sim {

class ReportFile {
public:
    // Throws InputError when the target cannot be created (a directory, a missing folder, no rights).
    explicit ReportFile(std::string path);
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    const std::string& path() const { return path_; }
    // Writes the text and moves the file into place; a failed write throws std::runtime_error.
    void commit(const std::string& text);

private:
    std::string path_, temp_;
    int fd_ = -1;
};

}  // namespace brindle::sim
