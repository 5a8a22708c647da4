// The command layer against the scripted transport: request shape, the
// reply envelope, retries, the cache and returned files.
#include <QelUtils/FileFaults.h>
#include <QelUtils/Stream.h>
#include <QelWebService/KelvoCommand.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

#include "FileModes.h"
#include "ScriptedTransport.h"

namespace {

using QelTest::Envelope;
using QelTest::RawReply;
using QelTest::ScopedScriptedTransport;
using QelWebService::HttpResponse;
using QelWebService::KelvoCommandResponse;

// Every request of this command goes to .../v1/Test/{request}, so scripted replies in these tests
// are keyed under the command "Test".
struct TestCommand : QelWebService::CKelvoCommand {
  QelString GetCommandName() const override { return L"Test"; }
};

// Each test gets its own ScopedScriptedTransport, so the transport, the settings and the reply
// cache are fresh, and the test's changes to them are undone when the fixture goes.
class CommandLayerTest : public ::testing::Test {
 protected:
  // Goes through SendCommandNoCache, so the reply cache is never consulted. By default the request
  // is not marked safe to repeat, so a retryable failure is still sent only once.
  KelvoCommandResponse Send(const wchar_t* name, const Json::Object& body = {}, bool safeToRepeat = false) {
    return m_command.SendCommandNoCache(body, name, safeToRepeat);
  }
  // Through SendCommand, marked safe to repeat unless told otherwise.
  KelvoCommandResponse SendCached(const wchar_t* name, const Json::Object& body = {}, bool safeToRepeat = true) {
    // Safe to repeat decides both retries and whether the reply may be cached. A run sent with
    // false reaches the service every time and leaves nothing cached.
    QelWebService::KelvoCommandRequest request = m_command.CreateRequest(name);
    request.SetBody(body);
    request.SetSafeToRepeat(safeToRepeat);
    return m_command.SendCommand(request);
  }
  // Reads, changes and writes back the process-wide settings. A plain function pointer admits only
  // captureless lambdas. The fixture's scope restores the earlier settings when the test ends.
  static void SetSettings(void (*change)(QelWebService::ServiceSettings&)) {
    QelWebService::ServiceSettings settings = QelWebService::GetServiceSettings();
    change(settings);
    QelWebService::SetServiceSettings(settings);
  }
  // Reads the whole file as bytes. A file that cannot be opened yields an empty string, which then
  // fails the comparison.
  static std::string ReadFile(const QelString& path) {
    std::ifstream file(std::filesystem::path(QelToUtf8(path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // Counted before and after a failing send, so that any partial download left in the folder shows
  // up as a difference.
  static size_t FilesInDownloadFolder() {
    const std::filesystem::path folder(QelToUtf8(QelWebService::CWebServiceFiles::GetDownloadFolder()));
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
  }

  // Declared before m_command, so the transport is installed before the command is built and is
  // destroyed after it.
  ScopedScriptedTransport m_transport;
  TestCommand m_command;
};

TEST_F(CommandLayerTest, SendsThePostWithItsHeadersAndBody) {
  // One queued answer serves both sends, because the last queued answer keeps answering.
  m_transport->Reply("Test", "ping", Envelope::Success("pong"));
  Json::Object body;
  // The embedded quotes check JSON escaping: they must appear as \" in the sent body.
  body.AddValue(L"prompt", L"a \"red\" ball");
  // A whole-valued double is written without a fraction, so 7.0 goes out as 7.
  body.AddValue(L"seed", 7.0);
  ASSERT_TRUE(Send(L"ping", body).m_bSuccess);
  // A default empty body object still goes out as "{}", not as an empty string.
  ASSERT_TRUE(Send(L"ping").m_bSuccess);

  const std::vector<QelTest::RecordedRequest> requests = m_transport->Requests();
  ASSERT_EQ(requests.size(), 2u);
  const QelTest::RecordedRequest& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  // The URL is the base URL, then /v1/, the command name and the request name.
  EXPECT_EQ(sent.url, std::string(ScopedScriptedTransport::kBaseUrl) + "/v1/Test/ping");
  EXPECT_EQ(sent.body, R"({"prompt":"a \"red\" ball","seed":7})");
  EXPECT_TRUE(sent.parts.empty());
  // Header() matches names case-insensitively and returns the first match, so each expected header
  // must be present with exactly this value.
  const std::pair<const char*, std::string> expected[] = {
      {"Authorization", std::string("Bearer ") + ScopedScriptedTransport::kToken},
      {"X-Command-Version", "1"},
      {"Accept", "application/json"},
      {"Content-Type", "application/json"},
  };
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    ASSERT_NE(sent.Header(name), nullptr);
    EXPECT_EQ(*sent.Header(name), value);
  }
  ASSERT_NE(sent.Header("User-Agent"), nullptr);
  // Only the prefix is fixed, so the version part of the agent string may change without breaking
  // the test.
  EXPECT_TRUE(sent.Header("User-Agent")->starts_with("QelGenAI/"));
  ASSERT_NE(sent.Header("X-Request-Id"), nullptr);
  // Each call gets a new 32-character id; retries of one call reuse it, as the retry test checks.
  EXPECT_EQ(sent.Header("X-Request-Id")->size(), 32u);
  EXPECT_NE(*sent.Header("X-Request-Id"), *requests[1].Header("X-Request-Id"));
  EXPECT_EQ(requests[1].body, "{}");
}

TEST_F(CommandLayerTest, UploadsFilesAsMultipartAfterTheBody) {
  m_transport->Reply("Test", "run", Envelope::Success("{}"));
  // The length is given explicitly and zero bytes are appended, so an upload cut at the first zero
  // byte would fail the comparison.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3, '\0') + "pixels";
  const std::string mask = "mask bytes";
  QelWebService::KelvoCommandRequest request = m_command.CreateRequest(L"run");
  Json::Object body;
  body.AddValue(L"model", L"m1");
  request.SetBody(body);
  // OpenOnRef reads from the caller's buffer, so png and mask must stay alive until the send is
  // done.
  EXPECT_TRUE(request.GetFiles()->AddFile(L"src_image", QelUtils::MemStream::OpenOnRef(png.data(), png.size())));
  EXPECT_TRUE(request.GetFiles()->AddFile(L"mask", QelUtils::MemStream::OpenOnRef(mask.data(), mask.size())));
  // A default-constructed Stream is closed. AddFile returns false for it and adds no part, which
  // is why three parts are expected rather than four.
  EXPECT_FALSE(request.GetFiles()->AddFile(L"closed", QelUtils::Stream()));
  ASSERT_TRUE(m_command.SendCommand(request).m_bSuccess);

  const QelTest::RecordedRequest sent = m_transport->Requests().at(0);
  // In multipart mode the command layer leaves Content-Type to the transport, so the request
  // records no such header.
  EXPECT_EQ(sent.Header("Content-Type"), nullptr);  // the transport sets multipart/form-data with its boundary
  ASSERT_EQ(sent.parts.size(), 3u);
  // Part fields are name, fileName, contentType and data. The JSON body comes first with no file
  // name, and each file is named after its key.
  const QelWebService::HttpPart expected[] = {
      {"body", "", "application/json", R"({"model":"m1"})"},
      {"src_image", "src_image", "application/octet-stream", png},
      {"mask", "mask", "application/octet-stream", mask},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(sent.parts[i].name, expected[i].name);
    EXPECT_EQ(sent.parts[i].fileName, expected[i].fileName);
    EXPECT_EQ(sent.parts[i].contentType, expected[i].contentType);
    EXPECT_EQ(sent.parts[i].data, expected[i].data);
  }
}

// Uploads are read from the caller's streams as they are sent: a stream
// closed before the send fails the request unsent, and a stream read for
// the send is left at the position it had.
TEST_F(CommandLayerTest, ReadsUploadsFromTheCallersStreams) {
  m_transport->Reply("Test", "run", Envelope::Success("{}"));
  const std::string bytes = "image bytes";
  QelUtils::Stream stream = QelUtils::MemStream::OpenOnRef(bytes.data(), bytes.size());
  // The stream starts at position 4, yet the upload must carry all the bytes, and the position is
  // checked again after the send.
  ASSERT_TRUE(stream.SetPosition(4));
  QelWebService::KelvoCommandRequest request = m_command.CreateRequest(L"run");
  ASSERT_TRUE(request.GetFiles()->AddFile(L"src_image", stream));
  ASSERT_TRUE(m_command.SendCommand(request).m_bSuccess);
  // Part 0 is the JSON body, so the uploaded file is part 1.
  EXPECT_EQ(m_transport->Requests().at(0).parts.at(1).data, bytes);
  EXPECT_EQ(stream.GetPosition(), 4u);

  // The request still refers to this stream, so the second send finds it closed and fails before
  // anything reaches the transport. The count stays at one.
  stream.Close();
  const KelvoCommandResponse closed = m_command.SendCommand(request);
  EXPECT_EQ(closed.m_error, QelString(L"Cannot read the file to upload: src_image"));
  EXPECT_EQ(m_transport->Count(), 1u);
}

TEST_F(CommandLayerTest, ReadsTheReplyEnvelope) {
  using Error = HttpResponse::Error;
  const wchar_t* const kInvalid = L"Invalid reply from the service";
  // Each row is the raw answer plus the success flag, body and error text the response must carry.
  struct Row {
    const char* name;
    RawReply reply;
    bool success;
    const wchar_t* body;
    const wchar_t* error;
  };
  // Builds a files object with seventeen entries, which the layer must reject as invalid as a
  // whole.
  std::string manyFiles = R"({"success":true,"files":{)";
  for (int i = 0; i < 17; ++i) {
    const std::string n = std::to_string(i);
    // For i = 0 this appends "f0":"/v1/files/0", and for i = 1 it appends ,"f1":"/v1/files/1";
    // only entries after the first get a leading comma.
    manyFiles += (i > 0 ? ",\"f" : "\"f") + n + "\":\"/v1/files/" + n + "\"";
  }
  manyFiles += "}}";
  // Members of the wrong type other than success are ignored, while a missing or non-bool success
  // is invalid. Non-2xx statuses use the envelope's error, falling back to "HTTP <status>" when it
  // is empty or absent. Transport errors map to fixed texts.
  const Row rows[] = {
      {"success", RawReply::Status(200, R"({"success":true,"body":"42"})"), true, L"42", L""},
      {"too many files", RawReply::Status(200, manyFiles), false, L"", kInvalid},
      {"refusal", RawReply::Status(200, R"({"success":false,"error":"EULA not accepted","body":""})"), false, L"",
       L"EULA not accepted"},
      {"members of other types", RawReply::Status(200, R"({"success":true,"body":5,"error":[],"files":3})"), true, L"",
       L""},
      {"unicode body", RawReply::Status(200, "{\"success\":true,\"body\":\"Gr\xc3\xbc\xc3\x9f\x65 \\u263a\"}"), true,
       L"Gr\u00fc\u00dfe \u263a", L""},
      {"not JSON", RawReply::Status(200, "<html>busy</html>"), false, L"", kInvalid},
      {"empty", RawReply::Status(200, ""), false, L"", kInvalid},
      {"no success", RawReply::Status(200, R"({"body":"42"})"), false, L"", kInvalid},
      {"success not a bool", RawReply::Status(200, R"({"success":"true"})"), false, L"", kInvalid},
      {"not an object", RawReply::Status(200, R"([{"success":true}])"), false, L"", kInvalid},
      {"invalid UTF-8", RawReply::Status(200, "{\"success\":true,\"body\":\"\xff\xfe\"}"), false, L"", kInvalid},
      {"file URL not a string", RawReply::Status(200, R"({"success":true,"files":{"dst_image":1}})"), false, L"",
       kInvalid},
      {"status with envelope", RawReply::Status(503, R"({"success":false,"error":"Down for maintenance"})"), false, L"",
       L"Down for maintenance"},
      {"status with empty error", RawReply::Status(500, R"({"success":false,"error":""})"), false, L"", L"HTTP 500"},
      {"status without envelope", RawReply::Status(502, "Bad Gateway"), false, L"", L"HTTP 502"},
      {"redirect not followed", RawReply::Status(302, "", {{"Location", "https://elsewhere.test/"}}), false, L"",
       L"HTTP 302"},
      {"cannot connect", RawReply::Failure(Error::Connect, "Connection refused"), false, L"",
       L"Cannot reach the service: Connection refused"},
      {"timeout", RawReply::Failure(Error::Timeout, "timed out"), false, L"", L"The service did not answer in time"},
      {"too large", RawReply::Failure(Error::TooLarge, "too large"), false, L"", kInvalid},
      {"cancelled", RawReply::Failure(Error::Cancelled, "cancelled"), false, L"", L"Cancelled"},
  };
  // Each row gets its own request name, row0, row1 and so on. Otherwise the last queued reply of
  // an earlier row would keep answering later rows.
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = "row" + std::to_string(index++);
    m_transport->Reply("Test", name, row.reply);
    const KelvoCommandResponse response = Send(QelFromUtf8(name).c_str());
    EXPECT_EQ(response.m_bSuccess, row.success);
    EXPECT_EQ(response.m_body, QelString(row.body));
    EXPECT_EQ(response.m_error, QelString(row.error));
    QelString path;
    // No row scripts a returned file, so none may appear in the response, success or not.
    EXPECT_FALSE(response.m_files.GetFiles()->GetFilePath(L"dst_image", path));
  }
}

TEST_F(CommandLayerTest, NeedsAUsableBaseUrlAndSendsNothingWithout) {
  struct Row {
    const char* baseUrl;
    const wchar_t* error;
  };
  // An empty URL counts as not configured. Another scheme, user info, a missing scheme and a port
  // above 65535 all count as not valid.
  const Row rows[] = {
      {"", L"Service URL is not configured"},
      {"ftp://service.test", L"Service URL is not valid"},
      {"https://user:pw@service.test", L"Service URL is not valid"},
      {"service.test", L"Service URL is not valid"},
      {"https://service.test:99999", L"Service URL is not valid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.baseUrl);
    // Each row overwrites only baseUrl, and the fixture's scope restores the original settings at
    // the end of the test.
    QelWebService::ServiceSettings settings = QelWebService::GetServiceSettings();
    settings.baseUrl = row.baseUrl;
    QelWebService::SetServiceSettings(settings);
    const KelvoCommandResponse response = Send(L"list");
    EXPECT_FALSE(response.m_bSuccess);
    EXPECT_EQ(response.m_error, QelString(row.error));
  }
  // Zero recorded requests shows that the URL is checked before anything is handed to the
  // transport.
  EXPECT_EQ(m_transport->Count(), 0u);
}

TEST_F(CommandLayerTest, OmitsAuthorizationWithoutToken) {
  // With an empty token the header is left out entirely, rather than sent with an empty value
  // after "Bearer".
  SetSettings([](QelWebService::ServiceSettings& s) { s.token.clear(); });
  m_transport->Reply("Test", "count", Envelope::Success("1"));
  ASSERT_TRUE(Send(L"count").m_bSuccess);
  EXPECT_EQ(m_transport->Requests().at(0).Header("Authorization"), nullptr);
}

TEST_F(CommandLayerTest, RetriesOnlyRequestsThatChangeNothing) {
  using Error = HttpResponse::Error;
  const RawReply ok = RawReply::Status(200, R"({"success":true,"body":"7"})");
  // A Retry-After of 0 keeps the retries in the table from waiting.
  const RawReply busy = RawReply::Status(503, "", {{"Retry-After", "0"}});
  const RawReply refused = RawReply::Failure(Error::Connect, "Connection refused");
  // Whether a request is retried is the sender's word, whatever its name.
  struct Row {
    const char* name;
    const char* request;
    bool safe;
    std::vector<RawReply> replies;
    // The number of POSTs the transport must record for this row.
    size_t tries;
    bool success;
  };
  // clang-format off
  const Row rows[] = {
      {"list recovers after two 503", "list", true, {busy, busy, ok}, 3, true},
      {"count recovers after a refused connection", "count", true, {refused, ok}, 2, true},
      {"list gives up after three tries", "list", true, {busy, busy, busy, ok}, 3, false},
      {"502 and 504 retried", "list", true,
       {RawReply::Status(502, "", {{"Retry-After", "0"}}), RawReply::Status(504, "", {{"Retry-After", "0"}}), ok}, 3,
       true},
      {"500 not retried", "list", true, {RawReply::Status(500, ""), ok}, 1, false},
      {"timeout not retried", "count", true, {RawReply::Failure(Error::Timeout, "t"), ok}, 1, false},
      {"any name marked safe retried", "inventory", true, {busy, ok}, 2, true},
      {"list not marked safe sent once", "list", false, {busy, ok}, 1, false},
      {"count not marked safe sent once", "count", false, {refused, ok}, 1, false},
      {"run sent once", "run", false, {busy, ok}, 1, false},
      {"acceptterms sent once", "acceptterms", false, {refused, ok}, 1, false},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A nested scope per row starts with empty queues and counts, and it puts the fixture's
    // transport back when the row ends.
    QelTest::ScopedScriptedTransport transport;
    // Replies are queued in order, so each try takes the next one. In "gives up after three
    // tries", the fourth reply (ok) is never reached.
    for (const RawReply& reply : row.replies) transport->Reply("Test", row.request, reply);
    EXPECT_EQ(Send(QelFromUtf8(row.request).c_str(), {}, row.safe).m_bSuccess, row.success);
    const std::vector<QelTest::RecordedRequest> requests = transport->Requests();
    ASSERT_EQ(requests.size(), row.tries);
    for (const QelTest::RecordedRequest& request : requests) {
      // Every try must carry the first try's X-Request-Id.
      EXPECT_EQ(*request.Header("X-Request-Id"), *requests[0].Header("X-Request-Id"));  // one request, many tries
    }
  }
}

TEST_F(CommandLayerTest, CancellingStopsTheRetries) {
  m_transport->Reply("Test", "list", RawReply::Failure(HttpResponse::Error::Connect, "Connection refused"));
  // Returning false cancels the exchange. Here that happens only in the Waiting phase between
  // tries, so the first try runs and the retry wait is cancelled.
  QelWebService::SetProgressCallback([](const QelWebService::TransferProgress& progress) {
    return progress.phase != QelWebService::TransferProgress::Phase::Waiting;
  });
  // Marked safe, so without the cancel the refused connection would have been retried.
  const KelvoCommandResponse response = Send(L"list", {}, true);
  EXPECT_EQ(response.m_error, QelString(L"Cancelled"));
  EXPECT_EQ(m_transport->Count(), 1u);
}

// Each exchange reports to the innermost scope open on its thread when it
// starts; closing a scope brings back the one around it, and with none open
// the process-wide callback hears.
TEST_F(CommandLayerTest, ProgressGoesToTheInnermostOpenScope) {
  m_transport->Reply("Test", "ping", Envelope::Success("pong"));
  // calls[0] counts the process-wide callback, calls[1] the outer scope and calls[2] the inner
  // scope.
  int calls[3] = {};  // process-wide, outer scope, inner scope
  // Each callback made here returns true, so counting never cancels the exchange.
  const auto counter = [&calls](int which) {
    return [&calls, which](const QelWebService::TransferProgress&) {
      ++calls[which];
      return true;
    };
  };
  QelWebService::SetProgressCallback(counter(0));
  // Passes only if the callback numbered expected heard at least one report and the other two
  // heard none. An expected value of -1 means none may hear.
  const auto sendAndSee = [&](const char* where, int expected) {
    SCOPED_TRACE(where);
    const int before[3] = {calls[0], calls[1], calls[2]};
    ASSERT_TRUE(Send(L"ping").m_bSuccess);
    // calls[i] > before[i] must be true exactly when i == expected.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(calls[i] > before[i], i == expected) << "callback " << i;
  };
  {
    QelWebService::ProgressScope outer(counter(1));
    sendAndSee("outer", 1);
    {
      QelWebService::ProgressScope inner(counter(2));
      sendAndSee("inner", 2);
      {
        // An empty scope silences the others for its lifetime.
        QelWebService::ProgressScope silent(QelWebService::ProgressCallback{});
        // With the empty scope innermost, no callback hears, not even the outer scope or the
        // process-wide one.
        sendAndSee("silent", -1);
      }
      sendAndSee("inner again", 2);
    }
    sendAndSee("outer again", 1);
  }
  sendAndSee("no scope", 0);
}

TEST_F(CommandLayerTest, CachesOnlySuccessfulRepliesWithoutFiles) {
  m_transport->Reply("Test", "list", Envelope::Success("catalogue"));
  m_transport->Reply("Test", "failing", Envelope::Failure("busy"));
  m_transport->Reply("Test", "withfile", Envelope::Success("{}").WithFile("dst_image", "bytes"));

  // The second send is answered from the cache, which is why the transport counts only one list
  // afterwards.
  for (int i = 0; i < 2; ++i) {
    const KelvoCommandResponse response = SendCached(L"list");
    EXPECT_TRUE(response.m_bSuccess);
    EXPECT_EQ(response.m_body, QelString(L"catalogue"));
  }
  EXPECT_EQ(m_transport->Count("Test", "list"), 1u);

  Json::Object other;
  other.AddValue(L"page", 2.0);
  // The body is part of the cache key, so page 2 is fetched.
  SendCached(L"list", other);
  EXPECT_EQ(m_transport->Count("Test", "list"), 2u);  // another body is another key
  // Send bypasses the cache, so both of these reach the transport.
  Send(L"list");
  Send(L"list");
  EXPECT_EQ(m_transport->Count("Test", "list"), 4u);  // never from the cache

  // Failure envelopes and replies with returned files are not kept, so each name reaches the
  // transport twice.
  for (const char* name : {"failing", "withfile"}) {
    SendCached(QelFromUtf8(name).c_str());
    SendCached(QelFromUtf8(name).c_str());
    EXPECT_EQ(m_transport->Count("Test", name), 2u) << name;
  }

  // A request not marked safe (a paid run) always reaches the service, and
  // each caller gets its own reply.
  m_transport->Reply("Test", "run", Envelope::Success(R"({"credits":5})"));
  // Two queued answers: the first run gets credits 5, and the second one keeps answering after
  // that.
  m_transport->Reply("Test", "run", Envelope::Success(R"({"credits":4})"));
  EXPECT_EQ(SendCached(L"run", {}, false).m_body, QelString(LR"({"credits":5})"));
  EXPECT_EQ(SendCached(L"run", {}, false).m_body, QelString(LR"({"credits":4})"));
  // This send is marked safe and still reaches the transport, getting the last queued answer. That
  // shows neither unsafe run left a cache entry.
  EXPECT_EQ(SendCached(L"run").m_body, QelString(LR"({"credits":4})"));  // nothing of the runs was kept
  EXPECT_EQ(m_transport->Count("Test", "run"), 3u);

  const std::string bytes = "png";
  QelWebService::KelvoCommandRequest upload = m_command.CreateRequest(L"list");
  // Same name and empty body as the cached list, but the attached file sends it to the transport
  // anyway.
  upload.GetFiles()->AddFile(L"src_image", QelUtils::MemStream::OpenOnRef(bytes.data(), bytes.size()));
  m_command.SendCommand(upload);
  EXPECT_EQ(m_transport->Count("Test", "list"), 5u);  // a request with files is never answered from the cache

  // With a TTL of 0 nothing is kept. The cache is cleared so that the entry stored earlier cannot
  // answer, and both sends count, taking the total from 5 to 7.
  SetSettings([](QelWebService::ServiceSettings& s) { s.cacheTtl = std::chrono::milliseconds(0); });
  QelWebService::ClearReplyCache();
  SendCached(L"list");
  SendCached(L"list");
  EXPECT_EQ(m_transport->Count("Test", "list"), 7u);
}

// A cached reply answers only the account that asked, and only requests
// that accept replies asked for after their mark.
TEST_F(CommandLayerTest, CachedRepliesStayWithTheirAccountAndAge) {
  m_transport->Reply("Test", "count", Envelope::Success("first"));
  m_transport->Reply("Test", "count", Envelope::Success("second"));
  m_transport->Reply("Test", "count", Envelope::Success("third"));
  // Switches the account by changing the token, then sends a safe count. The default time_point
  // accepts a cached reply of any age.
  const auto sendAs = [this](const char* token, std::chrono::steady_clock::time_point cachedAfter = {}) {
    QelWebService::ServiceSettings settings = QelWebService::GetServiceSettings();
    settings.token = token;
    QelWebService::SetServiceSettings(settings);
    QelWebService::KelvoCommandRequest request = m_command.CreateRequest(L"count");
    request.SetSafeToRepeat(true);
    request.SetCachedAfter(cachedAfter);
    return QelToUtf8(m_command.SendCommand(request).m_body);
  };
  EXPECT_EQ(sendAs("account-a"), "first");
  EXPECT_EQ(sendAs("account-b"), "second");
  // The cache key includes the account, so account-a gets its own "first" back and not account-b's
  // reply.
  EXPECT_EQ(sendAs("account-a"), "first");
  EXPECT_EQ(sendAs("account-b"), "second");
  EXPECT_EQ(m_transport->Count("Test", "count"), 2u);

  const std::chrono::steady_clock::time_point mark = std::chrono::steady_clock::now();
  // The cached "first" was requested before the mark, so it is refused and a fresh reply is
  // fetched. That reply then replaces account-a's entry.
  EXPECT_EQ(sendAs("account-a", mark), "third");  // the cached one was asked for before the mark
  EXPECT_EQ(sendAs("account-a", mark), "third");  // this one after it
  // Without a mark, the replaced entry "third" answers, and the transport count stays at three.
  EXPECT_EQ(sendAs("account-a"), "third");
  EXPECT_EQ(m_transport->Count("Test", "count"), 3u);
}

TEST_F(CommandLayerTest, DownloadsReturnedFilesAndRemovesThemWithTheLastReply) {
  // A body of 100004 bytes checks that the whole stream is written to the file, not only a first
  // chunk.
  const std::string image = std::string("\x89PNG", 4) + std::string(100000, '\x7f');
  m_transport->Reply("Test", "run",
                     Envelope::Success(R"({"credits":3})").WithFile("dst_image", image).WithFile("mask", "m"));
  QelString path;
  {
    KelvoCommandResponse response = Send(L"run");
    ASSERT_TRUE(response.m_bSuccess) << QelToUtf8(response.m_error);
    // GetFilePath returns false for a key the reply did not return, as checked for "other" below.
    ASSERT_TRUE(response.m_files.GetFiles()->GetFilePath(L"dst_image", path));
    EXPECT_EQ(ReadFile(path), image);
    EXPECT_EQ(std::filesystem::path(QelToUtf8(path)).parent_path(),
              std::filesystem::path(QelToUtf8(QelWebService::CWebServiceFiles::GetDownloadFolder())));
    // The mode check runs only where QelTest::kModeBits is set: there the downloaded file must be
    // readable and writable by its owner and no one else.
    if (QelTest::kModeBits) {
      EXPECT_EQ(std::filesystem::status(QelToUtf8(path)).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    QelString missing;
    EXPECT_FALSE(response.m_files.GetFiles()->GetFilePath(L"other", missing));

    // The copy shares the files, so clearing the original keeps them. Leaving the block destroys
    // the copy, the last holder, and the file is removed.
    const KelvoCommandResponse copy = response;
    response = KelvoCommandResponse{};
    EXPECT_TRUE(std::filesystem::exists(QelToUtf8(path)));  // the copy still holds the files
  }
  EXPECT_FALSE(std::filesystem::exists(QelToUtf8(path)));

  const std::vector<QelTest::RecordedRequest> requests = m_transport->Requests();
  // The POST plus one authorized GET for each of the two returned files, both sent to the
  // service's own base URL.
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_TRUE(requests[i].url.starts_with(ScopedScriptedTransport::kBaseUrl)) << requests[i].url;
    ASSERT_NE(requests[i].Header("Authorization"), nullptr);
  }
}

TEST_F(CommandLayerTest, FetchesFilesOnlyFromTheServiceOrigin) {
  struct Row {
    const char* url;
    bool allowed;
  };
  // Relative paths resolve against the base URL. Scheme and host compare case-insensitively, and
  // an explicit 443 or empty port is accepted. Another host, scheme or port, any user info, a
  // protocol-relative URL, a space or CR/LF all make the reply invalid.
  const Row rows[] = {
      {"/v1/files/a", true},
      {"files/a", true},
      {"https://service.test/v1/files/a", true},
      {"HTTPS://Service.Test:443/v1/files/a", true},
      {"https://evil.test/v1/files/a", false},
      {"http://service.test/v1/files/a", false},
      {"https://service.test:8443/v1/files/a", false},
      {"https://service.test.evil.test/v1/files/a", false},
      {"https://user@service.test/v1/files/a", false},
      {"//evil.test/v1/files/a", false},
      {"ftp://service.test/v1/files/a", false},
      {"file:///etc/passwd", false},
      {"/v1/files/a b", false},
      {"/v1/files/a\r\nX-Injected: 1", false},
      {"https://service.test:/v1/files/a", true},
      {"https://:@service.test/v1/files/a", false},
      {"https:/v1/files/a", false},  // host "v1"
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    // A fresh scope per row, so the count below covers this row alone.
    QelTest::ScopedScriptedTransport transport;
    transport->Reply("Test", "run", Envelope::Success("{}").WithFile("dst_image", "bytes", row.url));
    const KelvoCommandResponse response = Send(L"run");
    EXPECT_EQ(response.m_bSuccess, row.allowed) << QelToUtf8(response.m_error);
    if (!row.allowed) {
      EXPECT_EQ(response.m_error, QelString(L"Invalid reply from the service"));
    }
    // An accepted URL adds one GET to the POST. A rejected one makes the whole reply invalid
    // before any GET is sent.
    EXPECT_EQ(transport->Count(), row.allowed ? 2u : 1u);  // nothing fetched from elsewhere
  }
}

TEST_F(CommandLayerTest, FailedDownloadLeavesNoFile) {
  // With the limit at 1000 bytes, the 1001-byte "too_large" answer is one byte over.
  SetSettings([](QelWebService::ServiceSettings& s) { s.maxFileBytes = 1000; });
  using Error = HttpResponse::Error;
  struct Row {
    const char* name;
    RawReply second;
    const wchar_t* error;
    bool lostAtClose = false;  // the file system reports lost data only on closing
  };
  const Row rows[] = {
      {"missing", RawReply::Status(404, "gone"), L"Download failed: HTTP 404"},
      {"refused", RawReply::Failure(Error::Connect, "Connection reset by peer"),
       L"Download failed: Connection reset by peer"},
      {"too_large", RawReply::Status(200, std::string(1001, 'x')),
       L"Download failed: the file is larger than 1000 bytes"},
      {"timeout", RawReply::Failure(Error::Timeout, "t"), L"Download failed: the service did not answer in time"},
      {"lost_at_close", RawReply::Status(200, "fine"), L"Download failed: cannot write the local file", true},
  };
  // Counted once for all rows, so every row must leave the folder exactly as it found it.
  const size_t before = FilesInDownloadFolder();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Row-specific paths keep each row's Serve queues apart, because the last served answer keeps
    // answering.
    const std::string first = std::string("/v1/files/first-") + row.name;
    const std::string second = std::string("/v1/files/second-") + row.name;
    // The first file downloads fine and the second fails. Both the returned path and the folder
    // count show that the good file is removed too.
    m_transport->Reply("Test", row.name,
                       RawReply::Status(200, R"({"success":true,"files":{"a_first":")" + first + R"(","b_second":")" +
                                                 second + "\"}}"));
    m_transport->Serve(first, RawReply::Status(200, "fine"));
    m_transport->Serve(second, row.second);
    // Makes the next file close report failure. The count is reset to 0 right after the send, so
    // later rows and tests are not affected.
    if (row.lostAtClose) QelUtils::FileFaults::FailNextCloses(1);
    const KelvoCommandResponse response = Send(QelFromUtf8(row.name).c_str());
    QelUtils::FileFaults::FailNextCloses(0);
    EXPECT_FALSE(response.m_bSuccess);
    EXPECT_EQ(response.m_error, QelString(row.error));
    QelString path;
    // When any download fails, the response holds no file at all, even for a download that
    // succeeded.
    EXPECT_FALSE(response.m_files.GetFiles()->GetFilePath(L"a_first", path));
    EXPECT_EQ(FilesInDownloadFolder(), before);
  }
}

// An exception while a file is being fetched (the host's progress callback
// throws, an allocation fails) leaves the call, and no file behind.
TEST_F(CommandLayerTest, AnExceptionDuringADownloadLeavesNoFile) {
  struct Row {
    const char* name;
    bool fromProgress;  // else from the transfer itself, as a failed allocation
  };
  const Row rows[] = {{"progress callback throws", true}, {"allocation fails", false}};
  // Its length differs from "first", so the callback can recognize the second download by
  // downloadTotal.
  const std::string second = "second file, long enough to tell apart";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int gets = 0;
    // The scope's destructor restores the progress callback, so the throwing callback of the first
    // row does not carry into the second.
    QelTest::ScopedScriptedTransport transport;
    transport->Reply("Test", "run", Envelope::Success("{}").WithFile("a_first", "first").WithFile("b_second", second));
    if (row.fromProgress) {
      QelWebService::SetProgressCallback([&second](const QelWebService::TransferProgress& progress) {
        // Throws only during the second file's download, so the first file is already stored and
        // must be removed.
        if (progress.downloadTotal == second.size()) throw std::runtime_error("host gave up");
        return true;
      });
    } else {
      // The hook runs before the answer and outside the transport's lock, so the exception leaves
      // Perform on the second GET.
      transport->SetHook([&gets](const QelTest::RecordedRequest& request) {
        if (request.method == "GET" && ++gets == 2) throw std::bad_alloc();
      });
    }
    const size_t before = FilesInDownloadFolder();
    // The exception must come out of the send rather than be turned into an error response, and
    // the folder count must stay unchanged.
    EXPECT_THROW(Send(L"run"), std::exception);
    EXPECT_EQ(FilesInDownloadFolder(), before);
  }
}

TEST_F(CommandLayerTest, TokenNeverAppearsInErrorTexts) {
  const std::string token = ScopedScriptedTransport::kToken;
  // The token appears in an envelope error, in a non-2xx envelope error and in a transport error
  // text.
  m_transport->Reply("Test", "echo", Envelope::Failure("bad token " + token));
  m_transport->Reply("Test", "status", RawReply::Status(403, R"({"success":false,"error":"no )" + token + "\"}"));
  m_transport->Reply("Test", "network", RawReply::Failure(HttpResponse::Error::Connect, "refused " + token));
  for (const wchar_t* name : {L"echo", L"status", L"network"}) {
    const KelvoCommandResponse response = Send(name);
    EXPECT_FALSE(response.m_bSuccess);
    // Each error must leave the token out but still say something, so the token cannot be hidden
    // by dropping the whole message.
    EXPECT_EQ(QelToUtf8(response.m_error).find(token), std::string::npos) << QelToUtf8(response.m_error);
    EXPECT_FALSE(response.m_error.empty());
  }
}

}  // namespace
