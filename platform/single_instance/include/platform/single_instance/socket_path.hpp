#pragma once
// Where the copies of one program meet. Pure functions; any thread.

#include <string>
#include <string_view>

namespace platform::single_instance {

// "/tmp/", the identifier with every "." and "-" replaced by "_", then
// "_si.sock". Nothing else is changed: the path is the same for every user.
std::string socket_path(std::string_view identifier);

// The lock that orders the start-up of copies run by one user, so that two
// copies started at the same moment cannot both claim the socket. It lives
// in a folder only its user can write: $XDG_RUNTIME_DIR when that is one,
// otherwise lock_fallback_folder, made for it. A file anybody could create
// first in /tmp would let another user hold every start of this one.
std::string lock_file_name(std::string_view identifier);
std::string lock_fallback_folder(std::string_view identifier, unsigned user_id);

} // namespace platform::single_instance
