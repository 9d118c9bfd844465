#include "platform/updater/privileged.hpp"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace platform::updater {
namespace {

// Fixed text: the paths arrive only as "$1", "$2" and "$3". GNU mv learnt
// --exchange in coreutils 9.5; an older mv refuses the option and the move
// with its restore follows. A new bundle unpacked on another volume is first
// carried into a folder beside the bundle, so what follows stays renames.
// Each step reaches the disk before the old bundle is removed.
constexpr std::string_view script = R"sh(set -u
bundle=$1 unpacked=$2 backup=$3
for p in "$bundle" "$unpacked" "$backup"; do
  case $p in
    /*) ;;
    *) echo "not an absolute path: $p" >&2; exit 2 ;;
  esac
done
dir=${bundle%/*}
dir=${dir:-/}
stage=
handback=
there=$(stat -c %d -- "$unpacked" 2>/dev/null) || there=
if [ -n "$there" ] && [ "$there" != "$(stat -c %d -- "$dir")" ]; then
  stage=$(mktemp -d -- "$dir/kelmora-update-stage-XXXXXX") || exit 1
  if ! mv -T -- "$unpacked" "$stage/new" || ! sync -f -- "$stage/new"; then
    rm -rf -- "$stage"
    exit 1
  fi
  unpacked=$stage/new handback=$backup backup=$stage/old-bundle
fi
# Removes what is left once the new bundle is in place on the disk; when
# that cannot be made sure of, the old bundle stays where it is.
done_with() {
  sync -- "$dir" || exit 0
  rm -rf -- "$1"
  [ -z "$stage" ] || rm -rf -- "$stage"
  exit 0
}
if mv --exchange -T -- "$unpacked" "$bundle" 2>/dev/null; then
  done_with "$unpacked"
fi
if ! mv -T -- "$bundle" "$backup"; then
  [ -z "$stage" ] || rm -rf -- "$stage"
  exit 1
fi
if mv -T -- "$unpacked" "$bundle"; then
  done_with "$backup"
fi
if mv -T -- "$backup" "$bundle"; then
  [ -z "$stage" ] || rm -rf -- "$stage"
elif [ -n "$stage" ] && mv -T -- "$backup" "$handback"; then
  rm -rf -- "$stage"
fi
exit 1
)sh";

constexpr const char* pkexec = "/usr/bin/pkexec";

} // namespace

std::string_view privileged_install_script() {
    return script;
}

std::vector<std::string> privileged_install_command(const PrivilegedPaths& paths) {
    return {pkexec,
            "/bin/sh",
            "-c",
            std::string(script),
            "kelmora-update-install",
            paths.bundle.string(),
            paths.unpacked.string(),
            paths.backup_place.string()};
}

Status run_privileged_install(const PrivilegedPaths& paths) {
    auto command = privileged_install_command(paths);
    std::vector<char*> argv;
    for (auto& arg : command)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0)
        return fail(std::string("pkexec cannot be started: ") + std::strerror(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return fail(std::string("lost track of pkexec: ") + std::strerror(errno));
    if (!WIFEXITED(status)) return fail("the administrator install was killed");
    switch (WEXITSTATUS(status)) {
    case 0:
        return {};
    case 126:
        return fail("the administrator dialog was dismissed");
    case 127:
        return fail("administrator rights were not granted");
    default:
        return fail("the administrator install failed with status " + std::to_string(WEXITSTATUS(status)));
    }
}

} // namespace platform::updater
