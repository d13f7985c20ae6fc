#pragma once
// Every exception entry and return a board makes, in order, with the board time the board gives it.
#include <cstdint>
#include <vector>

#include "sim/board.h"

namespace brindle::test::timing {

struct Transition {
    uint64_t t;
    unsigned exc;
    bool enter;  // else a return
};

// Records into `into` from now on, for as long as the board lives (or until another observer).
inline void record_transitions(sim::Board& b, std::vector<Transition>& into) {
    b.on_exception([&into](uint64_t t, unsigned exc, bool enter) { into.push_back({t, exc, enter}); });
}

}  // namespace brindle::test::timing
