// The application module built alone: what it defines and what it leaves to the link.
#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <unistd.h>

#include <map>
#include <string>

namespace brindle::test {
namespace {

// Reads the symbol table of the application's object file with libelf and checks which names the
// module defines and which it only refers to. The reader turns the table into a map from name to
// definition state, type and binding. The test then looks up the expected functions, variables and
// outside references, and finally walks the whole map for global definitions that nobody expected.
struct Sym {
    bool defined;
    int type;
    int bind;
};

std::map<std::string, Sym> read_symbols(const char* path) {
    std::map<std::string, Sym> out;
    // libelf requires this version handshake before any other call; without it elf_begin fails.
    EXPECT_NE(elf_version(EV_CURRENT), EV_NONE);
    const int fd = ::open(path, O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return out;
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    GElf_Ehdr eh;
    EXPECT_TRUE(elf && gelf_getehdr(elf, &eh));
    EXPECT_EQ(eh.e_type, ET_REL) << "a relocatable object";
    EXPECT_EQ(eh.e_machine, EM_ARM);
    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(elf, scn)) != nullptr) {
        GElf_Shdr sh;
        // Only the full symbol table counts. Other sections, and headers that cannot be read, are
        // passed over.
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
            GElf_Sym s;
            gelf_getsym(data, static_cast<int>(i), &s);
            const char* name = elf_strptr(elf, sh.sh_link, s.st_name);
            // Skips entries without a name, such as the null symbol that starts each ELF symbol
            // table.
            if (!name || !*name) continue;
            // Type and binding share one byte: 0x12 splits into binding 1, global, and type 2,
            // function. A repeated name overwrites the earlier entry. ELF places local symbols
            // before the others, so a global one wins over a local one of the same name.
            out[name] = Sym{s.st_shndx != SHN_UNDEF, GELF_ST_TYPE(s.st_info), GELF_ST_BIND(s.st_info)};
        }
    }
    // The names were copied into the map's keys, so nothing in the result points into the memory
    // released here.
    elf_end(elf);
    ::close(fd);
    return out;
}

TEST(ApplicationObject, DefinesItsFourFunctionsAndThreeVariablesAndLeavesTheRestToTheLink) {
    const auto syms = read_symbols(BRINDLE_OBJ);
    for (const char* f : {"main", "ConfigureUART", "ProcessInterrupt", "Timer0AIntHandler"}) {
        // ASSERT comes first because at() would throw on a missing name.
        ASSERT_TRUE(syms.count(f)) << f;
        EXPECT_TRUE(syms.at(f).defined) << f;
        EXPECT_EQ(syms.at(f).type, STT_FUNC) << f;
        EXPECT_EQ(syms.at(f).bind, STB_GLOBAL) << f;
    }
    for (const char* v : {"g_bFlags", "g_ui32EdgeCount", "g_ui32LastCount"}) {
        ASSERT_TRUE(syms.count(v)) << v;
        EXPECT_TRUE(syms.at(v).defined) << v;
        EXPECT_EQ(syms.at(v).type, STT_OBJECT) << v;
        EXPECT_EQ(syms.at(v).bind, STB_GLOBAL) << v;
    }
    // These names must be present yet undefined. If one became defined, the module would carry its
    // own copy instead of taking the one from the link.
    for (const char* u : {"UARTStdioConfig", "UARTprintf", "SysCtlClockGet", "TimerValueGet", "GPIOUnlockPin"}) {
        ASSERT_TRUE(syms.count(u)) << u << " is referenced";
        EXPECT_FALSE(syms.at(u).defined) << u << " is left to the link";
    }
    // Nothing else global is defined: the module owns exactly these names.
    for (const auto& [name, s] : syms) {
        // Local symbols, undefined references and symbols of other types may have any name. A new
        // global function or variable in the module must be added to this list.
        if (s.defined && s.bind == STB_GLOBAL && (s.type == STT_FUNC || s.type == STT_OBJECT)) {
            EXPECT_TRUE(name == "main" || name == "ConfigureUART" || name == "ProcessInterrupt" ||
                        name == "Timer0AIntHandler" || name == "g_bFlags" || name == "g_ui32EdgeCount" ||
                        name == "g_ui32LastCount")
                << "unexpected global " << name;
        }
    }
}

}  // namespace
}  // namespace brindle::test
