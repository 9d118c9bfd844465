/*
 * Runs the helper's whole install. administrator_main passes the arguments to read_request, then
 * install_as_administrator checks it runs as root, reads the package into memory once, and
 * verifies its signature and version before touching the disk. All disk work then goes through the
 * parent folder's descriptor from open_parent: bundle_of_this_helper proves the named bundle holds
 * this running helper, StageFolder::make clears and locks the stage, stage_new_bundle unpacks and
 * hands the tree to the bundle's owner, and swap_in exchanges it with the bundle. The first
 * failure ends the run, and StageFolder's destructor removes the stage unless keep() was called.
 */
#include "platform/updater/administrator_install.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/bundle.hpp"
#include "platform/unique_fd.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/privileged.hpp"
#include "platform/updater/unpack.hpp"
#include "platform/updater/verify.hpp"
#include "stage_folder.hpp"

namespace platform::updater {
namespace fs = std::filesystem;
namespace {

// Entry names inside the stage. After a successful RENAME_EXCHANGE the old bundle sits under
// new_name, so old_name is used only on the fallback path that moves instead of exchanging.
constexpr const char* new_name = "new";
constexpr const char* old_name = "old-bundle";

std::string errno_text(int e) {
    return std::strerror(e);
}

// Every refusal made here is labelled Stage::install; only check_package reports Stage::signature.
std::unexpected<UpdateError> refuse(std::string why) {
    return fail(Stage::install, std::move(why));
}

// Example: "/apps/x/../B.app" differs from its lexical normal form "/apps/B.app" and is refused,
// and "/apps/B.app/" has no filename and is refused too.
bool clean_absolute(const fs::path& path) {
    return path.is_absolute() && path.has_filename() && path == path.lexically_normal() && path.filename() != "." &&
           path.filename() != "..";
}

// Read once, through one descriptor, into memory only root can write: the
// bytes checked are the bytes unpacked. The path is opened without reading
// first, so a device or a pipe is never opened for reading.
UpdateResult<std::vector<std::uint8_t>> read_package(const fs::path& path) {
    // O_PATH grants no read access, so the type and size are checked before anything is opened for
    // reading; a FIFO opened this way does not block waiting for a writer.
    UniqueFd where(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat st;
    if (!where || ::fstat(where.get(), &st) != 0)
        return refuse("the package " + path.string() + " cannot be opened: " + errno_text(errno));
    if (!S_ISREG(st.st_mode)) return refuse("the package " + path.string() + " is not a file");
    if (static_cast<std::uint64_t>(st.st_size) > largest_package) return refuse("the package is too large");
    // Reopening through /proc/self/fd reaches the inode the O_PATH descriptor already holds, not
    // whatever the path names by now, so the file read is the one just checked.
    const std::string reopen = "/proc/self/fd/" + std::to_string(where.get());
    UniqueFd fd(::open(reopen.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd) return refuse("the package cannot be read: " + errno_text(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[32 * 1024];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than failing the install.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse("the package cannot be read: " + errno_text(errno));
        if (n == 0) break;
        // It may still be growing: the bound holds for what is read.
        if (bytes.size() + static_cast<std::size_t>(n) > largest_package) return refuse("the package is too large");
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

UpdateResult<void> check_package(std::span<const std::uint8_t> bytes, const AdministratorRequest& request,
                                 const Trust& trust) {
    // A version string that does not parse fails as Stage::signature, before any signature work.
    auto version = Version::parse(request.version);
    if (!version) return fail(Stage::signature, "\"" + request.version + "\" is not a version");
    if (auto checked = verify_signature(bytes, trust.pubkey, request.signature, *version, trust.require_signed_version);
        !checked)
        return checked;
    // The signature alone does not allow an install; is_update also compares the signed version
    // with trust.running under trust.downgrades. In the tests a package named 0.1.1 against an
    // installed 0.1.1 stops here.
    if (!is_update(*version, trust.running, trust.downgrades))
        return fail(Stage::signature,
                    "version " + version->to_string() + " does not replace the installed " + trust.running.to_string());
    return {};
}

// The folder that holds the bundle: root's alone, so no one else can put
// anything in the stage's place or the bundle's.
UpdateResult<UniqueFd> open_parent(const fs::path& bundle) {
    // The only lookup by the bundle's path; every later step works relative to this descriptor.
    UniqueFd parent(::open(bundle.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!parent || ::fstat(parent.get(), &st) != 0)
        return refuse("the bundle's folder cannot be opened: " + errno_text(errno));
    // Mode 0777 gives 0777 & 022 = 022 and is refused; 0755 gives 0 and passes, provided root owns
    // the folder.
    if (st.st_uid != 0 || (st.st_mode & 022) != 0)
        return refuse("the bundle's folder " + bundle.parent_path().string() +
                      " may be written by others than the administrator");
    return parent;
}

// The bundle named is the one whose helper runs: the helper's own file, as
// the kernel started it, sits inside the folder held.
UpdateResult<struct stat> bundle_of_this_helper(int parent, const std::string& name) {
    // AT_SYMLINK_NOFOLLOW makes a bundle name that is a link fail the S_ISDIR test, since the link
    // itself is examined.
    struct stat bundle, helper, self;
    if (::fstatat(parent, name.c_str(), &bundle, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(bundle.st_mode))
        return refuse("the bundle " + name + " is not a folder");
    const std::string inside = name + "/Contents/MacOS/" + std::string(administrator_helper_name);
    // /proc/self/exe is stat'ed through its link, so this compares the device and inode of the
    // file the kernel is running with the helper found inside the held folder, an identity check
    // on top of read_request's path comparison.
    if (::fstatat(parent, inside.c_str(), &helper, AT_SYMLINK_NOFOLLOW) != 0 || ::stat("/proc/self/exe", &self) != 0 ||
        helper.st_dev != self.st_dev || helper.st_ino != self.st_ino)
        return refuse("the helper does not live in the bundle it was asked to replace");
    return bundle;
}

// The new tree on the disk with its owner and modes before it takes the
// bundle's place.
UpdateResult<UniqueFd> stage_new_bundle(std::span<const std::uint8_t> bytes, const StageFolder& stage,
                                        const struct stat& bundle) {
    // The new folder is created 0700 so no one but root can enter it while it is unpacked and
    // handed over; it is opened up to 0755 only after give_owner.
    if (::mkdirat(stage.fd(), new_name, 0700) != 0)
        return refuse("cannot make the new bundle's folder: " + errno_text(errno));
    UniqueFd fresh(::openat(stage.fd(), new_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fresh) return refuse("cannot open the new bundle's folder: " + errno_text(errno));
    if (auto done = unpack_package_at(bytes, fresh.get()); !done) return std::unexpected(done.error());
    if (auto owned = give_owner(fresh.get(), bundle.st_uid, bundle.st_gid); !owned)
        return refuse("cannot hand the new bundle to the bundle's owner: " + owned.error().message);
    if (::fchmod(fresh.get(), 0755) != 0) return refuse("cannot open up the new bundle folder: " + errno_text(errno));
    SystemCalls& calls = SystemCalls::real();
    // Both the volume flush and the folder flush must return 0 before the tree is handed back; any
    // nonzero result refuses.
    if (int e = calls.flush_volume(fresh.get()); e == 0) {
        if (e = calls.flush(fresh.get()); e == 0) return fresh;
    }
    return refuse("cannot flush the new bundle to the disk");
}

// The exchange; on a volume that cannot exchange, the move with its restore.
// Afterwards the stage holds the old bundle.
UpdateResult<void> swap_in(int parent, const std::string& name, StageFolder& stage) {
    // On success the exchange is atomic and the old bundle ends up under the stage's new_name, to
    // be removed with the stage.
    if (::renameat2(stage.fd(), new_name, parent, name.c_str(), RENAME_EXCHANGE) == 0) return {};
    // Only these three errors mean the volume or kernel cannot exchange; any other error refuses
    // with nothing moved.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return refuse("the new version cannot be put in place: " + errno_text(errno));
    if (::renameat(parent, name.c_str(), stage.fd(), old_name) != 0)
        return refuse("the old version cannot be moved aside: " + errno_text(errno));
    if (::renameat(stage.fd(), new_name, parent, name.c_str()) == 0) return {};
    const std::string why = "the new version cannot be moved into place: " + errno_text(errno);
    // When the new tree cannot be moved in, the old bundle goes back under its own name; failing
    // that it is put under previous_version_name with RENAME_NOREPLACE so nothing existing is
    // overwritten.
    if (::renameat(stage.fd(), old_name, parent, name.c_str()) == 0) return refuse(why);
    const std::string kept = previous_version_name(name);
    if (::renameat2(stage.fd(), old_name, parent, kept.c_str(), RENAME_NOREPLACE) == 0)
        return refuse(why + "; the previous version was kept as " + kept);
    // Without keep() the stage's destructor would delete the only remaining copy of the old
    // bundle.
    stage.keep();
    return refuse(why + "; the previous version was left in " + std::string(stage_folder_name));
}

} // namespace

UpdateResult<AdministratorRequest> read_request(std::span<const char* const> arguments, const fs::path& helper) {
    // Exactly four arguments, none null or empty; each refusal here makes administrator_main exit
    // with 2.
    if (arguments.size() != 4) return refuse("expected the bundle, the package, the signature and the version");
    for (const char* argument : arguments)
        if (!argument || !*argument) return refuse("an empty argument");
    AdministratorRequest request{arguments[0], arguments[1], arguments[2], arguments[3]};
    if (!clean_absolute(request.bundle)) return refuse("the bundle path is not a clean absolute path");
    if (!clean_absolute(request.package)) return refuse("the package path is not a clean absolute path");
    // A path comparison: the helper's own name must be administrator_helper_name and
    // bundle_of(helper) must equal the requested bundle exactly.
    if (helper.filename() != administrator_helper_name || bundle_of(helper) != request.bundle)
        return refuse("the helper replaces only the bundle it lives in");
    return request;
}

UpdateResult<void> install_as_administrator(const AdministratorRequest& request, const Trust& trust) {
    // Checked before the package is read, so a helper not running as root changes nothing.
    if (::geteuid() != 0) return refuse("the helper runs only as the administrator");
    auto bytes = read_package(request.package);
    if (!bytes) return std::unexpected(bytes.error());
    // The package is checked before the bundle's folder is opened, so a package that fails leaves
    // no stage behind.
    if (auto checked = check_package(*bytes, request, trust); !checked) return checked;

    auto parent = open_parent(request.bundle);
    if (!parent) return std::unexpected(parent.error());
    const std::string name = request.bundle.filename().string();
    auto bundle = bundle_of_this_helper(parent->get(), name);
    if (!bundle) return std::unexpected(bundle.error());
    // Made only after the bundle is proven; when the function returns, the stage is destroyed and
    // after a swap it holds the old bundle.
    auto stage = StageFolder::make(parent->get());
    if (!stage) return refuse(stage.error().message);
    if (auto fresh = stage_new_bundle(*bytes, *stage, *bundle); !fresh) return std::unexpected(fresh.error());
    if (auto swapped = swap_in(parent->get(), name, *stage); !swapped) return swapped;
    // The swap reaches the disk before the old bundle goes; when that cannot
    // be made sure of, the old bundle stays for the next run to clear.
    if (SystemCalls::real().flush(parent->get()) != 0) stage->keep();
    ::utimensat(parent->get(), name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    return {};
}

// A caller's permissive umask cannot make anything the helper creates writable by group or others.
int administrator_main(int argc, const char* const* argv, const Trust& trust) {
    ::umask(022);
    const auto helper = current_executable();
    if (!helper) {
        std::fprintf(stderr, "%s\n", helper.error().message.c_str());
        return 1;
    }
    // With argc 0 the span is empty and the request is refused for its count, exiting 2.
    auto request = read_request(
        std::span<const char* const>(argv + 1, argc > 0 ? static_cast<std::size_t>(argc - 1) : 0), *helper);
    if (!request) {
        std::fprintf(stderr, "refused: %s\n", request.error().message.c_str());
        return 2;
    }
    // Every failure after the arguments are accepted, whether signature or install, exits with 1.
    if (auto done = install_as_administrator(*request, trust); !done) {
        std::fprintf(stderr, "%s\n", done.error().describe().c_str());
        return 1;
    }
    return 0;
}

} // namespace platform::updater
