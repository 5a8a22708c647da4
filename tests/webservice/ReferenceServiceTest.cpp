// The command layer and the reference service over loopback HTTP.
#include <QelUtils/Stream.h>
#include <QelWebService/KelvoCommand.h>
#include <QelWebService/Transport.h>
#include <ReferenceService.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"

namespace {

using QelService::ReferenceService;
using QelWebService::KelvoCommandResponse;
using QelWebServiceTest::LoopbackSocket;

// Lets one type stand for any command; the fixture and threads build GenAI and Credits instances
// from it.
struct NamedCommand : QelWebService::CKelvoCommand {
  explicit NamedCommand(const wchar_t* name) : m_name(name) {}
  QelString GetCommandName() const override { return m_name; }
  QelString m_name;
};

// Forwards to the network transport and counts the exchanges.
class CountingTransport final : public QelWebService::ITransport {
 public:
  // Counts before forwarding, so an exchange that throws still counts; Count then tells how many
  // sends reached the transport rather than the reply cache.
  void Perform(const QelWebService::HttpRequest& request, QelWebService::HttpResponse& response,
               const QelWebService::BodySink& sink, const QelWebService::ProgressCallback& progress) override {
    ++m_count;
    m_inner->Perform(request, response, sink, progress);
  }
  size_t Count() const { return m_count; }

 private:
  // Taken when the fixture is built, before SetUp installs this object, so it wraps the transport
  // in place then and never itself, which would recurse endlessly.
  std::shared_ptr<QelWebService::ITransport> m_inner = QelWebService::GetTransport();
  std::atomic<size_t> m_count{0};
};

// Whole file as binary; a file that cannot be opened yields an empty string, which then fails the
// comparison.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Json ParseJson(const QelString& text) {
  Json value;
  QelString error;
  // A parse failure is reported without ending the test, and the default Json is returned.
  EXPECT_TRUE(Json::Parse(text, value, error)) << QelToUtf8(error);
  return value;
}

class ReferenceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start returns the bound port, 0 on failure with LastError set; failing here skips the test
    // body.
    ASSERT_NE(m_service.Start(), 0) << m_service.LastError();
    m_previous = QelWebService::GetServiceSettings();
    QelWebService::ServiceSettings settings;
    settings.baseUrl = m_service.BaseUrl();
    settings.token = m_service.Token();
    // Thirty seconds leaves room for the multi-megabyte uploads some tests send.
    settings.requestTimeout = std::chrono::seconds(30);
    QelWebService::SetServiceSettings(settings);
    QelWebService::ClearReplyCache();
    // Installed after the cache is cleared, so the first send of each test is counted.
    QelWebService::SetTransport(m_transport);
  }
  void TearDown() override {
    // Resetting the transport first means nothing after this test reaches the counting wrapper or
    // this service.
    QelWebService::SetTransport(nullptr);
    QelWebService::SetServiceSettings(m_previous);
    QelWebService::ClearReplyCache();
  }
  // Replaces only the token, keeping the base URL and timeouts set in SetUp.
  void UseToken(const std::string& token) {
    QelWebService::ServiceSettings settings = QelWebService::GetServiceSettings();
    settings.token = token;
    QelWebService::SetServiceSettings(settings);
  }
  KelvoCommandResponse Run(const std::string& model, const std::string* sourceImage) {
    // Builds a run request with a fixed prompt and seed; the seed goes out as the JSON number 42.0
    // and the handler in RunUploadsTheSourceAndDownloadsTheResult reads it back as 42.
    QelWebService::KelvoCommandRequest request = m_genai.CreateRequest(L"run");
    Json::Object body;
    body.AddValue(L"model", QelFromUtf8(model));
    body.AddValue(L"prompt", L"a red ball");
    body.AddValue(L"seed", 42.0);
    request.SetBody(body);
    if (sourceImage != nullptr) {
      // The source is attached as src_image through a stream opened on the caller's string, which
      // stays alive until SendCommand returns.
      request.GetFiles()->AddFile(L"src_image",
                                  QelUtils::MemStream::OpenOnRef(sourceImage->data(), sourceImage->size()));
    }
    return m_genai.SendCommand(request);
  }

  // A fresh service per test, so accounts, credits and stored results never carry over between
  // tests.
  ReferenceService m_service{ReferenceService::Options{}};
  std::shared_ptr<CountingTransport> m_transport = std::make_shared<CountingTransport>();
  QelWebService::ServiceSettings m_previous;
  NamedCommand m_genai{L"GenAI"};
  NamedCommand m_credits{L"Credits"};
};

TEST_F(ReferenceServiceTest, ServesTheSampleCatalogueOnce) {
  QelWebService::KelvoCommandRequest request = m_genai.CreateRequest(L"list");
  // Marked safe to repeat; the second identical send below is answered without the transport,
  // leaving Count at 1.
  request.SetSafeToRepeat(true);
  const KelvoCommandResponse first = m_genai.SendCommand(request);
  ASSERT_TRUE(first.m_bSuccess) << QelToUtf8(first.m_error);
  const char* fromEnvironment = std::getenv("QELGENAI_SOURCE_DIR");
  // The environment variable overrides the compile-time source directory; the reply body must
  // match the catalogue file byte for byte.
  const char* source = fromEnvironment != nullptr ? fromEnvironment : QELGENAI_TEST_SOURCE_DIR;
  EXPECT_EQ(QelToUtf8(first.m_body), ReadFile(std::filesystem::path(source) / "service/catalog/sample-catalog.json"));

  const KelvoCommandResponse second = m_genai.SendCommand(request);
  EXPECT_EQ(second.m_body, first.m_body);
  EXPECT_EQ(m_transport->Count(), 1u);  // answered from the cache
  // Sends that bypass the cache each reach the transport: 1 + 2 = 3.
  m_genai.SendCommandNoCache({}, L"list");
  m_genai.SendCommandNoCache({}, L"list");
  EXPECT_EQ(m_transport->Count(), 3u);

  // Health is fetched with a plain client and no Authorization header, so it must answer 200 ok
  // without a token.
  httplib::Client client(m_service.BaseUrl());
  const httplib::Result health = client.Get("/v1/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok");
}

// The sample catalogue is what the demo and the end-to-end tests run on: it
// must cover every family and use case, and every name in it must resolve.
TEST_F(ReferenceServiceTest, SampleCatalogueIsComplete) {
  const KelvoCommandResponse reply = m_genai.SendCommandNoCache({}, L"list");
  ASSERT_TRUE(reply.m_bSuccess);
  const Json document = ParseJson(reply.m_body);
  const Json::Object& root = document.GetObject();
  // Aspect ratios form a dictionary keyed by id; models refer to its keys, checked below.
  const Json::Object& dictionary = root.GetValue(L"aspect_ratio_dictionary")->GetObject();
  EXPECT_GE(dictionary.GetSize(), 3u);
  for (const auto& [id, ratio] : dictionary) {
    SCOPED_TRACE(QelToUtf8(id));
    EXPECT_TRUE(ratio.GetObject().GetValue(L"numerator")->IsString());
    EXPECT_TRUE(ratio.GetObject().GetValue(L"denominator")->IsString());
    // display_name is a string that itself holds JSON: an object of exactly three entries.
    EXPECT_EQ(ParseJson(ratio.GetObject().GetValue(L"display_name")->GetString()).GetObject().GetSize(), 3u);
  }
  std::set<QelString> models;
  for (const Json& model : root.GetValue(L"models")->GetArray()) {
    const Json::Object& entry = model.GetObject();
    const QelString name = entry.GetValue(L"internal_name")->GetString();
    SCOPED_TRACE(QelToUtf8(name));
    models.insert(name);
    EXPECT_TRUE(entry.GetValue(L"cost")->IsDouble());
    // label likewise holds an encoded JSON object, which must have a de entry.
    EXPECT_TRUE(ParseJson(entry.GetValue(L"label")->GetString()).GetObject().GetValue(L"de") != nullptr);
    for (const Json& ratio : entry.GetValue(L"aspect_ratios")->GetArray()) {
      // Every ratio id a model lists must be a key of the dictionary.
      EXPECT_NE(dictionary.GetValue(ratio.GetString()), nullptr);
    }
  }
  const Json::Object& families = root.GetValue(L"usecase_models")->GetObject();
  std::set<QelString> familiesSeen;
  std::set<QelString> useCasesSeen;
  for (const auto& [family, useCases] : families) {
    familiesSeen.insert(family);
    for (const auto& [useCase, names] : useCases.GetObject()) {
      useCasesSeen.insert(useCase);
      // Each name under a family's use case must be exactly one of the models listed above.
      for (const Json& name : names.GetArray()) EXPECT_EQ(models.count(name.GetString()), 1u);
    }
  }
  // The sets must match exactly: a missing or extra family or use case fails.
  EXPECT_EQ(familiesSeen, (std::set<QelString>{L"Marrowby", L"MarrowbyLive", L"Tinselmoor"}));
  EXPECT_EQ(useCasesSeen, (std::set<QelString>{L"GENERATE", L"REMIX", L"BACKGROUND_REMOVAL", L"GENERATE_DEBUG",
                                               L"REMIX_DEBUG", L"BACKGROUND_REMOVAL_DEBUG"}));
}

TEST_F(ReferenceServiceTest, CreditsNeedTheLegalNoticeAndAToken) {
  struct Step {
    const char* token;  // nullptr: the service's own
    const wchar_t* request;
    bool success;
    const wchar_t* body;
    const wchar_t* error;
  };
  // Steps run in order against one account whose notice starts unaccepted. The wrong token's
  // acceptterms must change nothing, which the fourth step shows by still failing with EULA not
  // accepted; only the fifth, with the service's token, accepts and returns the 100 credits that
  // count then repeats.
  const Step steps[] = {
      {nullptr, L"count", false, L"", L"EULA not accepted"},
      {"wrong-token", L"acceptterms", false, L"", L"Unauthorized"},
      {"", L"count", false, L"", L"Unauthorized"},
      {nullptr, L"count", false, L"", L"EULA not accepted"},
      {nullptr, L"acceptterms", true, L"100", L""},
      {nullptr, L"count", true, L"100", L""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(QelToUtf8(step.request) + " with " + (step.token ? step.token : "the token"));
    UseToken(step.token != nullptr ? step.token : m_service.Token());
    // Uncached, so every step reaches the service even when the same request repeats.
    const KelvoCommandResponse reply = m_credits.SendCommandNoCache({}, step.request);
    EXPECT_EQ(reply.m_bSuccess, step.success);
    EXPECT_EQ(reply.m_body, QelString(step.body));
    EXPECT_EQ(reply.m_error, QelString(step.error));
  }
}

TEST_F(ReferenceServiceTest, RunRefusesWhatItCannotDo) {
  const std::string source = "not really a PNG";
  struct Row {
    const char* name;
    bool accepted;
    int64_t credits;
    bool handler;
    const char* model;
    bool withSource;
    const wchar_t* error;
    const wchar_t* body;
  };
  // Every row is refused, yet the body still reports the balance, so the client sees credits even
  // on failure.
  const Row rows[] = {
      {"legal notice", false, 100, true, "qel-paint-v2", false, L"EULA not accepted", L"{\"credits\":100}"},
      {"unknown model", true, 100, true, "nope", false, L"Unknown model: nope", L"{\"credits\":100}"},
      {"source needed", true, 100, true, "qel-remix-v1", false, L"A source image is required", L"{\"credits\":100}"},
      {"too few credits", true, 3, true, "qel-paint-v2", false, L"Not enough credits", L"{\"credits\":3}"},
      {"handler refuses", true, 100, true, "qel-remix-v1", true, L"The source image cannot be read",
       L"{\"credits\":100}"},
      {"no handler", true, 100, false, "qel-paint-v2", false, L"Generation is not available on this service",
       L"{\"credits\":100}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row sets the account afresh, so rows do not depend on each other's outcome.
    m_service.SetAccount(m_service.Token(), row.credits, row.accepted);
    // An empty RunHandler leaves the service without one, which gives the no handler row's error;
    // otherwise the handler refuses every request it gets.
    m_service.SetRunHandler(row.handler ? QelService::RunHandler([](const QelService::RunRequest&) {
      QelService::RunResult result;
      result.error = "The source image cannot be read";
      return result;
    })
                                        : QelService::RunHandler());
    const KelvoCommandResponse reply = Run(row.model, row.withSource ? &source : nullptr);
    EXPECT_FALSE(reply.m_bSuccess);
    EXPECT_EQ(reply.m_error, QelString(row.error));
    EXPECT_EQ(reply.m_body, QelString(row.body));
    // The balance after a refusal equals the one set, so nothing is charged for a request that did
    // not run.
    EXPECT_EQ(m_service.GetCredits(m_service.Token()), row.credits);
  }
}

TEST_F(ReferenceServiceTest, RunUploadsTheSourceAndDownloadsTheResult) {
  m_service.SetAccount(m_service.Token(), 10, true);
  std::mutex mutex;
  QelService::RunRequest seen;
  // The handler runs on a service thread, so it copies the request under the mutex the test locks
  // before reading it.
  m_service.SetRunHandler([&](const QelService::RunRequest& request) {
    std::lock_guard lock(mutex);
    seen = request;
    QelService::RunResult result;
    result.success = true;
    // The result is 300011 bytes: an 11-byte prefix with an explicit length, then 300000 bytes of
    // r.
    result.image = std::string("\x89PNG result", 11) + std::string(300000, 'r');
    return result;
  });
  // The source is 8 + 200000 + 3 = 200011 bytes, mostly zero bytes, which must reach the handler
  // unchanged.
  const std::string source = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200000, '\0') + "end";
  const KelvoCommandResponse reply = Run("qel-remix-v1", &source);
  ASSERT_TRUE(reply.m_bSuccess) << QelToUtf8(reply.m_error);
  // Remix cost 5 of the 10 credits: the reply body and the service agree on 5 left.
  EXPECT_EQ(reply.m_body, QelString(L"{\"credits\":5}"));
  EXPECT_EQ(m_service.GetCredits(m_service.Token()), 5);

  QelString path;
  // The result arrives as a local file path under the name dst_image, read back here to compare
  // bytes.
  ASSERT_TRUE(reply.m_files.GetFiles()->GetFilePath(L"dst_image", path));
  EXPECT_EQ(ReadFile(QelToUtf8(path)), std::string("\x89PNG result", 11) + std::string(300000, 'r'));

  std::lock_guard lock(mutex);
  ASSERT_TRUE(seen.sourceImage.has_value());
  EXPECT_EQ(*seen.sourceImage, source);
  EXPECT_EQ(seen.body.GetValue(L"prompt")->GetString(), QelString(L"a red ball"));
  EXPECT_EQ(seen.body.GetValue(L"seed", 0), 42);
  EXPECT_EQ(seen.model.GetValue(L"internal_name")->GetString(), QelString(L"qel-remix-v1"));
  // The handler sees the balance before the charge: 10, not 5.
  EXPECT_EQ(seen.credits, 10);
}

// The service refuses the upload unread and closes; the client must still
// hear why, not a reset connection.
TEST_F(ReferenceServiceTest, AWrongTokenIsUnauthorizedEvenDuringALargeUpload) {
  UseToken("not-the-token");
  // size_t{16} << 20 is 16777216 bytes.
  const std::string source(size_t{16} << 20, 'x');
  const KelvoCommandResponse reply = Run("qel-remix-v1", &source);
  EXPECT_FALSE(reply.m_bSuccess);
  EXPECT_EQ(QelToUtf8(reply.m_error), "Unauthorized");
}

TEST_F(ReferenceServiceTest, RefusesBadBodiesAndForeignFiles) {
  m_service.SetAccount(m_service.Token(), 10, true);
  // A second account with its own token, used to ask for the first account's file.
  m_service.SetAccount("other-account", 10, true);
  m_service.SetRunHandler([](const QelService::RunRequest&) {
    QelService::RunResult result;
    result.success = true;
    result.image = "image";
    return result;
  });
  httplib::Client client(m_service.BaseUrl());
  const httplib::Headers auth = {{"Authorization", "Bearer " + m_service.Token()}};
  // A direct run with only a model, so the handler's image is stored as a file of the service's
  // own account, whose path the rows use.
  const httplib::Result run = client.Post("/v1/GenAI/run", auth, R"({"model":"qel-paint-v2"})", "application/json");
  ASSERT_TRUE(run);
  ASSERT_EQ(run->status, 200);
  const Json envelope = ParseJson(QelFromUtf8(run->body));
  const std::string file =
      QelToUtf8(envelope.GetObject().GetValue(L"files")->GetObject().GetValue(L"dst_image")->GetString());

  struct Row {
    const char* name;
    const char* method;
    std::string path;
    const char* token;  // nullptr: none
    const char* body;
    int status;
    const char* error;  // nullptr: not an envelope
  };
  // own stands for the service's token; the file is asked for as another account, with no token,
  // and as its owner, in that order.
  const Row rows[] = {
      {"body not JSON", "POST", "/v1/Credits/count", "own", "{\"model\":", 400,
       "The request body is not a JSON object"},
      {"body not an object", "POST", "/v1/Credits/count", "own", "[1,2]", 400, "The request body is not a JSON object"},
      {"unknown operation", "POST", "/v1/GenAI/delete", "own", "{}", 404, "Unknown operation: GenAI/delete"},
      {"file of another account", "GET", file, "other-account", "", 404, "No such file"},
      {"file without token", "GET", file, nullptr, "", 401, "Unauthorized"},
      {"own file", "GET", file, "own", "", 200, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    httplib::Headers headers;
    if (row.token != nullptr) {
      headers.emplace("Authorization",
                      std::string("Bearer ") + (std::string(row.token) == "own" ? m_service.Token() : row.token));
    }
    // GET rows send no body; POST rows send theirs as JSON.
    const httplib::Result result = std::string(row.method) == "GET"
                                       ? client.Get(row.path.c_str(), headers)
                                       : client.Post(row.path.c_str(), headers, row.body, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, row.status);
    // A null error marks the owner's download, whose body is the raw image, not an envelope.
    if (row.error == nullptr) {
      EXPECT_EQ(result->body, "image");
      continue;
    }
    const Json answer = ParseJson(QelFromUtf8(result->body));
    EXPECT_FALSE(answer.GetObject().GetValue(L"success")->GetBool());
    EXPECT_EQ(QelToUtf8(answer.GetObject().GetValue(L"error")->GetString()), row.error);
  }
}

TEST_F(ReferenceServiceTest, ServesSeveralThreadsAtOnce) {
  // Seven credits, so each count reply reads 7; count does not charge, so every one of the 20
  // rounds sees the same value.
  m_service.SetAccount(m_service.Token(), 7, true);
  constexpr int kThreads = 4;
  constexpr int kRequests = 5;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread builds its own command objects, sharing only the fixture's settings, transport
    // and reply cache.
    threads.emplace_back([&] {
      NamedCommand credits(L"Credits");
      NamedCommand genai(L"GenAI");
      for (int i = 0; i < kRequests; ++i) {
        QelWebService::KelvoCommandRequest list = genai.CreateRequest(L"list");
        // A round counts only if both the uncached count and the possibly cached list succeed.
        if (credits.SendCommandNoCache({}, L"count").m_body == QelString(L"7") && genai.SendCommand(list).m_bSuccess) {
          ++good;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 threads of 5 rounds: all 20 must be good.
  EXPECT_EQ(good.load(), kThreads * kRequests);
}

TEST(ReferenceServiceLimits, OversizeBodyIsABadRequest) {
  ReferenceService::Options options;
  // A 4096-byte limit against a body of 8192 padding bytes plus its wrapper.
  options.maxRequestBytes = 4096;
  ReferenceService service(options);
  ASSERT_NE(service.Start(), 0) << service.LastError();
  httplib::Client client(service.BaseUrl());
  const httplib::Result result = client.Post("/v1/Credits/count", {{"Authorization", "Bearer " + service.Token()}},
                                             "{\"pad\":\"" + std::string(8192, 'x') + "\"}", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 400);
  // The refusal is still an envelope with success false, not a bare status.
  EXPECT_NE(result->body.find("\"success\":false"), std::string::npos) << result->body;
}

TEST(ReferenceServiceLimits, MakesARandomTokenPerService) {
  ReferenceService first(ReferenceService::Options{});
  ReferenceService second(ReferenceService::Options{});
  ASSERT_NE(first.Start(), 0);
  ASSERT_NE(second.Start(), 0);
  // Each service makes its own 32-character token and binds its own port, so two differ in both.
  EXPECT_EQ(first.Token().size(), 32u);
  EXPECT_NE(first.Token(), second.Token());
  EXPECT_NE(first.BaseUrl(), second.BaseUrl());
}

TEST(ReferenceServiceLimits, RefusesAPortSomethingListensOn) {
  // A plain server that offers to share its port with any later listener.
  httplib::Server sharing;
  // Bound but never served: only the port being held matters.
  const int sharedPort = sharing.bind_to_any_port("127.0.0.1");
  ASSERT_GT(sharedPort, 0);
  ReferenceService first(ReferenceService::Options{});
  const int firstPort = first.Start();
  ASSERT_NE(firstPort, 0) << first.LastError();

  struct Row {
    const char* name;
    int port;
  };
  // Both a port taken with sharing offered and one held by another reference service must make
  // Start return 0 with the exact message.
  const Row rows[] = {{"a server offering to share", sharedPort}, {"another reference service", firstPort}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReferenceService::Options options;
    options.port = row.port;
    ReferenceService second(options);
    EXPECT_EQ(second.Start(), 0);
    EXPECT_EQ(second.LastError(),
              "cannot listen on 127.0.0.1:" + std::to_string(row.port) + ": Address already in use");
  }
}

// The head of a request is all a client sends; whatever the service refuses
// it must answer at once and close, never waiting for (or reading) a body.
TEST(ReferenceServiceLimits, RefusesFromTheHeadBeforeAnyBody) {
  ReferenceService::Options options;
  // 1 << 20 = 1048576 bytes, so the Content-Length of 1048577 below is one byte past the limit.
  options.maxRequestBytes = 1 << 20;
  ReferenceService service(options);
  const int port = service.Start();
  ASSERT_NE(port, 0) << service.LastError();
  const std::string own = "Authorization: Bearer " + service.Token() + "\r\n";

  struct Row {
    const char* name;
    std::string headers;
    int status;
    const char* error;
  };
  // The token is judged first: without a valid Bearer token even chunked or 100-continue heads get
  // 401. With it, framing is judged: a length past the limit or past any integer is too large, an
  // unparsable one is a bad request, and chunking or no length at all needs a Content-Length.
  const Row rows[] = {
      {"no token", "Content-Length: 1000000\r\n", 401, "Unauthorized"},
      {"wrong token", "Authorization: Bearer not-the-token\r\nContent-Length: 1000000\r\n", 401, "Unauthorized"},
      {"another scheme", "Authorization: Basic " + service.Token() + "\r\nContent-Length: 1000000\r\n", 401,
       "Unauthorized"},
      {"no token, endless chunks", "Transfer-Encoding: chunked\r\n", 401, "Unauthorized"},
      {"no token, waiting to be asked for the body", "Expect: 100-continue\r\nContent-Length: 1000000\r\n", 401,
       "Unauthorized"},
      {"body past the limit", own + "Content-Length: 1048577\r\n", 400, "The request body is too large"},
      {"body past any number", own + "Content-Length: 99999999999999999999999\r\n", 400,
       "The request body is too large"},
      {"length unreadable", own + "Content-Length: 12abc\r\n", 400, "Bad request"},
      {"chunked body", own + "Transfer-Encoding: chunked\r\n", 411, "The request body needs a Content-Length"},
      {"no length", own, 411, "The request body needs a Content-Length"},
      {"compressed body", own + "Content-Encoding: gzip\r\nContent-Length: 100\r\n", 415,
       "The request body must not be compressed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackSocket socket(port);
    // Only the head is sent, ending in the blank line; no body byte follows for any row.
    ASSERT_TRUE(socket.Send("POST /v1/GenAI/run HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                            row.headers + "\r\n"));
    const auto sent = std::chrono::steady_clock::now();
    const LoopbackSocket::Received answer = socket.ReceiveUntilClosed(std::chrono::seconds(3));
    // The answer must come well inside the three seconds allowed: under two.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
    EXPECT_TRUE(answer.closed);
    // The first 12 bytes are the status line's version and code, so an interim 100 Continue sent
    // before the refusal would fail this.
    EXPECT_EQ(answer.bytes.substr(0, 12), "HTTP/1.1 " + std::to_string(row.status)) << answer.bytes;
    // The error must appear as an exact JSON string in the body.
    EXPECT_NE(answer.bytes.find("\"error\":\"" + std::string(row.error) + "\""), std::string::npos) << answer.bytes;
  }
}

// A connection carries another request only after one that was read
// whole; a request refused from its head closes it, so that its unread body
// (here a whole request of its own) is never answered.
TEST(ReferenceServiceLimits, CarriesTheNextRequestOnlyAfterAWholeBody) {
  ReferenceService::Options options;
  options.legalNoticeAccepted = true;
  ReferenceService service(options);
  const int port = service.Start();
  ASSERT_NE(port, 0) << service.LastError();
  const std::string health = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Builds a POST whose Content-Length is exactly the body's size, so the body is complete.
  const auto post = [](const std::string& headers, const std::string& body) {
    return "POST /v1/Credits/count HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // Counts status lines by each occurrence of HTTP/1.1 and a space; the refused row would show two
  // if its body were answered as a request.
  const auto answers = [](const std::string& bytes) {
    size_t count = 0;
    for (size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos; at = bytes.find("HTTP/1.1 ", at + 1)) ++count;
    return count;
  };
  struct Row {
    const char* name;
    std::string first;
    bool kept;
  };
  const Row rows[] = {
      {"read whole", post("Authorization: Bearer " + service.Token() + "\r\n", "{}"), true},
      {"refused from its head", post("", health), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const uint64_t connections = service.AcceptedConnections();
    LoopbackSocket socket(port);
    ASSERT_TRUE(socket.Send(row.first));
    // A kept connection never closes on its own, so 300 ms is enough to collect its single answer;
    // the refused one gets 3 s to close.
    const LoopbackSocket::Received first = socket.ReceiveUntilClosed(std::chrono::milliseconds(row.kept ? 300 : 3000));
    EXPECT_EQ(first.closed, !row.kept) << first.bytes;
    EXPECT_EQ(answers(first.bytes), 1u) << first.bytes;
    // The Connection: close header is present exactly when the service closes.
    EXPECT_EQ(first.bytes.find("Connection: close") != std::string::npos, !row.kept) << first.bytes;
    if (row.kept) {
      ASSERT_TRUE(socket.Send(health));
      const LoopbackSocket::Received second = socket.ReceiveUntilClosed(std::chrono::milliseconds(300));
      EXPECT_EQ(second.bytes.substr(0, 12), "HTTP/1.1 200") << second.bytes;
    }
    // One new accepted connection, so the kept row's health request went over the same socket.
    EXPECT_EQ(service.AcceptedConnections() - connections, 1u);
  }
}

// A head is read only so far and for so long; whoever sends more, or sends
// it ever so slowly, is cut off without the service keeping what came.
TEST(ReferenceServiceLimits, BoundsTheHeadOfARequest) {
  ReferenceService service(ReferenceService::Options{});
  const int port = service.Start();
  ASSERT_NE(port, 0) << service.LastError();
  std::string manyHeaders = "POST /v1/Credits/count HTTP/1.1\r\n";
  while (manyHeaders.size() < 200000) manyHeaders += "X-Pad: a\r\n";
  struct Row {
    const char* name;
    std::string head;
  };
  // Each row sends 200000 bytes or more and never the blank line that ends a head.
  const Row rows[] = {
      {"a request line without end", "POST /" + std::string(200000, 'a')},
      {"a header without end", "POST /v1/Credits/count HTTP/1.1\r\nX-Pad: " + std::string(200000, 'a')},
      {"headers without end", manyHeaders},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackSocket socket(port);
    const auto sent = std::chrono::steady_clock::now();
    socket.Send(row.head);  // fails once the service has had enough
    EXPECT_TRUE(socket.ReceiveUntilClosed(std::chrono::seconds(3)).closed);
    // Closed in under two seconds, though the read above would wait three.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
  }

  ReferenceService::Options quick;
  // Reads may wait 800 ms each; the trickle below sends a byte every 200 ms or so, never letting
  // one read wait that long, so the close within two seconds must come from a bound on the head as
  // a whole.
  quick.readTimeout = std::chrono::milliseconds(800);
  ReferenceService patient(quick);
  const int quickPort = patient.Start();
  ASSERT_NE(quickPort, 0) << patient.LastError();
  LoopbackSocket trickle(quickPort);
  ASSERT_TRUE(trickle.Send("POST /v1/Credits/count HTTP/1.1\r\nX-Pad: "));
  const auto started = std::chrono::steady_clock::now();
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - started < std::chrono::seconds(3)) {
    trickle.Send("a");  // well within the time any one read may wait
    // Each pass waits up to 200 ms for the close before sending the next byte.
    closed = trickle.ReceiveUntilClosed(std::chrono::milliseconds(200)).closed;
  }
  EXPECT_TRUE(closed) << "a head that trickles in for ever";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(ReferenceServiceLimits, TakesTheBearerSchemeInAnyCase) {
  ReferenceService::Options options;
  options.legalNoticeAccepted = true;
  // A fixed token so the rows can spell out near misses: one character short, one extra, trailing
  // text.
  options.token = "tok-42";
  ReferenceService service(options);
  ASSERT_NE(service.Start(), 0) << service.LastError();
  httplib::Client client(service.BaseUrl());
  struct Row {
    const char* authorization;
    int status;
  };
  // The scheme matches in any case and may be followed by spaces and tabs; it must be separated
  // from the token, and the token must match exactly with nothing after it.
  const Row rows[] = {
      {"Bearer tok-42", 200},  {"bearer tok-42", 200},   {"BEARER tok-42", 200}, {"bEaReR \t tok-42", 200},
      {"Bearertok-42", 401},   {"Bearer", 401},          {"Basic tok-42", 401},  {"Bearer tok-4", 401},
      {"Bearer tok-422", 401}, {"Bearer tok-42 x", 401},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.authorization);
    const httplib::Result result =
        client.Post("/v1/Credits/count", {{"Authorization", row.authorization}}, "{}", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, row.status) << result->body;
  }
}

// Each account's results stay for their full time, however many results
// other accounts make meanwhile; after that they go.
TEST(ReferenceServiceLimits, KeepsEachAccountsResultsForTenMinutes) {
  // The service's clock reads this shared time point, which the test moves forward by hand.
  auto now = std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>(std::chrono::steady_clock::now());
  ReferenceService::Options options;
  // Copies the shared pointer, so the lambda sees every later store and stays valid as long as the
  // service holds it.
  options.clock = [now] { return now->load(); };
  ReferenceService service(options);
  ASSERT_NE(service.Start(), 0) << service.LastError();
  service.SetAccount("patient", 1000, true);
  service.SetAccount("busy", 1000, true);
  service.SetRunHandler([](const QelService::RunRequest& request) {
    QelService::RunResult result;
    result.success = true;
    result.image = "image for " + QelToUtf8(request.body.GetValue(L"prompt")->GetString());
    return result;
  });
  httplib::Client client(service.BaseUrl());
  const auto run = [&](const std::string& token, const std::string& prompt) {
    const httplib::Result reply =
        client.Post("/v1/GenAI/run", {{"Authorization", "Bearer " + token}},
                    R"({"model":"qel-paint-v2","prompt":")" + prompt + "\"}", "application/json");
    // An empty path marks any failed run, and the assertions that call this catch it.
    if (!reply || reply->status != 200) return std::string();
    const Json envelope = ParseJson(QelFromUtf8(reply->body));
    return QelToUtf8(envelope.GetObject().GetValue(L"files")->GetObject().GetValue(L"dst_image")->GetString());
  };
  const auto download = [&](const std::string& token, const std::string& path) {
    const httplib::Result reply = client.Get(path.c_str(), {{"Authorization", "Bearer " + token}});
    // A successful download yields the body; any other outcome yields HTTP and the status, or ?
    // when no reply came.
    return reply && reply->status == 200 ? reply->body
                                         : std::string("HTTP ") + (reply ? std::to_string(reply->status) : "?");
  };

  const auto made = now->load();
  const std::string kept = run("patient", "the first");
  ASSERT_FALSE(kept.empty());
  // More results than the service ever kept in all, spread over the time.
  for (int i = 0; i < 40; ++i) {
    ASSERT_FALSE(run("busy", std::to_string(i)).empty()) << i;
    // 40 steps of 10 s: the busy account's last result is made 400 s after the patient one.
    now->store(now->load() + std::chrono::seconds(10));
  }
  const std::string lastBusy = run("busy", "the last");
  // Exactly kResultFileRetention after the first result it is still served, so the end of the
  // period still counts as within it.
  now->store(made + QelService::kResultFileRetention);
  EXPECT_EQ(download("patient", kept), "image for the first") << "at the end of its ten minutes";
  EXPECT_EQ(download("busy", lastBusy), "image for the last");
  // One second later it is gone, answered with 404.
  now->store(made + QelService::kResultFileRetention + std::chrono::seconds(1));
  EXPECT_EQ(download("patient", kept), "HTTP 404") << "past its ten minutes";
}

// Slow and silent clients each hold a connection; the service still
// answers everyone else at once.
TEST(ReferenceServiceLimits, AnswersWhileTwentyConnectionsStall) {
  ReferenceService::Options options;
  options.legalNoticeAccepted = true;
  ReferenceService service(options);
  const int port = service.Start();
  ASSERT_NE(port, 0) << service.LastError();
  const std::string heads[] = {
      "",                                                        // nothing at all
      "POST /v1/Credits/count HTTP/1.1\r\nHost: 127.0.0.1\r\n",  // a head that never ends
      "POST /v1/Credits/count HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + service.Token() +
          "\r\nContent-Length: 100\r\n\r\n{",  // a body that never comes
  };
  std::vector<std::unique_ptr<LoopbackSocket>> stalled;
  // 20 sockets cycle through the three heads by i % 3: 7 silent, 7 with an endless head, 6 with a
  // missing body.
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(std::make_unique<LoopbackSocket>(port));
    // Sending the empty head writes nothing and succeeds as long as the connection was made.
    ASSERT_TRUE(stalled.back()->Send(heads[i % std::size(heads)])) << i;
  }
  // Let the service take them all up before the one that matters.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  httplib::Client client(service.BaseUrl());
  // One-second timeouts, so a service tied up by the stalled sockets fails this request rather
  // than hanging.
  client.set_connection_timeout(std::chrono::seconds(1));
  client.set_read_timeout(std::chrono::seconds(1));
  const auto sent = std::chrono::steady_clock::now();
  const httplib::Result count =
      client.Post("/v1/Credits/count", {{"Authorization", "Bearer " + service.Token()}}, "{}", "application/json");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  ASSERT_TRUE(count) << httplib::to_string(count.error());
  EXPECT_EQ(count->status, 200);
  // The default account's balance comes back inside the envelope's body as the string 100.
  EXPECT_NE(count->body.find("\"body\":\"100\""), std::string::npos) << count->body;
  stalled.clear();  // the service's workers see them close and let go
}

}  // namespace
