// The program as its own process: `serve` started separately and used by the
// other commands, Ctrl-C during a generation, and the demo.
#include <QelGenAI/ImageFiles.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CliFixture.h"

namespace {

using namespace QelCliTest;

// Waits until the file holds `text`; the file's contents then.
std::string WaitForText(const std::string& path, const std::string& text) {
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
  if (at == std::string::npos) return {};
  const size_t start = at + prefix.size();
  return text.substr(start, text.find('\n', start) - start);
}

bool Decodes(const std::string& path) {
  const std::string bytes = ReadFile(path);
  return AITools::DecodeImageFile(std::vector<uint8_t>(bytes.begin(), bytes.end())) != nullptr;
}

class CliProcessTest : public CliFixture {};

TEST_F(CliProcessTest, ServeInItsOwnProcessServesTheOtherCommands) {
  const long server = StartCli({"serve", "--port", "0", "--credits", "20"}, {}, m_folder);
  ASSERT_NE(server, 0);
  const std::string printed = WaitForText(PathOf("bg-stdout.txt"), "Token: ");
  const std::string url = LineAfter(printed, "Serving on ");
  const std::string token = LineAfter(printed, "Token: ");
  ASSERT_FALSE(url.empty()) << printed;
  ASSERT_GE(token.size(), 16u) << "a generated token is printed once";

  const Environment environment{{"QELGENAI_SERVICE_URL", url}, {"QELGENAI_TOKEN", token}};
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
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
    EXPECT_EQ(run.out.find(token), std::string::npos);
    EXPECT_EQ(run.err.find(token), std::string::npos);
  }
  EXPECT_TRUE(Decodes(PathOf("tree.png")));
  EXPECT_TRUE(Decodes(PathOf("cut.png")));

  InterruptCli(server);
  EXPECT_EQ(WaitCli(server, 30), 0);
  EXPECT_NE(ReadFile(PathOf("bg-stderr.txt")).find("Stopped"), std::string::npos);
}

TEST_F(CliProcessTest, ServeNeverPrintsATokenItWasGiven) {
  const std::string token = "given-token-never-shown";
  const long server = StartCli({"serve", "--port", "0"}, {{"QELGENAI_SERVICE_TOKEN", token}}, m_folder);
  ASSERT_NE(server, 0);
  const std::string printed = WaitForText(PathOf("bg-stdout.txt"), "Serving on ");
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
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    std::vector<std::string> args = {"serve", "--port", port};
    if (json) args.push_back("--json");
    const long server = StartCli(args, {}, m_folder);
    ASSERT_NE(server, 0);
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
    EXPECT_EQ(QelToUtf8(reply.GetObject().GetValue(L"error")->GetString()), expected);
  }
}

TEST_F(CliProcessTest, CtrlCCancelsAGenerationInFlight) {
  // A service whose generations take until the test lets them go.
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  QelService::ReferenceService::Options options;
  options.token = kToken;
  options.legalNoticeAccepted = true;
  QelService::ReferenceService slow(options);
  slow.SetRunHandler([&](const QelService::RunRequest& request) {
    entered = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!release && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return QelService::RunGenerationRequest(request);
  });
  ASSERT_NE(slow.Start(), 0) << slow.LastError();

  const long generation =
      StartCli({"generate", "--model", "qel-sketch-lite", "--prompt", "x", "--output", "never.png", "--json"},
               {{"QELGENAI_SERVICE_URL", slow.BaseUrl()}, {"QELGENAI_TOKEN", kToken}}, m_folder);
  ASSERT_NE(generation, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!entered && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(entered);
  InterruptCli(generation);
  const int exitCode = WaitCli(generation, 30);
  release = true;
  EXPECT_EQ(exitCode, 1);
  const Json reply = ParseJson(ReadFile(PathOf("bg-stdout.txt")));
  const Json* message = reply.IsObject() ? reply.GetObject().GetValue(L"message") : nullptr;
  ASSERT_TRUE(message != nullptr && message->IsString());
  EXPECT_EQ(QelToUtf8(message->GetString()), "Cancelled");
  EXPECT_TRUE(ReadFile(PathOf("never.png")).empty());
  slow.Stop();
}

TEST_F(CliProcessTest, DemoRunsTheWholeFlowAndLeavesItsPictures) {
  const CliRun run = RunCli({"demo", "--output", "pictures"}, {}, m_folder);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  for (const char* name : {"generated.png", "remixed.png", "cutout.png", "cutout-mask.png"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Decodes(PathOf(std::string("pictures/") + name)));
    EXPECT_NE(run.out.find(name), std::string::npos);
  }
  EXPECT_NE(run.out.find("refused: the legal notice has not been accepted yet"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("The pictures are in "), std::string::npos);
  EXPECT_EQ(run.out.find("Token"), std::string::npos);
}

}  // namespace
