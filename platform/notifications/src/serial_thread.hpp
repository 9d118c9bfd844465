#pragma once
// A plain thread that runs posted work one item at a time, in order.
// Threads: post() from any thread; the destructor from any other thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform::notifications {

class SerialThread {
  public:
    explicit SerialThread(std::string name);
    // Drops what has not started and joins once the running item returns.
    ~SerialThread();
    SerialThread(const SerialThread&) = delete;
    SerialThread& operator=(const SerialThread&) = delete;

    void post(std::function<void()> job);

  private:
    void loop(const std::string& name);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace platform::notifications
