#pragma once
// Something that rides along with every board made in this process and ends with it, before the
// board's own parts: the hook for observers of whole test runs, such as the coverage of a test suite
// (sim/trace/suite_coverage.cpp).
#include <memory>

namespace brindle::sim {

class Board;

class BoardAttachment {
public:
    virtual ~BoardAttachment() = default;
};

// Called by every board once it is ready to run; null when nothing asks to ride along.
std::unique_ptr<BoardAttachment> attach_to_board(Board& board);

}  // namespace brindle::sim
