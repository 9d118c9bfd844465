#pragma once
// Where the copies of one program meet. Pure functions; any thread.

#include <string>
#include <string_view>

namespace platform::single_instance {

// "/tmp/", the identifier with every "." and "-" replaced by "_", then
// "_si.sock". Nothing else is changed: the path is the same for every user.
std::string socket_path(std::string_view identifier);

// The lock that orders the start-up of copies run by one user, so that two
// copies started at the same moment cannot both claim the socket. Per user,
// so another user can neither take it nor hold it.
std::string lock_path(std::string_view identifier, unsigned user_id);

} // namespace platform::single_instance
