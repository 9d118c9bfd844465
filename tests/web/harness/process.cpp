/*
 * Wraps a GLib subprocess for tests, with a line reader over its standard output when pipes were
 * asked for. Reading and waiting each start an asynchronous GIO call whose callback fills a shared
 * Outcome, then wait until it is done or the deadline passes, and cancel on timeout. Destruction
 * and move assignment both go through stop(), which kills and reaps the child, so no child
 * outlives its owner.
 */
#include "harness/process.hpp"

#include <memory>
#include <utility>

namespace web {

namespace {

// Shared by a waiting call and its GIO callback; done becomes true once the callback has stored
// either a value or an error.
template <class T> struct Outcome {
    bool done = false;
    T value{};
    std::string error;
};

} // namespace

Process::Process(Ref<GSubprocess> process) : process_(std::move(process)) {
    // The stdout pipe exists only when the process was started with Pipes::stdin_and_stdout.
    // Otherwise out_ stays empty and read_line fails.
    if (GInputStream* out = g_subprocess_get_stdout_pipe(process_.get())) {
        out_ = adopt(g_data_input_stream_new(out));
    }
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // Ends the child this object held before taking the other's, so that child is not left
        // running with no owner. The moved-from object keeps null handles, so its own stop() does
        // nothing.
        stop();
        process_ = std::move(other.process_);
        out_ = std::move(other.out_);
    }
    return *this;
}

Process::~Process() {
    stop();
}

platform::Result<Process> Process::start(const std::vector<std::string>& argv, Pipes pipes) {
    // Runs first so the environment set there, such as the scratch XDG folders, is in place before
    // the child inherits it.
    ensure_toolkit();
    std::vector<const char*> args;
    for (const auto& arg : argv)
        args.push_back(arg.c_str());
    // g_subprocess_newv expects a null-terminated array. The pointers borrow from argv, which
    // outlives the call.
    args.push_back(nullptr);
    const auto flags = pipes == Pipes::stdin_and_stdout
                           ? GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE)
                           : G_SUBPROCESS_FLAGS_NONE;
    GError* raw = nullptr;
    Ref<GSubprocess> process = adopt(g_subprocess_newv(args.data(), flags, &raw));
    ErrorPtr error(raw);
    // On failure GIO sets the error; ErrorPtr frees it after its message has been copied into the
    // returned text.
    if (!process) return platform::fail("cannot start " + argv.front() + ": " + error->message);
    return Process(std::move(process));
}

platform::Result<std::string> Process::read_line(std::chrono::milliseconds timeout) {
    if (!out_) return platform::fail("the process has no output pipe");
    auto outcome = std::make_shared<Outcome<std::string>>();
    Ref<GCancellable> cancel = adopt(g_cancellable_new());
    // The callback gets its own heap copy of the shared_ptr and deletes it. The Outcome therefore
    // stays alive however late the callback runs, even after this call has returned.
    g_data_input_stream_read_line_async(
        out_.get(), G_PRIORITY_DEFAULT, cancel.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
            std::unique_ptr<std::shared_ptr<Outcome<std::string>>> held(
                static_cast<std::shared_ptr<Outcome<std::string>>*>(data));
            auto& state = **held;
            GError* raw = nullptr;
            gsize length = 0;
            CharPtr line(g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, &raw));
            ErrorPtr error(raw);
            if (line) {
                state.value.assign(line.get(), length);
            } else {
                state.error = error ? error->message : "the output ended";
            }
            state.done = true;
        },
        new std::shared_ptr<Outcome<std::string>>(outcome));
    if (!wait_until([&] { return outcome->done; }, timeout)) {
        // Cancelling makes the pending read end with an error. The short extra wait lets that
        // callback run and release its copy.
        g_cancellable_cancel(cancel.get());
        wait_until([&] { return outcome->done; }, std::chrono::milliseconds(1000));
        return platform::fail("no line of output in time");
    }
    if (!outcome->error.empty()) return platform::fail(outcome->error);
    return outcome->value;
}

platform::Result<int> Process::wait(std::chrono::milliseconds timeout) {
    if (!process_) return platform::fail("no process");
    auto outcome = std::make_shared<Outcome<int>>();
    Ref<GCancellable> cancel = adopt(g_cancellable_new());
    g_subprocess_wait_async(
        process_.get(), cancel.get(),
        [](GObject*, GAsyncResult*, gpointer data) noexcept {
            std::unique_ptr<std::shared_ptr<Outcome<int>>> held(static_cast<std::shared_ptr<Outcome<int>>*>(data));
            (**held).done = true;
        },
        new std::shared_ptr<Outcome<int>>(outcome));
    if (!wait_until([&] { return outcome->done; }, timeout)) {
        g_cancellable_cancel(cancel.get());
        wait_until([&] { return outcome->done; }, std::chrono::milliseconds(1000));
        return platform::fail("the process did not end in time");
    }
    // The callback only marks completion; how the child ended is read from the subprocess
    // afterwards.
    if (!g_subprocess_get_if_exited(process_.get())) return platform::fail("the process was killed by a signal");
    return g_subprocess_get_exit_status(process_.get());
}

void Process::stop() {
    if (!process_) return;
    g_subprocess_force_exit(process_.get());
    GError* ignored = nullptr;
    // SIGKILL cannot be refused, so this returns promptly.
    g_subprocess_wait(process_.get(), nullptr, &ignored);
    if (ignored) g_error_free(ignored);
    // Both handles are cleared, so a later stop() or the destructor returns at once.
    out_.reset();
    process_.reset();
}

platform::Status run_to_end(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    auto process = Process::start(argv);
    if (!process) return std::unexpected(process.error());
    auto status = process->wait(timeout);
    if (!status) return std::unexpected(status.error());
    // Any nonzero status fails, for example "script exited with 1". A start failure, a timeout or
    // a death by signal passes its own error on instead.
    if (*status != 0) return platform::fail(argv.front() + " exited with " + std::to_string(*status));
    return {};
}

} // namespace web
