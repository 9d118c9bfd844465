#pragma once
// The administrator's stage folder beside the bundle, and the walks over a
// tree the helper holds open: removal and handing every entry to an owner.
// Nothing here follows a symbolic link or looks a folder up by a full path.
// The helper's one thread.

#include <string>
#include <sys/types.h>

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace platform::updater {

class StageFolder {
  public:
    // Clears a stage folder a killed run left in `parent` (only a real folder
    // of root's that no running install holds), then makes a new one, mode
    // 0700, held and locked for this run.
    static Result<StageFolder> make(int parent);

    StageFolder(StageFolder&& other) noexcept = default;
    StageFolder& operator=(StageFolder&&) = delete;
    ~StageFolder(); // removes the folder and all it holds, unless kept

    int fd() const { return fd_.get(); }
    void keep() { keep_ = true; }

  private:
    StageFolder(int parent, UniqueFd fd) : parent_(parent), fd_(std::move(fd)) {}
    int parent_;
    UniqueFd fd_;
    bool keep_ = false;
};

// Removes everything inside the open folder `dir`.
Status remove_contents(int dir);

// Gives `dir` and every entry below it `uid` and `gid`; links themselves,
// never what they name.
Status give_owner(int dir, uid_t uid, gid_t gid);

} // namespace platform::updater
