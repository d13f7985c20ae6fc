// Write permission and ownership as the shell sees them: an existing file the user may not write is
// refused before the run, as `echo > file` is refused; root may write one, as the shell lets root; a
// file the run replaces keeps its owner, group and permissions.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"

namespace brindle::cli_test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// The command run as an unprivileged user: as nobody when the tests run as root, else as they are.
std::vector<std::string> unprivileged(std::vector<std::string> argv) {
    if (::geteuid() != 0) return argv;
    std::vector<std::string> wrapped{kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// A directory anyone may write in, holding a read-only file owned by the unprivileged user.
struct ReadOnlyFile {
    ReadOnlyFile() {
        fs::permissions(dir.path(), fs::perms::all);
        path = dir.write("ro.txt", "mine\n");
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        if (::geteuid() == 0 && ::chown(path.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown failed";
    }
    TempDir dir;
    std::string path;
};

TEST(Permissions, AFileTheUserMayNotWriteIsRefusedAsTheShellRefusesIt) {
    if (::geteuid() == 0 && ::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no setpriv to run as another user";
    ReadOnlyFile ro;
    // The shell's own verdict on the file, as that user.
    const test::ChildResult shell = test::run_child(unprivileged({"/bin/sh", "-c", "echo x > \"$0\"", ro.path}));
    ASSERT_NE(shell.status, 0) << "the shell may write the file, so the case shows nothing";
    for (const char* option : {"--serial", "--trace", "--summary-json", "--serial-log", "--coverage"}) {
        std::vector<std::string> args = tool_argv({"--duration", "1s"});
        if (std::string(option) != "--serial") args.insert(args.end(), {"--serial", "null"});
        args.insert(args.end(), {option, ro.path});
        const test::ChildResult r = test::run_child(unprivileged(args));
        EXPECT_EQ(r.status, 2) << option << ": " << r.err;
        EXPECT_EQ(r.err,
                  "brindle-sim: " + std::string(option) + ": cannot write '" + ro.path + "': Permission denied\n")
            << option;
        EXPECT_EQ(read_file(ro.path), "mine\n") << option;
        EXPECT_EQ(ro.dir.entries(), std::vector<std::string>{"ro.txt"}) << option;
    }
}

TEST(Permissions, RootWritesAReadOnlyFileAsTheShellLetsItAndTheFileKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ReadOnlyFile ro;
    const ToolResult r = run_tool({"--duration", "1s", "--serial", ro.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(report_values(read_file(ro.path)).size(), 3u);
    struct stat st {};
    ASSERT_EQ(::stat(ro.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(ro.dir.entries(), std::vector<std::string>{"ro.txt"});
}

}  // namespace
}  // namespace brindle::cli_test
