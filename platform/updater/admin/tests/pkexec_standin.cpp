// pkexec's stand-in, installed set-user-ID root by the test: it says it is
// waiting (KELMORA_STANDIN_GATE/paused), waits until the test lets it go
// (KELMORA_STANDIN_GATE/go, at most two minutes), then runs its command as
// root with a clean environment, as pkexec does once the administrator
// has agreed.
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* gate = std::getenv("KELMORA_STANDIN_GATE");
    if (argc < 2 || !gate) return 127;
    const std::string folder = gate;
    if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) return 127;
    const int paused = ::open((folder + "/paused").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (paused < 0) return 127;
    ::close(paused);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    struct stat st;
    while (::stat((folder + "/go").c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return 126;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char* clean[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
    ::execve(argv[1], argv + 1, clean);
    return 127;
}
