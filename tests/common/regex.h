#pragma once
// <regex> for the tests. GCC 12 instantiates its NFA states (which hold a std::function) through a
// moved-from temporary that, once AddressSanitizer has instrumented the code, its flow analysis
// takes for uninitialised: a false -Wmaybe-uninitialized inside the library header, which -Werror
// turns into a failed sanitizer build. The warning is silenced for the header's own code only;
// our code keeps it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif
