// Coverage of every board a process makes, for the coverage of a whole test suite: when
// BRINDLE_COVERAGE_DIR names a directory, each board records what it runs and adds it, when it ends,
// to the process's counts for its image; at exit the process writes one lcov tracefile per image
// there (<program>-<pid>-<n>.info), ready for `lcov -a`. Images without a line table are left out.
#include <cstdio>
#include <cstdlib>
#include <errno.h>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "sim/board.h"
#include "sim/board_attachment.h"
#include "sim/elf/elf_image.h"
#include "sim/elf/line_table.h"
#include "sim/io/output_file.h"
#include "sim/trace/execution_recorder.h"
#include "sim/trace/lcov_tracefile.h"

namespace brindle::sim {
namespace {

struct ImageRecord {
    ElfImage image;
    std::shared_ptr<const LineTable> lines;
    CoverageCounts counts;
};

class SuiteCoverage {
public:
    explicit SuiteCoverage(std::string dir) : dir_(std::move(dir)) {}

    std::shared_ptr<const LineTable> lines_for(const ElfImage& image) {
        std::lock_guard lock(mutex_);
        auto it = images_.find(image.path());
        if (it == images_.end()) {
            std::shared_ptr<const LineTable> lines;
            try {
                lines = std::make_shared<const LineTable>(LineTable::load(image));
            } catch (const std::exception&) {
                lines = std::make_shared<const LineTable>();
            }
            it = images_.emplace(image.path(), ImageRecord{image, lines, {}}).first;
        }
        return it->second.lines->empty() ? nullptr : it->second.lines;
    }

    void add(const std::string& path, const CoverageCounts& counts) {
        std::lock_guard lock(mutex_);
        images_.at(path).counts.merge(counts);
    }

    void write_all() {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (auto& [path, rec] : images_) {
            if (rec.lines->empty() || rec.counts.instructions.empty()) continue;
            const std::string out =
                fmt::format("{}/{}-{}-{}.info", dir_, program_invocation_short_name, ::getpid(), n++);
            try {
                OutputFile file(out, "BRINDLE_COVERAGE_DIR");
                file.write(lcov_tracefile(rec.image, *rec.lines, rec.counts, "brindle"));
                file.commit();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "coverage: %s\n", e.what());
            }
        }
    }

private:
    std::string dir_;
    std::mutex mutex_;
    std::map<std::string, ImageRecord> images_;
};

SuiteCoverage* suite() {
    // Made once and never destroyed, so a board ending late in the exit sequence finds it still there.
    static SuiteCoverage* s = []() -> SuiteCoverage* {
        const char* dir = std::getenv("BRINDLE_COVERAGE_DIR");
        if (!dir || !*dir) return nullptr;
        auto* made = new SuiteCoverage(dir);
        std::atexit([] { suite()->write_all(); });
        return made;
    }();
    return s;
}

class BoardCoverage : public BoardAttachment {
public:
    BoardCoverage(Board& board, std::shared_ptr<const LineTable> lines)
        : board_(board),
          lines_(std::move(lines)),
          recorder_(board, ExecutionRecorder::Grain::Block, lines_.get(), false) {}
    ~BoardCoverage() override {
        try {
            recorder_.settle();
            suite()->add(board_.image().path(), recorder_.coverage());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "coverage: %s\n", e.what());
        }
    }

private:
    Board& board_;
    std::shared_ptr<const LineTable> lines_;
    ExecutionRecorder recorder_;
};

}  // namespace

std::unique_ptr<BoardAttachment> attach_to_board(Board& board) {
    SuiteCoverage* s = suite();
    if (!s) return nullptr;
    auto lines = s->lines_for(board.image());
    if (!lines) return nullptr;
    return std::make_unique<BoardCoverage>(board, std::move(lines));
}

}  // namespace brindle::sim
