#pragma once
// The chip as the host builds of the console and the clock-rate query see it: a register file whose
// reads return words the test chose (and are logged in order), and a ROM whose services are logged,
// with the character output collected into a text. The replacement driverlib/hw.h and driverlib/rom.h
// in this folder route the firmware's register and ROM accesses here, so its own sources compile for
// the host unchanged.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace brindle::fuzz::chip {

struct Access {
    uint32_t addr;
    bool write;
    uint32_t value;  // the value read or written
    unsigned width;  // bytes
};

struct RomCall {
    const char* name;
    std::vector<uint32_t> args;
};

// Back to an empty register file (every register reads 0), no logs, no output, every peripheral present.
void reset();
// Forgets the accesses, calls and characters logged so far; registers and answers stay.
void clear_logs();

// The word the next reads of addr return.
void set_register(uint32_t addr, uint32_t value);

// Register accesses made so far, in order.
const std::vector<Access>& accesses();

// ROM service calls made so far, in order, and the characters handed to the character output.
const std::vector<RomCall>& rom_calls();
const std::string& uart_chars();
// The UART base every character was sent to, if all went to one; 0 when none was sent, ~0u when
// they went to several, or when a character word carried more than 8 bits.
uint32_t uart_chars_base();

// What the presence query answers.
void set_present(bool yes);

// Called by the replacement headers.
uint32_t read(uint32_t addr, unsigned width);
void write(uint32_t addr, unsigned width, uint32_t value);
uint32_t rom(const char* name, std::initializer_list<uint32_t> args);

}  // namespace brindle::fuzz::chip
