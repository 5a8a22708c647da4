// The command layer reading a hostile reply: the envelope, its error text,
// the returned-file list and the downloads it names. The input is the body
// of the reply to one "run" request (never retried); "503\n" or any other
// three digits and a newline in front give the reply that HTTP status
// instead of 200. Every file download is answered 200 with a few bytes.
#include <QelWebService/KelvoCommand.h>
#include <QelWebService/ServiceSettings.h>
#include <QelWebService/Transport.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr const char* kToken = "fuzz-token-5d21";

constexpr std::string_view kOrigin = "https://service.test";

bool IsServiceOrigin(std::string_view url) {
  if (!url.starts_with(kOrigin)) return false;
  url.remove_prefix(kOrigin.size());
  return url.empty() || url.front() == '/' || url.front() == '?' || url.front() == '#';
}

class FuzzTransport final : public QelWebService::ITransport {
 public:
  FuzzTransport(long status, std::string body) : m_status(status), m_body(std::move(body)) {}

  void Perform(const QelWebService::HttpRequest& request, QelWebService::HttpResponse& response,
               const QelWebService::BodySink& sink, const QelWebService::ProgressCallback&) override {
    response = QelWebService::HttpResponse{};
    // The token goes to the service's origin only: a URL that leaves it
    // (another host, user info, a port) must never be fetched.
    if (!IsServiceOrigin(request.url)) {
      std::fprintf(stderr, "request to another origin: %s\n", request.url.c_str());
      std::abort();
    }
    const bool isFile = request.method == "GET";
    response.status = isFile ? 200 : m_status;
    const std::string& body = isFile ? kFileBytes : m_body;
    if (body.size() > request.maxBodyBytes) {
      response.error = QelWebService::HttpResponse::Error::TooLarge;
      return;
    }
    if (sink) {
      if (!body.empty() && !sink(body.data(), body.size())) response.error = QelWebService::HttpResponse::Error::Sink;
    } else {
      response.body = body;
    }
  }

 private:
  inline static const std::string kFileBytes = "returned file";
  long m_status;
  std::string m_body;
};

class FuzzCommand final : public QelWebService::CKelvoCommand {
 public:
  QelString GetCommandName() const override { return L"Fuzz"; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QelWebService::ServiceSettings settings;
  settings.baseUrl = "https://service.test/api";
  settings.token = kToken;
  settings.cacheTtl = std::chrono::milliseconds::zero();
  QelWebService::SetServiceSettings(settings);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  long status = 200;
  if (body.size() >= 4 && body[3] == '\n' &&
      body.substr(0, 3).find_first_not_of("0123456789") == std::string_view::npos) {
    status = std::stol(std::string(body.substr(0, 3)));
    body.remove_prefix(4);
  }
  QelWebService::SetTransport(std::make_shared<FuzzTransport>(status, std::string(body)));

  FuzzCommand command;
  QelWebService::KelvoCommandResponse reply = command.SendCommandNoCache(Json::Object(), L"run");
  // Error texts never show the token, whatever the service put in them.
  if (QelToUtf8(reply.m_error).find(kToken) != std::string::npos) std::abort();
  QelString path;
  (void)reply.m_files.GetFiles()->GetFilePath(L"dst_image", path);

  QelWebService::SetTransport(nullptr);
  return 0;
}
