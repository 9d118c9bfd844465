#include "loop_thread.hpp"

#include <pthread.h>

#include <future>

namespace platform::notifications {

namespace {
void run_guarded(const std::function<void()>& job) {
    // No exception may leave through GLib's dispatch.
    try {
        job();
    } catch (...) {
    }
}
} // namespace

bool Mailbox::post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (!open_) {
        lock.unlock();
        return false; // `job` is released by the caller's frame, outside the lock
    }
    jobs_.push_back(std::move(job));
    if (!scheduled_) {
        scheduled_ = true;
        // The source holds the mailbox, not the other way round, so a closed
        // mailbox and its context can go in either order.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &Mailbox::drain, new std::shared_ptr<Mailbox>(shared_from_this()),
                              [](gpointer data) { delete static_cast<std::shared_ptr<Mailbox>*>(data); });
        g_source_attach(source, context_);
        g_source_unref(source);
    }
    return true;
}

gboolean Mailbox::drain(gpointer data) {
    Mailbox& self = **static_cast<std::shared_ptr<Mailbox>*>(data);
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(self.mutex_);
        self.scheduled_ = false;
        if (!self.open_) return G_SOURCE_REMOVE;
        jobs.swap(self.jobs_);
    }
    for (auto& job : jobs) {
        {
            std::lock_guard lock(self.mutex_);
            if (!self.open_) break; // a job may stop the loop; the rest is dropped
        }
        run_guarded(job);
    }
    return G_SOURCE_REMOVE;
}

void Mailbox::close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    open_ = false;
    dropped.swap(jobs_);
    // `dropped` is released after the lock, as the frame unwinds in reverse.
}

LoopThread::LoopThread(std::string name)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)),
      mailbox_(std::make_shared<Mailbox>(context_.get())) {
    std::promise<void> running;
    auto started = running.get_future();
    thread_ = std::thread([this, name = std::move(name), &running] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        g_main_context_push_thread_default(context_.get());
        running.set_value();
        g_main_loop_run(loop_.get());
        if (last_) run_guarded(last_);
        g_main_context_pop_thread_default(context_.get());
    });
    started.wait();
}

void LoopThread::stop(std::function<void()> last) {
    if (stopped_) return;
    stopped_ = true;
    // Quit from inside the loop so that work posted earlier has run. The
    // mailbox closes only in this job, so the post is always taken.
    (void)mailbox_->post([this, last = std::move(last)]() mutable {
        last_ = std::move(last);
        mailbox_->close();
        g_main_loop_quit(loop_.get());
    });
    thread_.join();
}

LoopThread::~LoopThread() {
    stop({});
}

} // namespace platform::notifications
