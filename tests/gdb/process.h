#pragma once
// The debugger suites' child processes (the board tool, the debugger): the tests' one bounded
// child-process helper under the name these suites use.
#include "tests/common/child_process.h"

namespace brindle::gdb_test {

using brindle::test::Clock;
using std::chrono::seconds;
using Process = brindle::test::ChildProcess;

}  // namespace brindle::gdb_test
