#include "sim/signal/file_reader.h"

#include <cerrno>
#include <cstring>

#include "sim/signal/input_error.h"

namespace brindle::sim {

FileReader::FileReader(std::string path) : path_(std::move(path)), buf_(64 * 1024) {
  errno = 0;
  file_.reset(std::fopen(path_.c_str(), "rb"));
  if (!file_) {
    throw InputError("cannot open '" + path_ + "': " + std::strerror(errno));
  }
}

bool FileReader::refill() {
  if (!file_) return false;
  errno = 0;
  len_ = std::fread(buf_.data(), 1, buf_.size(), file_.get());
  pos_ = 0;
  if (len_ == 0) {
    if (std::ferror(file_.get())) {
      // A directory opens fine on Linux and fails here with EISDIR.
      throw InputError("cannot read '" + path_ + "': " + std::strerror(errno != 0 ? errno : EIO));
    }
    file_.reset();
    return false;
  }
  return true;
}

bool FileReader::read_line(std::string& line, std::size_t max_chars) {
  line.clear();
  int c = get();
  if (c == -1) return false;
  ++line_no_;
  for (; c != -1 && c != '\n'; c = get()) {
    if (line.size() == max_chars) {
      throw InputError(path_ + ":" + std::to_string(line_no_) + ": line longer than " + std::to_string(max_chars) +
                       " characters");
    }
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace brindle::sim
