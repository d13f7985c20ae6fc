/*
 * Loads an input into one shared, immutable string and hands it out line by line. Each reader
 * keeps its own position and line count over the shared bytes.
 */
#include "sim/signal/file_reader.h"

#include "sim/io/input_file.h"
#include "sim/signal/input_error.h"
#include "sim/signal/text_util.h"

namespace brindle::sim {

std::shared_ptr<const std::string> read_input(const std::string& path) {
    try {
        return std::make_shared<const std::string>(read_input_file(path));
    } catch (const InputFileError& e) {
        throw InputError(std::string(e.opening ? "cannot open " : "cannot read ") + quoted(path, 200) + ": " +
                         e.what());
    }
}

FileReader::FileReader(std::string path, std::shared_ptr<const std::string> bytes)
    : path_(std::move(path)), bytes_(std::move(bytes)) {}

bool FileReader::read_line(std::string& line, std::size_t max_chars) {
    line.clear();
    int c = get();
    if (c == -1) return false;
    ++line_no_;
    for (; c != -1 && c != '\n'; c = get()) {
        // Tested before the append, so a line of exactly max_chars passes; a CR before the LF
        // counts towards the limit.
        if (line.size() == max_chars) {
            throw InputError(path_ + ":" + std::to_string(line_no_) + ": line longer than " +
                             std::to_string(max_chars) + " characters");
        }
        line.push_back(static_cast<char>(c));
    }
    // Only one CR is dropped, and also on a last line that has no LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace brindle::sim
