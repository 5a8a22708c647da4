// The program as its own process: `serve` started separately and used by the
// other commands, Ctrl-C during a generation, and the demo.
#include <QelGenAI/ImageFiles.h>
#include <QelUtils/SystemIO.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CliFixture.h"

namespace {

using namespace QelCliTest;

// Waits until the file holds `text`; the file's contents then.
std::string WaitForText(const std::string& path, const std::string& text) {
  // Polls every 20 ms for at most 30 seconds. On timeout it returns whatever the file last held,
  // so the caller's own assertions fail and show the printed text.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string contents;
  while (std::chrono::steady_clock::now() < deadline) {
    contents = ReadFile(path);
    if (contents.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return contents;
}

// The rest of the line after `prefix`.
std::string LineAfter(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  // An empty result means the prefix was never printed; callers test for it, as with url.empty().
  if (at == std::string::npos) return {};
  const size_t start = at + prefix.size();
  // When no newline follows, find gives npos and substr clamps the length to the end, so a last
  // line without a line break is still returned whole.
  return text.substr(start, text.find('\n', start) - start);
}

// The names under `folder`, for a failure message.
std::string Listing(const std::string& folder) {
  std::string names;
  // Walks subfolders too, and writes each path relative to `folder` with forward slashes, for
  // example "sub/part.tmp".
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names += entry.path().lexically_relative(folder).generic_string() + "\n";
  }
  return names;
}

// True only when the bytes read from `path` decode as an image. A file that cannot be opened reads
// as no bytes.
bool Decodes(const std::string& path) {
  const std::string bytes = ReadFile(path);
  return AITools::DecodeImageFile(std::vector<uint8_t>(bytes.begin(), bytes.end())) != nullptr;
}

class CliProcessTest : public CliFixture {};

TEST_F(CliProcessTest, ServeInItsOwnProcessServesTheOtherCommands) {
  // --port 0 leaves the choice of port to the server, and the test learns the URL from the
  // "Serving on " line. The process writes bg-stdout.txt and bg-stderr.txt in the test folder.
  const long server = StartCli({"serve", "--port", "0", "--credits", "20"}, {}, m_folder);
  ASSERT_NE(server, 0);
  // The test waits for the token line, not the URL line, so both lines are expected in the one
  // snapshot that is parsed.
  const std::string printed = WaitForText(PathOf("bg-stdout.txt"), "Token: ");
  const std::string url = LineAfter(printed, "Serving on ");
  const std::string token = LineAfter(printed, "Token: ");
  ASSERT_FALSE(url.empty()) << printed;
  ASSERT_GE(token.size(), 16u) << "a generated token is printed once";

  // The commands reach the server only through these two variables. Spawn drops every other
  // inherited QELGENAI_ variable, so nothing from the test's own environment leaks in.
  const Environment environment{{"QELGENAI_SERVICE_URL", url}, {"QELGENAI_TOKEN", token}};
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  // The rows run in order and depend on each other: remove-background reads the tree.png that
  // generate wrote, and credits expects 18 of the 20 granted by --credits after the two pictures.
  const Row rows[] = {
      {{"accept-terms"}, "20\n"},
      {{"models", "--json"}, "\"internal_name\":\"qel-cutout-hd\""},
      {{"generate", "--model", "qel-sketch-lite", "--prompt", "green tree", "--output", "tree.png"},
       "tree.png\t512x512\n"},
      {{"remove-background", "tree.png", "--output", "cut.png", "--mask", "mask.png"}, "mask.png\t512x512\tmask\n"},
      {{"credits"}, "18\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front());
    const CliRun run = RunCli(row.args, environment, m_folder);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(row.out), std::string::npos) << run.out;
    // Neither stream of any command may echo the token.
    EXPECT_EQ(run.out.find(token), std::string::npos);
    EXPECT_EQ(run.err.find(token), std::string::npos);
  }
  EXPECT_TRUE(Decodes(PathOf("tree.png")));
  EXPECT_TRUE(Decodes(PathOf("cut.png")));

  // InterruptCli sends SIGINT. A clean stop is expected to exit with 0 and to print "Stopped" on
  // stderr.
  InterruptCli(server);
  EXPECT_EQ(WaitCli(server, 30), 0);
  EXPECT_NE(ReadFile(PathOf("bg-stderr.txt")).find("Stopped"), std::string::npos);
}

TEST_F(CliProcessTest, ServeNeverPrintsATokenItWasGiven) {
  const std::string token = "given-token-never-shown";
  // The token is supplied through QELGENAI_SERVICE_TOKEN instead of being generated, so no "Token"
  // line may appear. Both captured streams are searched for the value.
  const long server = StartCli({"serve", "--port", "0"}, {{"QELGENAI_SERVICE_TOKEN", token}}, m_folder);
  ASSERT_NE(server, 0);
  const std::string printed = WaitForText(PathOf("bg-stdout.txt"), "Serving on ");
  // The server is stopped before the checks, so both files hold everything it wrote.
  InterruptCli(server);
  EXPECT_EQ(WaitCli(server, 30), 0);
  EXPECT_NE(printed.find("Serving on http://127.0.0.1:"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Token"), std::string::npos);
  EXPECT_EQ(ReadFile(PathOf("bg-stdout.txt")).find(token), std::string::npos);
  EXPECT_EQ(ReadFile(PathOf("bg-stderr.txt")).find(token), std::string::npos);
}

TEST_F(CliProcessTest, ServeRefusesAPortSomethingListensOn) {
  const std::string port = s_service->BaseUrl().substr(s_service->BaseUrl().rfind(':') + 1);
  const std::string expected = "cannot listen on 127.0.0.1:" + port + ": Address already in use";
  // Both output modes must report the error on stderr with the "qelgenai: " prefix. With --json a
  // report object must also appear on stdout.
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    std::vector<std::string> args = {"serve", "--port", port};
    if (json) args.push_back("--json");
    const long server = StartCli(args, {}, m_folder);
    ASSERT_NE(server, 0);
    // A server that did manage to listen would not exit. After 10 seconds WaitCli kills it and
    // gives -1, which fails the exit-code check below.
    const int exitCode = WaitCli(server, 10);
    if (exitCode == -1) {
      InterruptCli(server);
      WaitCli(server, 10);
    }
    EXPECT_EQ(exitCode, 1);
    EXPECT_NE(ReadFile(PathOf("bg-stderr.txt")).find("qelgenai: " + expected + "\n"), std::string::npos)
        << ReadFile(PathOf("bg-stderr.txt"));
    if (!json) continue;
    const Json reply = ParseJson(ReadFile(PathOf("bg-stdout.txt")));
    ASSERT_TRUE(reply.IsObject()) << ReadFile(PathOf("bg-stdout.txt"));
    EXPECT_FALSE(reply.GetObject().GetValue(L"ok")->GetBool());
    // The report's "error" holds the message without the "qelgenai: " prefix.
    EXPECT_EQ(QelToUtf8(reply.GetObject().GetValue(L"error")->GetString()), expected);
  }
}

// A service that holds a generation where the test wants it: in the wait
// for the answer, or in the result's download after its first bytes. The
// catalogue comes from the fixture's service.
// Where a generation is held: its catalogue request, the run, the download.
enum class Stall { kCatalogue, kRun, kDownload };

class StallingService {
 public:
  StallingService(const std::string& catalogueUrl, Stall stall) {
    // Unless the catalogue itself is held, the request body and Authorization header are forwarded
    // to the real catalogue and its body is passed back. A failed forward leaves the response
    // empty.
    m_server.Post("/v1/GenAI/list",
                  [this, catalogueUrl, stall](const httplib::Request& request, httplib::Response& response) {
                    if (stall == Stall::kCatalogue) {
                      m_stalled = true;
                      Hold();
                      return;
                    }
                    httplib::Client client(catalogueUrl);
                    const httplib::Result reply =
                        client.Post("/v1/GenAI/list", {{"Authorization", request.get_header_value("Authorization")}},
                                    request.body, "application/json");
                    if (reply) response.set_content(reply->body, "application/json");
                  });
    // The run always answers success and names /v1/files/r as the result, after holding when the
    // stall is kRun.
    m_server.Post("/v1/GenAI/run", [this, stall](const httplib::Request&, httplib::Response& response) {
      if (stall == Stall::kRun) {
        m_stalled = true;
        Hold();
      }
      response.set_content(R"({"success": true, "body": "{\"credits\": 5}", "files": {"dst_image": "/v1/files/r"}})",
                           "application/json");
    });
    m_server.Get("/v1/files/r", [this](const httplib::Request&, httplib::Response& response) {
      // The download announces 1 << 20 = 1048576 bytes but writes only the first 4096. The next
      // call, at offset 4096, holds and then returns false to abort the transfer, so the client
      // sees a download that began and never finished.
      response.set_content_provider(1 << 20, "application/octet-stream",
                                    [this](size_t offset, size_t, httplib::DataSink& sink) {
                                      if (offset > 0) {
                                        m_stalled = true;
                                        Hold();
                                        return false;
                                      }
                                      const std::string first(4096, 'x');
                                      return sink.write(first.data(), first.size());
                                    });
    });
    // Binding before listening makes the port known inside the constructor. The wait loop blocks
    // until the server thread is running, and is skipped when binding failed and gave a port below
    // 1.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (m_port > 0 && !m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~StallingService() {
    // m_release is set first so any handler inside Hold returns at once. Otherwise stop and join
    // could wait for a held handler's 30-second limit.
    m_release = true;
    m_server.stop();
    m_thread.join();
  }

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  // Waits until a generation is held; false after 30 seconds.
  bool WaitUntilStalled() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!m_stalled && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_stalled;
  }

 private:
  // Polls every 10 ms. The 30-second limit keeps a handler from blocking forever if the release
  // never comes.
  void Hold() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!m_release && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  // Both flags are written and read by different threads: the server's worker threads and the test
  // thread.
  std::atomic<bool> m_stalled{false};
  std::atomic<bool> m_release{false};
};

TEST_F(CliProcessTest, SignalsCancelTheExchangeAndLeaveNoTemporaryFile) {
  struct Row {
    const char* name;
    Stall stall;
    std::vector<int> signals;  // sent at once
    int exitCode;
    const char* reported;  // the JSON report's error; null: the program ends with none
  };
  constexpr const char* kNothingWritten = "interrupted; nothing was written";
  const Row rows[] = {
      {"Ctrl-C while the catalogue is read",
       Stall::kCatalogue,
       {SIGINT},
       130,
       "interrupted; cannot read the catalogue: Cancelled"},
      {"Ctrl-C while waiting", Stall::kRun, {SIGINT}, 130, kNothingWritten},
      {"Ctrl-C in the download", Stall::kDownload, {SIGINT}, 130, kNothingWritten},
#ifdef _WIN32
      // Windows has no SIGTERM or SIGHUP to send, but console events.
      {"Ctrl-Break while waiting", Stall::kRun, {SIGBREAK}, 130, kNothingWritten},
      // Windows ends the program right after a console's close: it ends
      // at once, counted as SIGTERM, with no report.
      {"console closed in the download", Stall::kDownload, {SIGTERM}, 128 + SIGTERM, nullptr},
      // Console events are not merged: the second Ctrl-C ends the program.
      {"a second Ctrl-C in the download", Stall::kDownload, {SIGINT, SIGINT}, 130, nullptr},
#else
      {"SIGTERM while waiting", Stall::kRun, {SIGTERM}, 128 + SIGTERM, kNothingWritten},
      {"SIGHUP while waiting", Stall::kRun, {SIGHUP}, 128 + SIGHUP, kNothingWritten},
      // Two of one kind may merge into one; two kinds arrive as two.
      {"a second signal in the download", Stall::kDownload, {SIGINT, SIGTERM}, 130, nullptr},
#endif
  };
  // Each row gets a fresh temporary folder and a fresh StallingService. The service is destroyed
  // at the end of the iteration, which releases any held handler.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string temporary = PathOf("tmp");
    std::filesystem::create_directory(temporary);
    StallingService service(s_service->BaseUrl(), row.stall);
    const long generation =
        StartCli({"generate", "--model", "qel-sketch-lite", "--prompt", "x", "--output", "never.png", "--json"},
                 {{"QELGENAI_SERVICE_URL", service.BaseUrl()},
                  {"QELGENAI_TOKEN", kToken},
                  {SystemIO::Environment::TempFolderVariable(), temporary}},
                 m_folder);
    ASSERT_NE(generation, 0);
    // Signals are sent only once the service reports a hold, so they arrive in the phase the row
    // names.
    ASSERT_TRUE(service.WaitUntilStalled());
    if (row.stall == Stall::kDownload) {
      ASSERT_FALSE(std::filesystem::is_empty(temporary)) << "the download has begun in its temporary folder";
    }
    for (int signal : row.signals) SignalCli(generation, signal);
    EXPECT_EQ(WaitCli(generation, 30), row.exitCode);
    // A null `reported` means the program ends without a report, so stdout is not parsed.
    if (row.reported != nullptr) {
      const Json reply = ParseJson(ReadFile(PathOf("bg-stdout.txt")));
      EXPECT_FALSE(IsTrue(reply, L"ok"));
      EXPECT_EQ(TextOf(reply, L"error"), row.reported);
    }
    // Whatever the phase, neither the output file nor any temporary file may remain.
    EXPECT_FALSE(std::filesystem::exists(PathOf("never.png")));
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "every temporary file is gone, not\n" << Listing(temporary);
    std::filesystem::remove_all(temporary);
  }
}

TEST_F(CliProcessTest, DemoRunsTheWholeFlowAndLeavesItsPictures) {
  // No variables are given, and Spawn still strips the inherited QELGENAI_ ones, so the demo runs
  // only with its own setup.
  const CliRun run = RunCli({"demo", "--output", "pictures"}, {}, m_folder);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  for (const char* name : {"generated.png", "remixed.png", "cutout.png", "cutout-mask.png"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Decodes(PathOf(std::string("pictures/") + name)));
    EXPECT_NE(run.out.find(name), std::string::npos);
  }
  // The demo's story includes a command refused before the legal notice is accepted.
  EXPECT_NE(run.out.find("refused: the legal notice has not been accepted yet"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("The pictures are in "), std::string::npos);
  EXPECT_EQ(run.out.find("Token"), std::string::npos);

  // With --json the story goes to stderr and stdout is one report.
  const CliRun json = RunCli({"demo", "--output", "pictures", "--json"}, {}, m_folder);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Json reply = ParseJson(json.out);
  EXPECT_TRUE(IsTrue(reply, L"ok"));
  // Member gives a null Json for a missing key, so a missing or non-array "pictures" counts as 0
  // and fails against the expected 4.
  EXPECT_EQ(Member(reply, L"pictures").IsArray() ? Member(reply, L"pictures").GetArray().GetSize() : 0u, 4u);
  EXPECT_NE(json.err.find("The pictures are in "), std::string::npos);
}

}  // namespace
