// The command layer over real HTTP on loopback against a server that
// misbehaves: refused and reset connections, silence, stalls, endless and
// truncated bodies, slow replies, busy statuses with and without
// Retry-After, redirects, and returned files that fail or live elsewhere.
// Each case must end within the configured timeouts (per try, plus the
// retry waits) and a second, with the error text a user is shown, the
// right number of tries, no file left behind, and the token seen by no
// origin but the service's.
#include <QelUtils/Stream.h>
#include <QelWebService/KelvoCommand.h>
#include <QelWebService/ServiceSettings.h>
#include <QelWebService/Transport.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "FaultServer.h"
#include "LoopbackTestState.h"

namespace {

using namespace std::chrono_literals;
using QelFaultTest::FaultServer;
using QelWebService::KelvoCommandResponse;
using Fault = FaultServer::Fault;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr const char* kToken = "fault-token-93be41";
constexpr Milliseconds kConnectTimeout = 500ms;
constexpr Milliseconds kRequestTimeout = 1500ms;
// What a case may take beyond its timeouts and retry waits.
constexpr Milliseconds kSlack = 1000ms;
// How much earlier than asked a timer of the network library may fire.
constexpr Milliseconds kTimerGrain = 20ms;

const std::wstring kCannotReach = L"Cannot reach the service: ";
const std::wstring kDownloadFailed = L"Download failed: ";
const std::wstring kTimedOut = L"The service did not answer in time";
const std::wstring kInvalid = L"Invalid reply from the service";

// The answer with 100 KB of extra header lines: past the transport's limit,
// below libcurl's own.
FaultServer::Answer WithHugeHead(FaultServer::Answer answer) {
  for (int i = 0; i < 1000; ++i) answer.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(100, 'f'));
  return answer;
}

struct NamedCommand : QelWebService::CKelvoCommand {
  explicit NamedCommand(QelString name) : m_name(std::move(name)) {}
  QelString GetCommandName() const override { return m_name; }
  QelString m_name;
};

struct Outcome {
  KelvoCommandResponse response;
  Milliseconds elapsed{};
};

// The error text a user is shown: exactly `text`, or `text` followed by the
// network library's reason.
struct ExpectedError {
  std::wstring text;
  bool reasonFollows = false;
};

void ExpectError(const QelString& actual, const ExpectedError& expected) {
  if (expected.reasonFollows) {
    EXPECT_TRUE(actual.starts_with(expected.text)) << QelToUtf8(actual);
    EXPECT_GT(actual.size(), expected.text.size()) << "no reason given";
  } else {
    EXPECT_EQ(actual, expected.text);
  }
}

Milliseconds Sum(const std::vector<Milliseconds>& waits) { return std::accumulate(waits.begin(), waits.end(), 0ms); }

std::string Envelope(const std::string& files) {
  return R"({"success":true,"body":"{\"credits\":3}","files":{)" + files + "}}";
}

class NetworkFaultTest : public ::testing::Test {
 protected:
  // One temporary folder for the whole program, entered before the layer
  // makes its download folder there, so that every file it leaves shows.
  static void SetUpTestSuite() { ASSERT_TRUE(State().Enter(L"qel-faults-")); }
  static void TearDownTestSuite() { State().Restore(); }

  void SetUp() override {
    ASSERT_NE(m_service.Port(), 0);
    ASSERT_NE(m_elsewhere.Port(), 0);
    m_previousTransport = QelWebService::GetTransport();
    QelWebService::SetTransport(nullptr);
    m_previousSettings = QelWebService::GetServiceSettings();
  }

  void TearDown() override {
    m_service.Stop();
    m_elsewhere.Stop();
    // The token went to the service's own origin and nowhere else: the
    // other origin heard nothing, and nothing reached the service under
    // another host name (a followed redirect would).
    EXPECT_TRUE(m_elsewhere.Requests().empty());
    for (const FaultServer::Request& request : m_service.Requests()) {
      SCOPED_TRACE(request.target);
      ASSERT_NE(request.Header("Host"), nullptr);
      EXPECT_EQ(*request.Header("Host"), m_service.HostPort());
      ASSERT_NE(request.Header("Authorization"), nullptr);
      EXPECT_EQ(*request.Header("Authorization"), std::string("Bearer ") + kToken);
    }
    QelWebService::SetServiceSettings(m_previousSettings);
    QelWebService::SetTransport(m_previousTransport);
    QelWebService::ClearReplyCache();
  }

  // Sends the request with `upload` (when not empty) as its "src_image".
  static Outcome Send(const std::string& baseUrl, const char* command, const char* request,
                      Milliseconds requestTimeout = kRequestTimeout, const std::string& upload = {}) {
    QelWebService::ServiceSettings settings;
    settings.baseUrl = baseUrl;
    settings.token = kToken;
    settings.connectTimeout = kConnectTimeout;
    settings.requestTimeout = requestTimeout;
    settings.cacheTtl = 0ms;
    QelWebService::SetServiceSettings(settings);
    NamedCommand sender(QelFromUtf8(command));
    QelWebService::KelvoCommandRequest message = sender.CreateRequest(QelFromUtf8(request));
    // As the catalogue and credits commands mark theirs.
    message.SetSafeToRepeat(std::string_view(request) == "list" || std::string_view(request) == "count");
    if (!upload.empty()) {
      QelUtils::Stream stream = QelUtils::MemStream::OpenOnRef(upload.data(), upload.size());
      EXPECT_TRUE(message.GetFiles()->AddFile(L"src_image", std::move(stream)));
    }
    const Clock::time_point start = Clock::now();
    Outcome outcome;
    outcome.response = sender.SendCommand(message);
    outcome.elapsed = std::chrono::duration_cast<Milliseconds>(Clock::now() - start);
    EXPECT_EQ(QelToUtf8(outcome.response.m_error).find(kToken), std::string::npos);
    return outcome;
  }

  // Regular files anywhere under the program's temporary folder (which
  // holds the layer's download folder).
  static std::vector<std::string> TemporaryFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(State().TempFolder())) {
      if (!entry.is_directory()) files.push_back(entry.path().string());
    }
    return files;
  }

  static std::string ReadFile(const QelString& path) {
    std::ifstream file(std::filesystem::path(QelToUtf8(path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  static QelTest::LoopbackTestState& State() {
    static QelTest::LoopbackTestState state;
    return state;
  }

  FaultServer m_service;    // the base URL's origin
  FaultServer m_elsewhere;  // another origin: must never be asked anything
  std::shared_ptr<QelWebService::ITransport> m_previousTransport;
  QelWebService::ServiceSettings m_previousSettings;
};

TEST_F(NetworkFaultTest, EachExchangeFaultEndsInTimeWithItsTextAndTries) {
  FaultServer closed;
  const std::string closedOrigin = closed.Origin();
  closed.Stop();  // its port refuses from now on

  const std::string envelope = R"({"success":true,"body":"[\"a\",\"b\",\"c\",\"d\",\"e\",\"f\"]"})";
  const auto busy = [](int status, const char* retryAfter = nullptr, std::string body = {}) {
    FaultServer::Headers headers;
    if (retryAfter != nullptr) headers.emplace_back("Retry-After", retryAfter);
    return FaultServer::Status(status, std::move(headers), std::move(body));
  };
  const auto redirect = [](int status, std::string location) {
    return FaultServer::Status(status, {{"Location", std::move(location)}});
  };
  const std::string otherHostName = "http://localhost:" + std::to_string(m_service.Port());
  const std::vector<Milliseconds> kDefaultWaits = {500ms, 1000ms};
  const std::vector<Milliseconds> kNone;
  const FaultServer::Answer hugeHead = WithHugeHead(FaultServer::Json(envelope));

  struct Row {
    const char* name;
    const char* command;
    const char* request;
    std::vector<FaultServer::Answer> answers;  // none: the closed port
    std::vector<Milliseconds> waits;           // before each retry; tries = waits + 1
    bool success;
    ExpectedError error;
  };
  // clang-format off
  const Row rows[] = {
      {"closed port, count retried", "Credits", "count", {}, kDefaultWaits, false, {kCannotReach, true}},
      {"closed port, run once", "GenAI", "run", {}, kNone, false, {kCannotReach, true}},
      {"reset before the answer, list retried", "GenAI", "list", {FaultServer::Faulty(Fault::ResetBeforeAnswer)},
       kDefaultWaits, false, {kCannotReach, true}},
      {"reset before the answer, run once", "GenAI", "run", {FaultServer::Faulty(Fault::ResetBeforeAnswer)}, kNone,
       false, {kCannotReach, true}},
      {"never answered, list", "GenAI", "list", {FaultServer::Faulty(Fault::NoAnswer)}, kNone, false, {kTimedOut}},
      {"never answered, run", "GenAI", "run", {FaultServer::Faulty(Fault::NoAnswer)}, kNone, false, {kTimedOut}},
      {"headers then a stall", "Credits", "count", {FaultServer::Faulty(Fault::StallAfterHeaders, envelope)}, kNone,
       false, {kTimedOut}},
      {"endless body", "GenAI", "list", {FaultServer::Faulty(Fault::EndlessBody, {}, 5ms)}, kNone, false,
       {kTimedOut}},
      {"endless body announced as a terabyte", "GenAI", "list",
       {FaultServer::Answer{200, {{"Content-Length", "1099511627776"}}, {}, Fault::EndlessBody, 5ms}}, kNone, false,
       {kInvalid}},
      {"reset mid-body, list retried", "GenAI", "list", {FaultServer::Faulty(Fault::ResetMidBody, envelope)},
       kDefaultWaits, false, {kCannotReach, true}},
      {"reset mid-body, run once", "GenAI", "run", {FaultServer::Faulty(Fault::ResetMidBody, envelope)}, kNone, false,
       {kCannotReach, true}},
      {"truncated body, count retried", "Credits", "count", {FaultServer::Faulty(Fault::TruncatedBody, envelope)},
       kDefaultWaits, false, {kCannotReach, true}},
      {"truncated body, run once", "GenAI", "run", {FaultServer::Faulty(Fault::TruncatedBody, envelope)}, kNone,
       false, {kCannotReach, true}},
      {"one byte at a time", "GenAI", "list", {FaultServer::Faulty(Fault::OneByteAtATime, envelope, 1ms)}, kNone,
       true, {L""}},
      {"100 KB of headers, list not retried", "GenAI", "list", {hugeHead}, kNone, false, {kInvalid}},
      {"502 without Retry-After", "GenAI", "list", {busy(502)}, kDefaultWaits, false, {L"HTTP 502"}},
      {"503 with Retry-After 1 and an envelope", "Credits", "count",
       {busy(503, "1", R"({"success":false,"error":"Down for maintenance"})")}, {1000ms, 1000ms}, false,
       {L"Down for maintenance"}},
      {"504 with Retry-After 0", "GenAI", "list", {busy(504, "0")}, {0ms, 0ms}, false, {L"HTTP 504"}},
      {"Retry-After beyond ten seconds not honoured", "GenAI", "list", {busy(503, "3600")}, kDefaultWaits, false,
       {L"HTTP 503"}},
      {"503 then the reply", "Credits", "count", {busy(503, "0"), FaultServer::Json(R"({"success":true,"body":"42"})")},
       {0ms}, true, {L""}},
      {"503 on run not retried", "GenAI", "run", {busy(503, "0")}, kNone, false, {L"HTTP 503"}},
      {"502 on run not retried", "GenAI", "run", {busy(502)}, kNone, false, {L"HTTP 502"}},
      {"504 on acceptterms not retried", "Credits", "acceptterms", {busy(504, "0")}, kNone, false, {L"HTTP 504"}},
      {"301 to another port", "GenAI", "list", {redirect(301, m_elsewhere.Origin() + "/v1/GenAI/list")}, kNone, false,
       {L"HTTP 301"}},
      {"302 to another port, run", "GenAI", "run", {redirect(302, m_elsewhere.Origin() + "/v1/GenAI/run")}, kNone,
       false, {L"HTTP 302"}},
      {"307 to another host name", "Credits", "count", {redirect(307, otherHostName + "/v1/Credits/count")}, kNone,
       false, {L"HTTP 307"}},
  };
  // clang-format on

  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string prefix = "/exchange" + std::to_string(index++);
    const std::string path = prefix + "/v1/" + row.command + "/" + row.request;
    if (!row.answers.empty()) m_service.On(path, row.answers);
    const std::string baseUrl = row.answers.empty() ? closedOrigin : m_service.Origin() + prefix;

    const Outcome outcome = Send(baseUrl, row.command, row.request);
    EXPECT_EQ(outcome.response.m_bSuccess, row.success);
    ExpectError(outcome.response.m_error, row.error);
    if (row.success) {
      EXPECT_FALSE(outcome.response.m_body.empty());
    }

    const size_t tries = row.waits.size() + 1;
    Milliseconds least = Sum(row.waits);
    if (row.error.text == kTimedOut) least += kRequestTimeout - kTimerGrain;
    EXPECT_GE(outcome.elapsed, least);
    EXPECT_LE(outcome.elapsed, static_cast<int>(tries) * kRequestTimeout + Sum(row.waits) + kSlack);

    if (!row.answers.empty()) {
      const std::vector<FaultServer::Request> requests = m_service.Requests(path);
      ASSERT_EQ(requests.size(), tries);
      for (size_t i = 0; i + 1 < requests.size(); ++i) {
        SCOPED_TRACE("retry " + std::to_string(i + 1));
        const Milliseconds gap = std::chrono::duration_cast<Milliseconds>(requests[i + 1].at - requests[i].at);
        EXPECT_GE(gap, row.waits[i]);
        EXPECT_LE(gap, row.waits[i] + kSlack);
        ASSERT_NE(requests[i + 1].Header("X-Request-Id"), nullptr);
        EXPECT_EQ(*requests[i + 1].Header("X-Request-Id"), *requests[0].Header("X-Request-Id"));
      }
      ASSERT_NE(requests[0].Header("Authorization"), nullptr);
      EXPECT_EQ(*requests[0].Header("Authorization"), std::string("Bearer ") + kToken);
    }
    EXPECT_TRUE(TemporaryFiles().empty());
  }
}

// A connect that never completes is a failed connection: the service was
// never reached, so a request that is safe to repeat tries again.
TEST_F(NetworkFaultTest, ConnectTimeoutEndsAConnectThatNeverCompletes) {
  FaultServer unreachable(FaultServer::Mode::QueueFull);
  ASSERT_NE(unreachable.Port(), 0);
  struct Row {
    const char* command;
    const char* request;
    std::vector<Milliseconds> waits;  // before each retry; tries = waits + 1
  };
  const Row rows[] = {
      {"GenAI", "run", {}},
      {"GenAI", "list", {500ms, 1000ms}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    // A whole-request timeout far beyond the connect timeout, so that the
    // bounds tell which of the two ended each try.
    const Outcome outcome = Send(unreachable.Origin(), row.command, row.request, 10 * kConnectTimeout);
    EXPECT_FALSE(outcome.response.m_bSuccess);
    ExpectError(outcome.response.m_error, {kCannotReach, true});
    const int tries = static_cast<int>(row.waits.size()) + 1;
    EXPECT_GE(outcome.elapsed, tries * (kConnectTimeout - kTimerGrain) + Sum(row.waits));
    EXPECT_LE(outcome.elapsed, tries * kConnectTimeout + Sum(row.waits) + kSlack);
    EXPECT_TRUE(TemporaryFiles().empty());
  }
}

TEST_F(NetworkFaultTest, AStalledUploadEndsAtTheRequestTimeout) {
  // Larger than the socket buffers on both sides can hold, so that sending
  // itself blocks.
  const std::string image(32u << 20, 'i');
  m_service.On("/v1/GenAI/run", {FaultServer::Faulty(Fault::StallBeforeBody)});
  const Outcome outcome = Send(m_service.Origin(), "GenAI", "run", kRequestTimeout, image);
  EXPECT_FALSE(outcome.response.m_bSuccess);
  EXPECT_EQ(outcome.response.m_error, kTimedOut);
  EXPECT_GE(outcome.elapsed, kRequestTimeout - kTimerGrain);
  EXPECT_LE(outcome.elapsed, kRequestTimeout + kSlack);
  EXPECT_EQ(m_service.Requests("/v1/GenAI/run").size(), 1u);
  EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(NetworkFaultTest, ATimeoutOfZeroIsNoEndlessWait) {
  // A silent service that gives up after a while, so that a wait without
  // limit shows as a late, wrong answer instead of a hung test.
  m_service.On("/v1/GenAI/run", {FaultServer::Faulty(Fault::NoAnswer, {}, 3 * kSlack)});
  for (const Milliseconds timeout : {0ms, -1ms}) {
    SCOPED_TRACE(timeout.count());
    const Outcome outcome = Send(m_service.Origin(), "GenAI", "run", timeout);
    EXPECT_FALSE(outcome.response.m_bSuccess);
    // Whether the clock ran out before or after the connection was made.
    const QelString& error = outcome.response.m_error;
    EXPECT_TRUE(error == kTimedOut || error.starts_with(kCannotReach)) << QelToUtf8(error);
    EXPECT_LE(outcome.elapsed, kSlack);
  }
}

TEST_F(NetworkFaultTest, ASilentServiceHoldsUpNoOtherExchange) {
  m_service.On("/v1/GenAI/run", {FaultServer::Faulty(Fault::NoAnswer)});
  m_service.On("/v1/GenAI/list", {FaultServer::Json(R"({"success":true,"body":"[]"})")});
  const std::string origin = m_service.Origin();
  std::future<Outcome> stalled = std::async(std::launch::async, [&origin] { return Send(origin, "GenAI", "run"); });
  while (m_service.Requests("/v1/GenAI/run").empty() && stalled.wait_for(1ms) == std::future_status::timeout) {
  }
  const Outcome quick = Send(origin, "GenAI", "list");
  EXPECT_TRUE(quick.response.m_bSuccess) << QelToUtf8(quick.response.m_error);
  EXPECT_LE(quick.elapsed, kSlack);
  EXPECT_EQ(stalled.wait_for(0ms), std::future_status::timeout);  // still waiting for its answer
  EXPECT_EQ(stalled.get().response.m_error, kTimedOut);
}

TEST_F(NetworkFaultTest, ReturnedFilesThatFailOrLiveElsewhereLeaveNothingBehind) {
  const std::string good = "good file bytes";
  const std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'p');
  const auto file = [](Fault fault, std::string body, Milliseconds pause = {}) {
    FaultServer::Answer answer = FaultServer::Faulty(fault, std::move(body), pause);
    answer.headers = {{"Content-Type", "application/octet-stream"}};
    return answer;
  };
  const std::string otherHostName = "http://localhost:" + std::to_string(m_service.Port());
  const std::string elsewhere = m_elsewhere.Origin();
  const FaultServer::Answer hugeHead = WithHugeHead(file(Fault::None, image));

  struct Row {
    const char* name;
    // The second file's URL; "" for a path on the service ("<prefix>/files/b").
    std::string url;
    FaultServer::Answer answer;  // the service's answer for that path
    bool success;
    ExpectedError error;
    size_t fetches;  // file requests the service must see
  };
  // clang-format off
  const Row rows[] = {
      {"the second file one byte at a time", "", file(Fault::OneByteAtATime, image, 1ms), true, {L""}, 2},
      {"truncated", "", file(Fault::TruncatedBody, image), false, {kDownloadFailed, true}, 2},
      {"reset mid-body", "", file(Fault::ResetMidBody, image), false, {kDownloadFailed, true}, 2},
      {"reset before the answer", "", file(Fault::ResetBeforeAnswer, image), false, {kDownloadFailed, true}, 2},
      {"never answered", "", file(Fault::NoAnswer, image), false,
       {L"Download failed: the service did not answer in time"}, 2},
      {"headers then a stall", "", file(Fault::StallAfterHeaders, image), false,
       {L"Download failed: the service did not answer in time"}, 2},
      {"endless", "", file(Fault::EndlessBody, "", 5ms), false,
       {L"Download failed: the service did not answer in time"}, 2},
      {"100 KB of headers", "", hugeHead, false, {kDownloadFailed, true}, 2},
      {"503, not retried", "", FaultServer::Status(503, {{"Retry-After", "0"}}), false,
       {L"Download failed: HTTP 503"}, 2},
      {"302 to another port", "", FaultServer::Status(302, {{"Location", elsewhere + "/files/b"}}), false,
       {L"Download failed: HTTP 302"}, 2},
      {"307 to another host name", "", FaultServer::Status(307, {{"Location", otherHostName + "/files/b"}}), false,
       {L"Download failed: HTTP 307"}, 2},
      {"on another port", elsewhere + "/files/b", file(Fault::None, image), false, {kInvalid}, 0},
      {"on another host name", otherHostName + "/files/b", file(Fault::None, image), false, {kInvalid}, 0},
      {"scheme-relative, on another port", "//" + m_elsewhere.HostPort() + "/files/b", file(Fault::None, image),
       false, {kInvalid}, 0},
  };
  // clang-format on

  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string prefix = "/download" + std::to_string(index++);
    m_service.On(prefix + "/files/a", {file(Fault::None, good)});
    m_service.On(prefix + "/files/b", {row.answer});
    const std::string second = row.url.empty() ? prefix + "/files/b" : row.url;
    const std::string files = R"("a_first":")" + prefix + R"(/files/a","b_second":")" + second + "\"";
    m_service.On(prefix + "/v1/GenAI/run", {FaultServer::Json(Envelope(files))});
    {
      const Outcome outcome = Send(m_service.Origin() + prefix, "GenAI", "run");
      EXPECT_EQ(outcome.response.m_bSuccess, row.success);
      ExpectError(outcome.response.m_error, row.error);
      EXPECT_LE(outcome.elapsed, static_cast<int>(1 + row.fetches) * kRequestTimeout + kSlack);
      const std::shared_ptr<QelWebService::IKelvoCommandFiles> files = outcome.response.m_files.GetFiles();
      QelString first;
      QelString last;
      if (row.success) {
        ASSERT_TRUE(files->GetFilePath(L"a_first", first));
        ASSERT_TRUE(files->GetFilePath(L"b_second", last));
        EXPECT_EQ(ReadFile(first), good);
        EXPECT_EQ(ReadFile(last), image);
      } else {
        EXPECT_FALSE(files->GetFilePath(L"a_first", first));
        EXPECT_FALSE(files->GetFilePath(L"b_second", last));
        EXPECT_TRUE(TemporaryFiles().empty());
      }
    }
    EXPECT_TRUE(TemporaryFiles().empty());  // the reply is gone, and its files with it

    const std::vector<FaultServer::Request> fetched = m_service.Requests(prefix + "/files/a");
    const std::vector<FaultServer::Request> fetchedSecond = m_service.Requests(prefix + "/files/b");
    EXPECT_EQ(fetched.size() + fetchedSecond.size(), row.fetches);
    EXPECT_LE(fetchedSecond.size(), 1u);  // a download is never retried
    for (const FaultServer::Request& request : fetched) {
      EXPECT_EQ(request.method, "GET");
      ASSERT_NE(request.Header("Authorization"), nullptr);
    }
  }
}

}  // namespace
