#pragma once
// A freshly reset board holding the real firmware image.
#include <gtest/gtest.h>

#include <memory>

#include "sim/board.h"

namespace brindle::test {

class BoardTest : public ::testing::Test {
protected:
    BoardTest() : board(std::make_unique<sim::Board>(BRINDLE_ELF)) {}
    sim::Board& b() { return *board; }
    uint32_t sym(std::string_view name) const { return board->image().address_of(name); }
    std::unique_ptr<sim::Board> board;
};

}  // namespace brindle::test
