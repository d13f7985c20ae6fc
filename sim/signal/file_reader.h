#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace brindle::sim {

// An input file's bytes, read once and whole (pipes, FIFOs and process substitution work; an
// endless input stops at the documented limit). Throws InputError "cannot open 'path': reason" or
// "cannot read 'path': reason".
std::shared_ptr<const std::string> read_input(const std::string& path);

// Byte-at-a-time reading of an input read once, for the text parsers; several readers may share
// the bytes (a checking pass, then the pass that streams the edges).
class FileReader {
public:
    FileReader(std::string path, std::shared_ptr<const std::string> bytes);

    // The next byte (0..255), or -1 at the end of the file.
    int get() {
        if (pos_ == bytes_->size()) return -1;
        return static_cast<unsigned char>((*bytes_)[pos_++]);
    }

    // Reads one line without its terminator (LF, and a CR before it) into `line`. Returns false at the end
    // of the file when nothing was read. Lines longer than max_chars throw InputError "path:line: ...";
    // `line_no` is the number of the line read, counted from 1.
    bool read_line(std::string& line, std::size_t max_chars);
    long long line_no() const { return line_no_; }

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::shared_ptr<const std::string> bytes_;
    std::size_t pos_ = 0;
    long long line_no_ = 0;
};

}  // namespace brindle::sim
