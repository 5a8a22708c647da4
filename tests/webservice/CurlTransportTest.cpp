// The network transport's failure cases, each against a small loopback
// server of the test's own.
#include <QelWebService/KelvoCommand.h>
#include <QelWebService/Transport.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using QelWebService::KelvoCommandResponse;

// Token given to every SendRun; each row then checks that no error text contains it, so a
// transport that copied request headers into its messages would fail every row.
constexpr const char* kToken = "curl-test-token-5d2b";

// A loopback server with the routes the test gives it; counts requests and
// the bearer tokens it was shown. Handlers that stall wait for Release().
class LoopbackServer {
 public:
  // Routes are added before binding. The logger then runs once per handled request and counts it,
  // plus those that carry any Authorization header, which is how the test proves the other origin
  // never saw the token.
  explicit LoopbackServer(const std::function<void(httplib::Server&, LoopbackServer&)>& routes) {
    routes(m_server, *this);
    m_server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
      ++m_requests;
      if (request.has_header("Authorization")) ++m_authorized;
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    // Listening runs on its own thread; the loop below waits until it runs, so a request sent
    // right after construction finds the server ready.
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() { Stop(); }

  // Release runs before stop() so a stalled handler returns and listen_after_bind can end; the
  // joinable check makes a second call, such as the destructor after an explicit Stop, do nothing.
  void Stop() {
    Release();
    if (m_thread.joinable()) {
      m_server.stop();
      m_thread.join();
    }
  }
  // Blocks a handler until Release (or a few seconds pass).
  void Stall() {
    std::unique_lock lock(m_mutex);
    // The predicate makes a Stall after Release return at once. Since m_isReleased is never reset,
    // one Release frees every later Stall too, and the five-second cap bounds a handler that is
    // never released.
    m_released.wait_for(lock, std::chrono::seconds(5), [this] { return m_isReleased; });
  }
  void Release() {
    std::lock_guard lock(m_mutex);
    m_isReleased = true;
    m_released.notify_all();
  }

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // Atomic because the logger increments on server threads while the test reads on its own.
  size_t Requests() const { return m_requests; }
  size_t Authorized() const { return m_authorized; }

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  std::atomic<size_t> m_requests{0};
  std::atomic<size_t> m_authorized{0};
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_isReleased = false;
};

// Its name GenAI, with SendRun's request run, gives the /v1/GenAI/run suffix that every service
// route below is registered under after its own prefix.
struct RunCommand : QelWebService::CKelvoCommand {
  QelString GetCommandName() const override { return L"GenAI"; }
};

class CurlTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings are saved for TearDown; the transport is reset and the reply cache emptied so
    // nothing from another test answers these exchanges.
    m_previous = QelWebService::GetServiceSettings();
    QelWebService::SetTransport(nullptr);
    QelWebService::ClearReplyCache();
  }
  void TearDown() override {
    QelWebService::SetServiceSettings(m_previous);
    // Clearing matters because ReportsProgressAndCancels leaves a callback that refuses every
    // transfer.
    QelWebService::SetProgressCallback({});
  }
  // "run" is sent once: no retry delays in these tests.
  KelvoCommandResponse SendRun(const std::string& baseUrl) {
    QelWebService::ServiceSettings settings;
    settings.baseUrl = baseUrl;
    settings.token = kToken;
    settings.connectTimeout = std::chrono::seconds(5);
    // 400 ms is far below the five seconds a stalled handler may wait, so the stall row ends with
    // the timeout error.
    settings.requestTimeout = std::chrono::milliseconds(400);
    // 1024 and 2048 sit below the 4096 bytes the oversize and huge-file routes send, and 2048
    // appears verbatim in the expected download error.
    settings.maxEnvelopeBytes = 1024;
    settings.maxFileBytes = 2048;
    QelWebService::SetServiceSettings(settings);
    RunCommand command;
    return command.SendCommandNoCache({}, L"run");
  }
  static size_t FilesInDownloadFolder() {
    const std::filesystem::path folder(QelToUtf8(QelWebService::CWebServiceFiles::GetDownloadFolder()));
    // Counts every entry in the download folder; rows compare it with the count taken before the
    // loop, so a failed exchange must leave no file, not even a partial one.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
  }

  QelWebService::ServiceSettings m_previous;
};

void Reply(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

// Sends `size` bytes in chunks without a Content-Length.
void ReplyChunked(httplib::Response& response, size_t size) {
  // The provider gets the running offset: each call writes min(512, size - offset) bytes of z, so
  // 4096 bytes go out as eight chunks and the call at offset 4096 ends the stream.
  response.set_chunked_content_provider("application/octet-stream", [size](size_t offset, httplib::DataSink& sink) {
    if (offset >= size) {
      sink.done();
      return true;
    }
    const std::string chunk(std::min<size_t>(512, size - offset), 'z');
    return sink.write(chunk.data(), chunk.size());
  });
}

TEST_F(CurlTransportTest, TurnsEachFailureIntoAReadableError) {
  // Second origin that answers any GET; the redirect and foreign-file rows point at it, and its
  // counters at the end show the client never went there.
  LoopbackServer elsewhere([](httplib::Server& server, LoopbackServer&) {
    server.Get(".*",
               [](const httplib::Request&, httplib::Response& response) { response.set_content("x", "text/plain"); });
  });
  const std::string other = elsewhere.BaseUrl();
  LoopbackServer service([&other](httplib::Server& server, LoopbackServer& self) {
    // Each scenario lives under its own prefix, so one server serves every row and the row's base
    // URL picks it.
    const auto route = [&server](const std::string& name, httplib::Server::Handler handler) {
      server.Post("/" + name + "/v1/GenAI/run", std::move(handler));
    };
    route("ok", [](const auto&, auto& response) { Reply(response, 200, R"({"success":true,"body":"fine"})"); });
    // Holds the request until Release after the loop, or five seconds; the client's 400 ms request
    // timeout expires first.
    route("stall", [&self](const auto&, auto& response) {
      self.Stall();
      Reply(response, 200, R"({"success":true})");
    });
    route("status-envelope", [](const auto&, auto& response) {
      Reply(response, 503, R"({"success":false,"error":"Down for maintenance"})");
    });
    route("status-plain", [](const auto&, auto& response) { Reply(response, 500, "Internal Server Error"); });
    route("not-json", [](const auto&, auto& response) { Reply(response, 200, "<html></html>"); });
    route("no-success", [](const auto&, auto& response) { Reply(response, 200, R"({"body":"x"})"); });
    route("oversize", [](const auto&, auto& response) {
      // Valid JSON, but over 4096 bytes with a Content-Length, above the 1024-byte envelope limit.
      Reply(response, 200, R"({"success":true,"body":")" + std::string(4096, 'x') + "\"}");
    });
    // Same size with no Content-Length, so the limit has to be enforced on the bytes as they
    // arrive.
    route("oversize-chunked", [](const auto&, auto& response) { ReplyChunked(response, 4096); });
    // set_redirect answers 302; the row expects HTTP 302 as the error, so the transport must not
    // follow it to the other origin.
    route("redirect", [&other](const auto&, auto& response) { response.set_redirect(other + "/v1/GenAI/run"); });
    route("foreign-file", [&other](const auto&, auto& response) {
      // An absolute file URL on another origin; the reply counts as invalid, and the other
      // server's zero request count shows no download was tried there.
      Reply(response, 200, R"({"success":true,"files":{"dst_image":")" + other + R"(/v1/files/1"}})");
    });
    route("missing-file", [](const auto&, auto& response) {
      // File a downloads and b answers 404; with the folder count unchanged afterwards, the
      // already fetched a must not be left behind.
      Reply(response, 200, R"({"success":true,"files":{"a":"/files/good","b":"/files/missing"}})");
    });
    route("huge-file", [](const auto&, auto& response) {
      Reply(response, 200, R"({"success":true,"files":{"dst_image":"/files/huge"}})");
    });
    server.Get("/files/good", [](const auto&, auto& response) { response.set_content("good", "image/png"); });
    server.Get("/files/huge", [](const auto&, auto& response) { ReplyChunked(response, 4096); });
  });
  // Started only to learn a free port, then stopped, so connecting to closedUrl is refused.
  LoopbackServer closed([](httplib::Server&, LoopbackServer&) {});
  const std::string closedUrl = closed.BaseUrl();
  closed.Stop();

  const std::wstring invalid = L"Invalid reply from the service";
  struct Row {
    std::string baseUrl;
    bool success;
    std::wstring error;  // exact, or the prefix for "Cannot reach"
  };
  const std::string base = service.BaseUrl();
  // Error is compared as a prefix, which lets the Cannot reach row ignore the system's wording
  // after the colon.
  const Row rows[] = {
      {base + "/ok", true, L""},
      {closedUrl, false, L"Cannot reach the service: "},
      {base + "/stall", false, L"The service did not answer in time"},
      {base + "/status-envelope", false, L"Down for maintenance"},
      {base + "/status-plain", false, L"HTTP 500"},
      {base + "/not-json", false, invalid},
      {base + "/no-success", false, invalid},
      {base + "/oversize", false, invalid},
      {base + "/oversize-chunked", false, invalid},
      {base + "/redirect", false, L"HTTP 302"},
      {base + "/foreign-file", false, invalid},
      {base + "/missing-file", false, L"Download failed: HTTP 404"},
      {base + "/huge-file", false, L"Download failed: the file is larger than 2048 bytes"},
  };
  const size_t filesBefore = FilesInDownloadFolder();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.baseUrl);
    const KelvoCommandResponse response = SendRun(row.baseUrl);
    EXPECT_EQ(response.m_bSuccess, row.success);
    EXPECT_TRUE(response.m_error.starts_with(row.error)) << QelToUtf8(response.m_error);
    EXPECT_EQ(QelToUtf8(response.m_error).find(kToken), std::string::npos);
    EXPECT_EQ(FilesInDownloadFolder(), filesBefore);
  }
  // Frees the stall handler, which may still be waiting, before the servers shut down.
  service.Release();
  EXPECT_EQ(elsewhere.Requests(), 0u);  // neither the redirect nor the foreign file went there
  EXPECT_EQ(elsewhere.Authorized(), 0u);
}

// A part with a reader is sent as it is read, whole and in order; a read
// that fails or throws ends the exchange with nothing handed to the routes.
TEST_F(CurlTransportTest, SendsStreamedPartsFromTheirReader) {
  // Counts handler calls; a failed or thrown read must leave it at 0, meaning the server never
  // completed a request.
  std::atomic<int> received{0};
  std::mutex mutex;
  std::string heard;  // guarded by `mutex`
  LoopbackServer service([&](httplib::Server& server, LoopbackServer&) {
    server.Post("/upload", [&](const httplib::Request& request, httplib::Response& response) {
      ++received;
      std::lock_guard lock(mutex);
      // Joins both parts with a bar so one comparison checks the in-memory part and the streamed
      // bytes together.
      heard = request.get_file_value("plain").content + "|" + request.get_file_value("streamed").content;
      Reply(response, 200, "{}");
    });
  });
  // Larger than libcurl's buffer, so the reader is called several times.
  std::string bytes(200000, '\0');
  // A 23-letter cycle, so a chunk sent twice, skipped or out of order changes the compared text.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
  enum class Fault { None, FailsMidway, Throws };
  struct Row {
    const char* name;
    Fault fault;
    QelWebService::HttpResponse::Error error;
  };
  // The throwing row expects Error::None only as a placeholder in the table: Perform does not
  // return there, and the exception is checked below.
  const Row rows[] = {
      {"read whole", Fault::None, QelWebService::HttpResponse::Error::None},
      {"read fails", Fault::FailsMidway, QelWebService::HttpResponse::Error::Source},
      {"reader throws", Fault::Throws, QelWebService::HttpResponse::Error::None},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    received = 0;
    QelWebService::HttpRequest request;
    request.url = service.BaseUrl() + "/upload";
    request.parts.push_back({"plain", "", "text/plain", "in memory"});
    // No in-memory data: size announces the length and reader supplies the bytes on demand.
    QelWebService::HttpPart streamed{"streamed", "streamed.bin", "application/octet-stream", {}};
    streamed.size = bytes.size();
    streamed.reader = [&bytes, fault = row.fault](uint64_t offset, char* buffer, size_t size) {
      // Offset 0 is served for every Fault value, so each failure happens only after the first
      // block has been read.
      if (offset > 0 && fault == Fault::FailsMidway) return false;
      if (offset > 0 && fault == Fault::Throws) throw std::runtime_error("host gave up");
      if (offset + size > bytes.size()) return false;
      std::copy_n(bytes.data() + offset, size, buffer);
      return true;
    };
    request.parts.push_back(streamed);
    QelWebService::HttpResponse response;
    // Calls the transport directly, with no body sink and no progress callback, bypassing the
    // command layer.
    const auto send = [&] { QelWebService::GetTransport()->Perform(request, response, {}, {}); };
    if (row.fault == Fault::Throws) {
      // The reader's exception escapes Perform as the same type, and the server has handled
      // nothing.
      EXPECT_THROW(send(), std::runtime_error);
      EXPECT_EQ(received.load(), 0);
      continue;
    }
    send();
    EXPECT_EQ(response.error, row.error) << response.errorText;
    if (row.error == QelWebService::HttpResponse::Error::None) {
      EXPECT_EQ(response.status, 200);
      std::lock_guard lock(mutex);
      EXPECT_EQ(heard, "in memory|" + bytes);
    } else {
      // The error text names the part whose reader failed.
      EXPECT_EQ(response.errorText, "streamed");
      EXPECT_EQ(received.load(), 0);
    }
  }
}

TEST_F(CurlTransportTest, ReportsProgressAndCancels) {
  LoopbackServer service([](httplib::Server& server, LoopbackServer&) {
    server.Post("/v1/GenAI/run", [](const auto&, auto& response) {
      Reply(response, 200, R"({"success":true,"files":{"dst_image":"/files/1"}})");
    });
    server.Get("/files/1",
               [](const auto&, auto& response) { response.set_content(std::string(1500, 'p'), "image/png"); });
  });
  std::mutex mutex;
  uint64_t downloaded = 0;
  QelWebService::SetProgressCallback([&](const QelWebService::TransferProgress& progress) {
    std::lock_guard lock(mutex);
    if (progress.phase == QelWebService::TransferProgress::Phase::Download) {
      // Progress may be reported many times; keeping the largest value lets the check see the
      // final total.
      downloaded = std::max(downloaded, progress.downloaded);
    }
    return true;
  });
  const KelvoCommandResponse fine = SendRun(service.BaseUrl());
  ASSERT_TRUE(fine.m_bSuccess) << QelToUtf8(fine.m_error);
  {
    std::lock_guard lock(mutex);
    // The largest download figure equals the file's 1500 bytes, so progress reached the end of the
    // file.
    EXPECT_EQ(downloaded, 1500u);
  }

  const size_t filesBefore = FilesInDownloadFolder();
  // Returning false from every report cancels the next exchange, which must then keep no file.
  QelWebService::SetProgressCallback([](const QelWebService::TransferProgress&) { return false; });
  const KelvoCommandResponse cancelled = SendRun(service.BaseUrl());
  EXPECT_FALSE(cancelled.m_bSuccess);
  EXPECT_EQ(cancelled.m_error, QelString(L"Cancelled"));
  EXPECT_EQ(FilesInDownloadFolder(), filesBefore);
}

}  // namespace
