#pragma once
// A thread running a GLib main loop of its own, and a mailbox that carries
// work to it in the order posted. The mailbox may outlive the thread: work
// posted after the thread stopped is dropped, never run.
//
// Threads: post() from any thread; the work runs on the loop thread.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "glib_handles.hpp"

namespace platform::notifications {

class Mailbox : public std::enable_shared_from_this<Mailbox> {
  public:
    explicit Mailbox(GMainContext* context) : context_(context) {}
    // Runs `job` on the loop thread after everything posted before it.
    // Returns false when the loop has stopped; the job is then dropped.
    [[nodiscard]] bool post(std::function<void()> job);
    // Stops delivery and drops what is still waiting (on the caller's thread).
    void close();

  private:
    static gboolean drain(gpointer self);
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool scheduled_ = false;
    bool open_ = true;
    GMainContext* context_; // owned by the LoopThread, alive while open_
};

class LoopThread {
  public:
    explicit LoopThread(std::string name);
    // Stops the loop and joins the thread. Must not be called on the thread.
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }
    GMainContext* context() const { return context_.get(); }
    bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Runs `last` on the loop thread after the mailbox has closed, then ends
    // the loop and joins. Called once; the destructor does it otherwise.
    void stop(std::function<void()> last);

  private:
    glib::Context context_;
    glib::Loop loop_;
    std::shared_ptr<Mailbox> mailbox_;
    std::function<void()> last_;
    std::thread thread_;
    bool stopped_ = false;
};

} // namespace platform::notifications
