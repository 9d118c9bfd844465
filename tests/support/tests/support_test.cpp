// The shared test support itself: children are read, waited on and ended
// within their deadlines, the folders and environments come and go with
// their owners, and the HTTPS server answers, logs, holds and changes routes.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>

#include <glib.h>

#include "support/base64.hpp"
#include "support/bus.hpp"
#include "support/display.hpp"
#include "support/folders.hpp"
#include "support/https_server.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;

// The script prints a line, waits for one line of input, echoes it back and exits with 3, so each
// read and write must come in that order.
TEST(Process, ReadsLinesWritesInputAndGivesTheExitStatus) {
    auto echo = Process::start({.argv = {"sh", "-c", "echo first; read line; echo \"got $line\"; exit 3"},
                                .input = Stream::pipe,
                                .output = Stream::pipe});
    ASSERT_TRUE(echo) << echo.error().message;
    EXPECT_EQ(echo->read_line(), "first");
    echo->write_line("hello");
    EXPECT_EQ(echo->read_line(), "got hello");
    // After the exit the pipe reports end of file with no partial line left, so read_line fails.
    EXPECT_FALSE(echo->read_line()); // the output ended
    EXPECT_EQ(echo->wait_exit(), 3);
}

// sleep never writes, so read_line and wait_exit each time out after 200 ms; the 30 s bound checks
// neither blocked for the child's life.
TEST(Process, ADeadlinePassesWhileTheChildRunsAndASignalIsReported) {
    auto sleeper = Process::start({.argv = {"sleep", "600"}, .output = Stream::pipe});
    ASSERT_TRUE(sleeper);
    const auto before = Clock::now();
    EXPECT_FALSE(sleeper->read_line(200ms));
    EXPECT_FALSE(sleeper->wait_exit(200ms));
    EXPECT_LT(Clock::now() - before, 30s);
    EXPECT_TRUE(sleeper->running());
    sleeper->signal(SIGKILL);
    EXPECT_EQ(sleeper->wait_exit(), 128 + SIGKILL);
}

// The Process is destroyed while sleep runs; release kills and reaps it, so signal 0 to its pid
// fails.
TEST(Process, EndsAChildStillRunningWhenItGoes) {
    pid_t pid = -1;
    {
        auto sleeper = Process::start({.argv = {"sleep", "600"}});
        ASSERT_TRUE(sleeper);
        pid = sleeper->pid();
    }
    EXPECT_NE(::kill(pid, 0), 0) << "the child is gone and reaped";
}

TEST(Process, SetsAndRemovesEnvironmentAndWritesOutputToFiles) {
    // The same whether the child is forked or spawned sharing this process's memory.
    for (const bool share_memory : {false, true}) {
        // KELMORA_SUPPORT_TEST_GONE is set here only so the Spawn can remove it: the child echoes
        // just "set", prints the working directory it was given, and exits with 4.
        SCOPED_TRACE(share_memory ? "spawned" : "forked");
        Folders folders;
        ::setenv("KELMORA_SUPPORT_TEST_GONE", "here", 1);
        const auto out = folders.tmp() / "out";
        auto status =
            run({.argv = {"sh", "-c", "echo \"${KELMORA_SUPPORT_TEST_SET}${KELMORA_SUPPORT_TEST_GONE}\"; pwd; exit 4"},
                 .environment = {{"KELMORA_SUPPORT_TEST_SET", "set"}, {"KELMORA_SUPPORT_TEST_GONE", {}}},
                 .working_directory = folders.home(),
                 .output = Stream::file,
                 .output_file = out,
                 .share_memory = share_memory});
        ::unsetenv("KELMORA_SUPPORT_TEST_GONE");
        ASSERT_EQ(status, 4);
        std::ifstream in(out);
        std::string first, second;
        std::getline(in, first);
        std::getline(in, second);
        EXPECT_EQ(first, "set");
        EXPECT_EQ(fs::path(second), folders.home());
        // A missing program either fails to start or exits nonzero, 127 from a forked child; only
        // a success would be wrong.
        const auto missing = run({.argv = {"/nonexistent/tool"}, .share_memory = share_memory});
        EXPECT_FALSE(missing && *missing == 0);
    }
    // printf writes no final newline, so the text comes back exactly as written; an exit of 2
    // makes output_of fail.
    EXPECT_EQ(output_of({"sh", "-c", "printf 'a\\nb'"}), "a\nb");
    EXPECT_FALSE(output_of({"sh", "-c", "exit 2"}));
    Gate gate;
    EXPECT_FALSE(Process::start({.argv = {"true"}, .gate = &gate, .share_memory = true}))
        << "a spawned child cannot wait at a gate";
}

// The forked child is held in become until the gate opens, so for 300 ms it neither ends nor
// creates the mark file.
TEST(Process, AGateHoldsChildrenUntilItOpens) {
    Folders folders;
    const auto mark = folders.tmp() / "mark";
    Gate gate;
    auto child = Process::start({.argv = {"sh", "-c", "touch '" + mark.string() + "'"}, .gate = &gate});
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->wait_exit(300ms));
    EXPECT_FALSE(fs::exists(mark));
    gate.open();
    EXPECT_EQ(child->wait_exit(), 0);
    EXPECT_TRUE(fs::exists(mark));
}

TEST(Wait, EventuallyHoldsOrGivesUpAtTheDeadline) {
    int looks = 0;
    // The condition is checked until it holds, so looks counts three tries.
    EXPECT_TRUE(eventually([&] { return ++looks == 3; }));
    EXPECT_EQ(looks, 3);
    const auto before = Clock::now();
    // A condition that never holds gives false, and not before the 100 ms.
    EXPECT_FALSE(eventually([] { return false; }, 100ms));
    EXPECT_GE(Clock::now() - before, 100ms);
    bool fired = false;
    // This timer can only fire if the wait iterates the default main context; a plain sleeping
    // wait would never see fired change.
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &fired);
    EXPECT_TRUE(eventually_on_main_context([&] { return fired; }));
}

// Folders makes its tree under the given prefix with a runtime folder of mode 0700 and an
// environment pointing at it; ScopedEnvironment applies that environment for its scope. At the
// closing brace both go, taking the tree and the HOME setting with them.
TEST(Folders, AreMadePrivateAndRemovedWithTheirOwner) {
    fs::path root;
    {
        Folders folders("kelmora-support-test");
        root = folders.root();
        EXPECT_TRUE(fs::is_directory(folders.data()));
        EXPECT_EQ(fs::status(folders.runtime()).permissions(), fs::perms::owner_all);
        EXPECT_EQ(folders.environment().at("XDG_DATA_HOME"), folders.data().string());
        EXPECT_EQ(folders.environment().at("GSETTINGS_BACKEND"), "memory");
        ScopedEnvironment environment(folders.environment());
        EXPECT_EQ(fs::path(std::getenv("HOME")), folders.home());
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_NE(fs::path(std::getenv("HOME") ? std::getenv("HOME") : ""), root / "home");
}

TEST(Base64, EncodesWithTheStandardAlphabetAndPadding) {
    // The first five cover the padding for input lengths 0 to 3 and 6; the last, built with its
    // length so the NUL stays, has high bytes chosen to make the result use + and /.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe>?", 5), "AP/+Pj8="},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(base64(bytes), text) << bytes.size();
}

// The default scope leaves this process's DBUS_SESSION_BUS_ADDRESS as it was, yet the bus answers:
// dbus-send exits 0 once ListNames is answered. Scope::this_process sets the variable to the bus.
TEST(PrivateBus, ListensAndIsNamedInThisProcessOnlyWhenAsked) {
    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string outer = before ? before : "";
    {
        PrivateBus bus;
        EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "", outer);
        EXPECT_EQ(run({"dbus-send", "--bus=" + bus.address(), "--print-reply", "--dest=org.freedesktop.DBus",
                       "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"}),
                  0);
    }
    PrivateBus bus(PrivateBus::Scope::this_process);
    EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), bus.address());
}

// With openbox on an 800x600 display, xdpyinfo reports that size and the manager sets
// _NET_SUPPORTING_WM_CHECK on the root window; DISPLAY is restored afterwards, and a bare display
// has no such property.
TEST(PrivateDisplay, IsThisProcesssDisplayWhileItLivesWithOrWithoutAManager) {
    const char* before = std::getenv("DISPLAY");
    const std::string outer = before ? before : "";
    {
        PrivateDisplay display({.manager = WindowManager::openbox, .width = 800, .height = 600});
        EXPECT_EQ(std::string(std::getenv("DISPLAY")), display.name());
        const auto info = output_of({"xdpyinfo"});
        ASSERT_TRUE(info) << info.error().message;
        EXPECT_NE(info->find("800x600 pixels"), std::string::npos);
        EXPECT_NE(output_of({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).value_or("").find("window id"),
                  std::string::npos);
    }
    EXPECT_EQ(std::getenv("DISPLAY") ? std::string(std::getenv("DISPLAY")) : "", outer);
    PrivateDisplay bare;
    EXPECT_EQ(output_of({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).value_or("").find("window id"),
              std::string::npos);
}

class Server : public testing::Test {
  protected:
    // The home folder is the server's file root, holding file.txt; / answers with HTML, and
    // /teapot with status 418 and a short plain body.
    void SetUp() override {
        std::ofstream(folders.home() / "file.txt") << "from a file";
        auto started = HttpsServer::start(
            {.routes = {{"/", html("<p>home")},
                        {"/teapot", {.status = 418, .headers = {{"Content-Type", "text/plain"}}, .body = "short"}}},
             .root = folders.home()});
        ASSERT_TRUE(started) << started.error().message;
        server.emplace(std::move(*started));
    }

    // A request made as a client does, trusting the test authority only:
    // the body and the status, or "failed" when no answer came.
    std::string fetch(const std::string& url, const std::string& header = {}) {
        return output_of(client(url, header)).value_or("failed");
    }
    // The script takes the CA file, the URL and an optional "Name: value" header, and prints the
    // body, a space and the status with no newline; an error status still prints its body, so 404
    // and 418 answers compare like 200 ones.
    static std::vector<std::string> client(const std::string& url, const std::string& header = {}) {
        static constexpr const char* script = R"PY(
import ssl, sys, urllib.error, urllib.request
request = urllib.request.Request(sys.argv[2])
if sys.argv[3]:
    name, value = sys.argv[3].split(": ", 1)
    request.add_header(name, value)
context = ssl.create_default_context(cafile=sys.argv[1])
try:
    with urllib.request.urlopen(request, context=context, timeout=50) as answer:
        print(answer.read().decode(), answer.status, end="")
except urllib.error.HTTPError as error:
    print(error.read().decode(), error.code, end="")
)PY";
        return {"python3", "-c", script, test_tls().ca.string(), url, header};
    }

    Folders folders;
    std::optional<HttpsServer> server;
};

TEST_F(Server, AnswersFromRoutesThenFilesAndLogsEveryRequest) {
    // Routes are tried first, then files under root, and a query stays in the logged path. An
    // unknown path and one climbing out of root both get "not found 404".
    EXPECT_EQ(fetch(server->url("/?a=1")), "<p>home 200");
    EXPECT_EQ(fetch(server->url("/file.txt", "127.0.0.1")), "from a file 200");
    EXPECT_EQ(fetch(server->url("/report?seen%20it%21"), "X-Probe: yes"), "not found 404");
    EXPECT_EQ(fetch(server->url("/../../etc/passwd")), "not found 404");

    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/?a=1");
    // The client's Host header is localhost with the port, as url builds it.
    EXPECT_EQ(seen[0].host, "localhost:" + std::to_string(server->port()));
    EXPECT_EQ(seen[2].headers.at("x-probe"), "yes");
    // The query of /report is percent-decoded, so "seen%20it%21" is reported as "seen it!".
    EXPECT_EQ(server->reports(), std::vector<std::string>{"seen it!"});
    EXPECT_EQ(server->count("/?a=1"), 1u);
    EXPECT_TRUE(server->wait_for("/file.txt"));
    // A path never requested makes wait_for give up after 100 ms.
    EXPECT_FALSE(server->wait_for("/never", 1, 100ms));
}

TEST_F(Server, RoutesChangeWhileItRunsAndAFixedPortIsTakenAgain) {
    EXPECT_EQ(fetch(server->url("/teapot")), "short 418");
    // set_routes swaps the whole table while the server runs.
    ASSERT_TRUE(server->set_routes({{"/teapot", html("now a page")}}));
    EXPECT_EQ(fetch(server->url("/teapot")), "now a page 200");

    const auto port = server->port();
    // Destroying the server frees its port, so a new server can bind the same one.
    server.reset();
    auto again = HttpsServer::start({.routes = {{"/", html("again")}}, .port = port});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(fetch(again->url("/")), "again 200");
}

TEST_F(Server, LogsTheVersionAndTheHeadersInTheOrderAndSpellingTheyCame) {
    // A request written out by hand, so its version and headers are exactly
    // what the log must show.
    static constexpr const char* raw = R"PY(
import socket, ssl, sys
context = ssl.create_default_context(cafile=sys.argv[1])
with socket.create_connection(("127.0.0.1", int(sys.argv[2]))) as plain:
    with context.wrap_socket(plain, server_hostname="localhost") as tls:
        tls.sendall(b"GET / HTTP/1.0\r\nX-Second: b\r\nHost: localhost\r\nx-first: a\r\nX-Second: c\r\n\r\n")
        print(tls.recv(12).decode(), end="")
)PY";
    // The raw request is HTTP/1.0 with a repeated header in mixed case; the first 12 bytes of the
    // answer are the status line's version and code.
    EXPECT_EQ(output_of({"python3", "-c", raw, test_tls().ca.string(), std::to_string(server->port())}),
              "HTTP/1.1 200");
    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].version, "HTTP/1.0");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // header_list keeps order, spelling and duplicates, while header() matches names without
    // regard to case and gives the first.
    EXPECT_EQ(seen[0].header_list,
              (Pairs{{"X-Second", "b"}, {"Host", "localhost"}, {"x-first", "a"}, {"X-Second", "c"}}));
    EXPECT_EQ(seen[0].header("x-SECOND"), "b"); // the first of that name
    EXPECT_EQ(seen[0].header("X-First"), "a");
    EXPECT_EQ(seen[0].header("X-Absent"), std::nullopt);
}

TEST_F(Server, AHeldRequestIsAnsweredFromTheRouteThatReplacesItsOwn) {
    // Stall::head makes the server hold the request unanswered; the client runs as its own process
    // so the test can change the route meanwhile.
    ASSERT_TRUE(server->set_route("/held", {.stall = Stall::head}));
    auto client_process = Process::start({.argv = client(server->url("/held")), .output = Stream::pipe});
    ASSERT_TRUE(client_process) << client_process.error().message;
    ASSERT_TRUE(server->wait_for("/held"));
    EXPECT_EQ(client_process->wait_exit(300ms), std::nullopt) << "answered while held";

    // Replacing the held route answers the waiting request from the new one; count 1 shows it was
    // not sent twice.
    ASSERT_TRUE(server->set_route("/held", html("released")));
    EXPECT_EQ(client_process->read_all(), "released 200");
    EXPECT_EQ(client_process->wait_exit(), 0);
    EXPECT_EQ(server->count("/held"), 1u);
    EXPECT_EQ(fetch(server->url("/teapot")), "short 418") << "set_route keeps the other routes";
}

TEST_F(Server, BinaryBodiesRedirectChainsAndRepeatedBodies) {
    // The length 11 keeps the NUL and the bytes after it; the client prints the body in hex so the
    // bytes can be compared.
    const std::string bytes{"\x00\xff\x1f\x8b text \xc3", 11};
    ASSERT_TRUE(server->set_route("/bytes", {.body = bytes}));
    ASSERT_TRUE(server->set_route("/chain", {.redirects = kelmora::test::Redirects{3, "/teapot"}}));
    ASSERT_TRUE(server->set_route("/many", {.repeat = kelmora::test::Repeat{"ab", 3}}));
    static constexpr const char* hex = R"PY(
import ssl, sys, urllib.request
context = ssl.create_default_context(cafile=sys.argv[1])
with urllib.request.urlopen(sys.argv[2], context=context, timeout=50) as answer:
    print(answer.read().hex(), end="")
)PY";
    EXPECT_EQ(output_of({"python3", "-c", hex, test_tls().ca.string(), server->url("/bytes")}).value_or("failed"),
              "00ff1f8b207465787420c3");
    // Redirects{3, "/teapot"} sends /chain through ?hop=1 and ?hop=2 to the target, as paths()
    // logs, so the client ends at the teapot's 418.
    EXPECT_EQ(fetch(server->url("/chain")), "short 418");
    EXPECT_EQ(server->paths(),
              (std::vector<std::string>{"/bytes", "/chain", "/chain?hop=1", "/chain?hop=2", "/teapot"}));
    // Repeat{"ab", 3} sends the piece three times.
    EXPECT_EQ(fetch(server->url("/many")), "ababab 200");
}

TEST_F(Server, AnUntrustedCertificateIsRefused) {
    // A certificate not issued by the test authority makes urlopen fail with an error other than
    // HTTPError, so the script exits nonzero and fetch gives "failed".
    auto untrusted = HttpsServer::start(
        {.routes = {{"/", html("x")}}, .certificate = std::pair{test_tls().untrusted_cert, test_tls().untrusted_key}});
    ASSERT_TRUE(untrusted);
    EXPECT_EQ(fetch(untrusted->url("/")), "failed");
}

} // namespace
} // namespace kelmora::test
