#pragma once
// What is typed on standard input while the serial output goes to standard output, for UART0's
// receive line. Standard input is never made non-blocking (the open file is shared with the shell
// that started us): each look polls it and reads only what is there. A terminal stays as the user
// has it (line editing and its own echo, Ctrl-C ends the run), so a line reaches the board when
// Enter is pressed. A run in the background of a shell does not read the terminal (the shell
// would stop it); the end of the input ends the looking, not the run.
#include <string>

namespace brindle::sim::tool {

class StdinInput {
public:
    // What standard input has for us now (empty when nothing, or never again).
    std::string take();

private:
    bool ended_ = false;
};

}  // namespace brindle::sim::tool
