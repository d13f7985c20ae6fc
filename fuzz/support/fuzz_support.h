#pragma once
// Small helpers the fuzz targets share: reading words from the fuzzer's bytes, showing bytes in a
// report, and stopping with a report that libFuzzer turns into a saved reproducer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tests/common/visible.h"

namespace brindle::fuzz {

// Takes fields off the front of the fuzzer's input; past its end every field reads as zero bytes.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : rest_(data, size) {}
    uint8_t byte() {
        if (rest_.empty()) return 0;
        const uint8_t b = rest_[0];
        rest_ = rest_.subspan(1);
        return b;
    }
    uint32_t word() {  // little-endian
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(byte()) << (8 * i);
        return w;
    }
    std::span<const uint8_t> rest() const { return rest_; }

private:
    std::span<const uint8_t> rest_;
};

using brindle::test::visible;  // bytes as they read in a report

inline std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// A fault in the code under test: the report goes to stderr and the process aborts, so libFuzzer
// keeps the input that caused it.
[[noreturn]] inline void fault(const std::string& report) {
    std::fprintf(stderr, "\n==== FAULT ====\n%s\n===============\n", report.c_str());
    std::fflush(stderr);
    std::abort();
}

// A text in a heap block of exactly its length plus the NUL, so AddressSanitizer stops any read
// past the NUL.
class GuardedText {
public:
    explicit GuardedText(std::string_view s) : size_(s.size() + 1), p_(new char[size_]) {
        std::memcpy(p_.get(), s.data(), s.size());
        p_[s.size()] = '\0';
    }
    const char* get() const { return p_.get(); }

private:
    size_t size_;
    std::unique_ptr<char[]> p_;
};

}  // namespace brindle::fuzz
