#pragma once
// How fast the board runs the firmware against a 1 kHz input, in board time and in instructions.
#include <cstdint>
#include <string>

namespace brindle::bench {

struct SimSpeed {
    double board_seconds = 0;   // board time run
    double wall_seconds = 0;    // host time it took
    uint64_t instructions = 0;  // instructions the CPU ran (skipped idle time not counted)
    uint64_t reports = 0;       // reports that came out (the output is checked to keep flowing)
    uint64_t chars = 0;         // characters the UART sent
    uint64_t edges = 0;         // rising edges on PF0
    uint64_t translations = 0;  // blocks the emulator translated during the run
    double translations_per_board_second() const { return board_seconds > 0 ? translations / board_seconds : 0; }
    double ratio() const { return wall_seconds > 0 ? board_seconds / wall_seconds : 0; }
    double mips() const { return wall_seconds > 0 ? instructions / wall_seconds / 1e6 : 0; }
};

// Runs the firmware with a 1 kHz square wave on PF0, in normal mode, with idle warp on or off, for at
// least min_wall seconds of host time and at least min_board seconds of board time.
SimSpeed measure_sim_speed(const std::string& elf, bool warp, double min_wall, double min_board);

}  // namespace brindle::bench

namespace brindle::bench {

// The firmware waiting for its first edge with idle warp off (the report loop polling its flag, no
// input), beside the emulator alone running a loop of the same shape (a byte load, a compare and
// a branch back) with no hooks at all: what the board's bookkeeping costs on the tightest loop.
struct IdleLoopSpeed {
    double board_mips = 0;  // million instructions a second, the board
    double raw_mips = 0;    // the emulator alone
    double ratio() const { return raw_mips > 0 ? board_mips / raw_mips : 0; }
};
IdleLoopSpeed measure_idle_loop(const std::string& elf, double min_wall);

// What a store into RAM costs in the emulator alone (its write path, apart from anything the
// board adds), beside a load, and how many stores the firmware makes a board second at 1 kHz.
struct EmulatorStores {
    double load_pass_ns = 0;   // a pass of the loop with a byte load
    double store_pass_ns = 0;  // the same loop with a byte store
    double stores_per_board_second = 0;
    double store_ns() const { return store_pass_ns - load_pass_ns; }
};
EmulatorStores measure_emulator_stores(const std::string& elf, double min_wall);

// The floor under the board's speed at 1 kHz: the firmware's stream of blocks, register accesses
// and runs, counted on the board, priced at what the emulator alone charges for each (a block
// with an empty block hook, a load that an empty MMIO callback answers, a start that runs one
// block): no board built on this emulator can run the stream faster.
struct EmulatorFloor {
    double blocks_per_board_second = 0;              // block hook calls (with the ROM's waits run turn by turn)
    double accesses_per_board_second = 0;            // instructions' peripheral register accesses
    double runs_per_board_second = 0;                // emulator starts, as many as exception entries
    double bytes_per_block = 0;                      // the blocks' mean size
    double block_ns = 0, access_ns = 0, run_ns = 0;  // the emulator alone
    double host_seconds_per_board_second() const {
        return (blocks_per_board_second * block_ns + accesses_per_board_second * access_ns +
                runs_per_board_second * run_ns) /
               1e9;
    }
    double ratio() const {
        const double h = host_seconds_per_board_second();
        return h > 0 ? 1 / h : 0;
    }
};
EmulatorFloor measure_emulator_floor(const std::string& elf, double min_wall);

}  // namespace brindle::bench
