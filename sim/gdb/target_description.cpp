/*
 * Builds the XML that tells the debugger which registers exist, and gives the size of each one in
 * the protocol. Both rest on the same register numbers, so a change to a bitsize or number in the
 * text must be matched in register_bytes().
 */
#include "sim/gdb/target_description.h"

#include <string>

namespace brindle::sim::gdb {

// For example, 17 and 32 (d0 and d15) give 8, 33 (fpscr) gives 4, and 40 gives 0.
std::size_t register_bytes(unsigned n) {
    if (n >= kRegCount) return 0;
    return n >= kRegD0 && n < kRegD0 + 16 ? 8 : 4;
}

namespace {

std::string build_xml() {
    std::string x =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "  <architecture>arm</architecture>\n"
        "  <feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    // Each regnum is written out, so numbering does not depend on the order of the entries.
    auto reg = [&x](const std::string& name, unsigned bits, unsigned num, const char* type, const char* group) {
        x += "    <reg name=\"" + name + "\" bitsize=\"" + std::to_string(bits) + "\" regnum=\"" + std::to_string(num) +
             "\" type=\"" + type + "\" group=\"" + group + "\"/>\n";
    };
    for (unsigned r = 0; r <= 12; ++r) reg("r" + std::to_string(r), 32, r, "uint32", "general");
    reg("sp", 32, kRegSp, "data_ptr", "general");
    reg("lr", 32, kRegLr, "uint32", "general");
    reg("pc", 32, kRegPc, "code_ptr", "general");
    reg("xpsr", 32, kRegXpsr, "uint32", "general");
    x += "  </feature>\n"
         "  <feature name=\"org.gnu.gdb.arm.vfp\">\n";
    // The last of these gets 17 + 15 = 32, right below kRegFpscr; one more would collide with it.
    for (unsigned d = 0; d < 16; ++d) reg("d" + std::to_string(d), 64, kRegD0 + d, "ieee_double", "float");
    reg("fpscr", 32, kRegFpscr, "uint32", "float");
    x += "  </feature>\n"
         "  <feature name=\"org.gnu.gdb.arm.m-system\">\n";
    reg("msp", 32, kRegMsp, "data_ptr", "system");
    reg("psp", 32, kRegPsp, "data_ptr", "system");
    reg("primask", 32, kRegPrimask, "uint32", "system");
    reg("basepri", 32, kRegBasepri, "uint32", "system");
    reg("faultmask", 32, kRegFaultmask, "uint32", "system");
    reg("control", 32, kRegControl, "uint32", "system");
    x += "  </feature>\n"
         "</target>\n";
    return x;
}

}  // namespace

// The text is built on the first call and kept in a static, so the returned view stays valid after
// the call.
std::string_view target_xml() {
    static const std::string xml = build_xml();
    return xml;
}

}  // namespace brindle::sim::gdb
