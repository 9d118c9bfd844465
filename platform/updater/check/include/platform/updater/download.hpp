#pragma once
// Fetching an update's package into memory.
//
// Threads: any plain thread. download() blocks the calling thread for the
// length of the request (bounded by Options::package) and calls the callbacks
// on it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/updater/error.hpp"
#include "platform/updater/update.hpp"

namespace platform::updater {

// Called for each piece received, with its length and the total the answer
// announced (its Content-Length), when it did.
using OnChunk = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
// Called once after the last piece.
using OnFinish = std::function<void()>;

// The whole package, from the update's one download URL. The signature is not
// checked here: the caller verifies the bytes before using them. A plain
// http address, or a redirect to one, fails before anything is fetched from
// it unless the update allows plain http.
UpdateResult<std::vector<std::uint8_t>> download(const Update& update, const OnChunk& on_chunk,
                                                 const OnFinish& on_finish);

} // namespace platform::updater
