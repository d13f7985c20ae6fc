#pragma once
// <regex> for the tests. The false GCC 12 warning it raises under the sanitizers is dealt with
// where every target finds the header (cmake/gcc-fixes/regex), so a plain #include <regex> is
// as good as this one.
#include <regex>
