#include "tests/core/qemu_oracle.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace brindle::test {
namespace {

struct PipeCloser {
    void operator()(FILE* f) const { pclose(f); }
};

std::string capture(const std::string& command) {
    std::unique_ptr<FILE, PipeCloser> p(popen(command.c_str(), "r"));
    if (!p) throw std::runtime_error("cannot run: " + command);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
    return out;
}

}  // namespace

CornerRun run_on_qemu(const std::string& elf) {
    // The stub talks over a pipe to QEMU's standard streams: no ports, nothing left behind. The
    // timeout covers an image that never reaches `done`. Virtual time follows the instruction
    // count (-icount, no sleeping), so SysTick and WFI see the same ticks however loaded the
    // host is: on host time a tick can land between a loop's test and its WFI.
    const std::string qemu =
        "exec qemu-system-arm -M mps2-an386 -cpu cortex-m4 -display none -serial none -monitor none "
        "-icount shift=0,align=off,sleep=off -gdb stdio -S -kernel '" +
        elf + "'";
    const std::string cmd =
        "timeout 60 gdb-multiarch -q -batch -nx -ex 'set pagination off' "
        "-ex 'target remote | " +
        qemu +
        "' -ex 'break done' -ex 'shell date +T%s.%N' -ex 'continue' -ex 'shell date +T%s.%N' "
        "-ex 'x/129xw &corner_log' -ex 'kill' '" +
        elf + "' 2>&1";
    CornerRun r;
    r.raw = capture(cmd);
    if (r.raw.find("Lockup") != std::string::npos) {
        r.lockup = true;
        return r;
    }
    std::vector<uint32_t> words;
    std::vector<double> times;  // the two time stamps around the run
    std::istringstream lines(r.raw);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 1 && line[0] == 'T' && line.find_first_not_of("0123456789.", 1) == std::string::npos) {
            times.push_back(std::stod(line.substr(1)));
            continue;
        }
        if (line.rfind("0x2000", 0) != 0) continue;
        std::istringstream ws(line.substr(line.find(':') + 1));
        for (std::string w; ws >> w;) words.push_back(static_cast<uint32_t>(std::stoul(w, nullptr, 16)));
    }
    if (words.empty() || words[0] + 1 > words.size())
        throw std::runtime_error("QEMU run of " + elf + " gave no log:\n" + r.raw);
    r.log.assign(words.begin() + 1, words.begin() + 1 + words[0]);
    if (times.size() == 2) r.run_seconds = times[1] - times[0];
    return r;
}

}  // namespace brindle::test
