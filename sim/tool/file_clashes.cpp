/*
 * Refuses options that would make two uses of one file or port, throwing InputError at the first
 * clash found. check_file_clashes compares the ports, gathers the input paths and resolves the
 * outputs, then holds each output against the inputs and the outputs after it. Existing files are
 * matched by device and inode, outputs also by the names in their targets. The pty link comes last
 * because it is compared with the resolved outputs.
 */
#include "sim/tool/file_clashes.h"

#include <sys/stat.h>

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

#include "sim/io/output_target.h"
#include "sim/signal/input_error.h"
#include "sim/signal/text_util.h"

namespace brindle::sim::tool {
namespace {

struct Named {
    std::string option;  // "--trace", "IMAGE"
    std::string path;
};

struct Output : Named {
    OutputTarget where;
};

// An input as it is now; nothing for one that is not there (its own error comes when it is read) or a
// character device, which is not a file an output could spoil.
std::optional<FileId> input_id(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISCHR(st.st_mode)) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> output_id(const OutputTarget& t) {
    if (!t.file) return std::nullopt;
    return FileId{t.file->st_dev, t.file->st_ino};
}

bool shares_a_name(const std::vector<NameId>& a, const std::vector<NameId>& b) {
    return std::any_of(a.begin(), a.end(),
                       [&](const NameId& n) { return std::find(b.begin(), b.end(), n) != b.end(); });
}

[[noreturn]] void clash(const Named& a, const Named& b, const std::string& why = {}) {
    // The second path is shown only when it is spelled differently, as with "out.txt" and
    // "./out.txt", where the clash would otherwise be hard to see.
    const std::string as = a.path == b.path ? "" : " (as " + sim::quoted(b.path, 200) + ")";
    throw InputError(
        fmt::format("{} and {} name the same file {}{}{}", a.option, b.option, sim::quoted(a.path, 200), as, why));
}

}  // namespace

void check_file_clashes(const Options& opt) {
    // Port 0 asks the system for any free port, so it cannot collide with a port given by number.
    if (opt.serial.mode == SerialMode::Tcp && opt.gdb_port && opt.serial.tcp_port != 0 &&
        opt.serial.tcp_port == *opt.gdb_port)
        throw InputError(
            fmt::format("--serial tcp::{0} and --gdb {0} ask for the same port: give them two", *opt.gdb_port));

    std::vector<Named> inputs{{"IMAGE", opt.image}};
    if (const auto* e = std::get_if<EdgeFile>(&opt.input)) inputs.push_back({"--edges", e->path});
    if (const auto* v = std::get_if<VcdReplay>(&opt.input)) inputs.push_back({"--vcd-in", v->path});
    if (opt.serial_in) inputs.push_back({"--serial-in", *opt.serial_in});

    // Each output as it will be opened (which refuses a directory or a file the user may not write).
    std::vector<Output> outputs;
    // An option that was not given adds nothing, so the loops below see only the outputs in use.
    auto add = [&](const char* option, const std::optional<std::string>& path, Placement placement) {
        if (path) outputs.push_back({{option, *path}, resolve_output(*path, option, placement)});
    };
    if (opt.serial.mode == SerialMode::File) add("--serial", opt.serial.path, Placement::Replace);
    add("--trace", opt.trace_path, Placement::Replace);
    add("--coverage", opt.coverage_path, Placement::Replace);
    add("--profile", opt.profile_path, Placement::Replace);
    add("--summary-json", opt.summary_json, Placement::Replace);
    add("--serial-log", opt.serial_log, Placement::InPlace);

    for (size_t i = 0; i < outputs.size(); ++i) {
        const Output& a = outputs[i];
        if (a.where.shared_device()) continue;
        for (const Named& in : inputs) {
            const std::optional<FileId> id = input_id(in.path);
            // id is tested first because two empty optionals compare equal: without that, a
            // missing input and an output still to be made would pass for one file.
            if (id && id == output_id(a.where)) clash(in, a, ": the output would write over the input");
        }
        // Starting at i + 1 takes each pair once and keeps an output from being compared with
        // itself: three outputs give 0-1, 0-2 and 1-2.
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            const Output& b = outputs[j];
            if (b.where.shared_device()) continue;
            const std::optional<FileId> ia = output_id(a.where), ib = output_id(b.where);
            // The ids catch one existing file reached by two paths, such as hard links. The names
            // catch two outputs whose file does not exist yet, when both ids are empty.
            if ((ia && ia == ib) || shares_a_name(a.where.names, b.where.names)) clash(a, b);
        }
    }
    // The pty's link is a name this run makes.
    if (opt.serial.mode == SerialMode::Pty && !opt.serial.path.empty()) {
        const Named link{"--serial pty", opt.serial.path};
        // Only names are compared here, not inodes, and the check is passed over when name_id
        // yields nothing.
        if (const std::optional<NameId> name = name_id(opt.serial.path))
            for (const Output& o : outputs)
                if (std::find(o.where.names.begin(), o.where.names.end(), *name) != o.where.names.end()) clash(link, o);
    }
}

}  // namespace brindle::sim::tool
