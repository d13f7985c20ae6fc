#pragma once
// A symbolic link with a name of the user's choosing to the pseudo-terminal of this run, so a
// terminal program's configuration can name one path from run to run (--serial pty:LINK).
#include <string>

namespace brindle::sim::tool {

class PtyLink {
public:
    // Makes `link` a symbolic link to `target`. A name that exists already, a link included, is
    // the user's and is refused (InputError), left as it was.
    PtyLink(std::string link, const std::string& target);
    // Removes the link, if it still points at this run's terminal.
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

private:
    std::string link_;
    std::string target_;
    int slot_ = -1;  // the link's entry in the stop signals' clean-up list
};

}  // namespace brindle::sim::tool
