#pragma once
// The shell's asset scheme: the program's own pages are served from
// kelmora://localhost by a provider function that the program hands over in
// the generated context. The scheme's name, its answers and the provider
// that serves the compiled-in asset table belong to platform::assets; the
// shell registers the scheme and hands each request over.
//
// Threads: the provider is called on a worker of the run time, one request at
// a time per call, possibly several at once; it must not touch windows.

#include <functional>
#include <string_view>

#include "platform/assets/serve.hpp"

namespace platform::shell {

using assets::asset_host;
using assets::asset_origin;
using assets::asset_scheme;

// Headers are sent in order; "Content-Type" also sets the response's type.
using AssetResponse = assets::Response;

// Given what follows the asset origin in the request's address (the path with
// any query, for example "/offline.js?v=2", or "" for the bare origin); an
// address under another host of the scheme gives "". Every request is
// answered with what the provider returns.
using AssetProvider = assets::Provider;

} // namespace platform::shell
