#pragma once
// Where an output path leads, found without opening, creating or truncating anything, so that every
// output of a run can be checked against the others and against the inputs before any is touched,
// and so that the file itself is opened as it was found.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace brindle::sim {

// One file on the system, whatever names it has.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// One name in one directory (the directory by identity, so `a/x` and `./b/../a/x` are one name).
struct NameId {
    FileId dir;
    std::string name;
    bool operator==(const NameId&) const = default;
};

// How an output is written.
enum class Placement {
    // A regular file is replaced in one step at the end of the run (its links followed to it).
    Replace,
    // A regular file is written where it is, from the start, and a symbolic link to one is refused
    // (a live log read while it grows).
    InPlace,
};

struct OutputTarget {
    enum class Kind {
        File,           // a regular file, or a new one, at `path`
        Stream,         // a character device, a FIFO or a pipe, opened by the path given
        OwnDescriptor,  // one of this process's descriptors (/dev/stdout, /proc/self/fd/N)
    };
    Kind kind = Kind::File;
    std::string path;                 // File: the final name, links followed (Replace) or as given
    std::optional<struct stat> file;  // what the path leads to, when it exists
    int own_fd = -1;                  // OwnDescriptor: the descriptor
    std::vector<NameId> names;        // every name on the way: the path given, then each link's target

    bool exists() const { return file.has_value(); }
    // A character device (/dev/null, a terminal): any number of outputs may write to one, as to the
    // terminal a shell's 2>&1 shares.
    bool shared_device() const { return file && S_ISCHR(file->st_mode); }
};

// Finds where `path` leads, following links one by one as the kernel would (InPlace: only to a
// stream). Throws InputError, led by `option` ("--trace: "), for a path that cannot be an output:
// a directory, a socket, a loop of links, a descriptor not open for writing, a symbolic link to a
// regular file (InPlace), or an existing file the user may not write (as the shell refuses
// `echo > file`, the effective user's permission, root's included).
OutputTarget resolve_output(const std::string& path, const std::string& option, Placement placement);

// The identity of a name's directory and its last component; nothing when the directory is not there.
std::optional<NameId> name_id(const std::string& path);

std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);

}  // namespace brindle::sim
