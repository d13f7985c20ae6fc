#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace brindle::sim {

// Buffered byte-at-a-time reading of an input file, for the text parsers. Owns the file handle.
// Opening or reading failures throw InputError naming the path and the system's reason.
class FileReader {
 public:
  explicit FileReader(std::string path);

  // The next byte (0..255), or -1 at the end of the file.
  int get() {
    if (pos_ == len_ && !refill()) return -1;
    return static_cast<unsigned char>(buf_[pos_++]);
  }

  // Reads one line without its terminator (LF, and a CR before it) into `line`. Returns false at the end
  // of the file when nothing was read. Lines longer than max_chars throw InputError "path:line: ...";
  // `line_no` is the number of the line read, counted from 1.
  bool read_line(std::string& line, std::size_t max_chars);
  long long line_no() const { return line_no_; }

  const std::string& path() const { return path_; }

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  bool refill();

  std::string path_;
  std::unique_ptr<std::FILE, Closer> file_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  long long line_no_ = 0;
};

}  // namespace brindle::sim
