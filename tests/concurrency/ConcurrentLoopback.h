// The reference service on loopback for the duration of a test, with the
// command layer pointed at it through the real HTTP transport wrapped in a
// counter, the reply cache off, online AI allowed, the application
// "Marrowby" and no GenerateUtils instance before or after.
#pragma once

#include <QelGenAI/GenerateUtils.h>
#include <QelHost/HostQueries.h>
#include <QelWebService/ServiceSettings.h>
#include <QelWebService/Transport.h>
#include <ReferenceService.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace ConcurrencyTest {

using Catalogue = QelUtils::Singleton<AITools::GenerateUtils, 0>;

// Forwards to the HTTP transport and counts the POSTs per request path.
class CountingTransport final : public QelWebService::ITransport {
 public:
  void Perform(const QelWebService::HttpRequest& request, QelWebService::HttpResponse& response,
               const QelWebService::BodySink& sink, const QelWebService::ProgressCallback& progress) override {
    if (request.url.ends_with("/v1/GenAI/list")) m_lists.fetch_add(1);
    m_inner->Perform(request, response, sink, progress);
  }
  int Lists() const { return m_lists.load(); }

 private:
  std::shared_ptr<QelWebService::ITransport> m_inner = QelWebService::GetTransport();
  std::atomic<int> m_lists{0};
};

class ConcurrentLoopback : public ::testing::Test {
 protected:
  static constexpr int64_t kCredits = 100;

  void SetUp() override {
    QelService::ReferenceService::Options options;
    options.startingCredits = kCredits;
    m_service = std::make_unique<QelService::ReferenceService>(options);
    ASSERT_NE(m_service->Start(), 0) << m_service->LastError();
    m_previousSettings = QelWebService::GetServiceSettings();
    QelWebService::ServiceSettings settings;
    settings.baseUrl = m_service->BaseUrl();
    settings.token = m_service->Token();
    // Sanitizer builds are slow; a stalled exchange still ends the test.
    settings.requestTimeout = std::chrono::seconds(60);
    // Every download goes on the wire, where the transport counts it.
    settings.cacheTtl = std::chrono::milliseconds::zero();
    QelWebService::SetServiceSettings(settings);
    QelWebService::ClearReplyCache();
    QelWebService::SetTransport(m_transport);
    QelHost::SetOnlineAIAllowed(true);
    QelHost::SetApplicationId(QelString(L"Marrowby"));
    Catalogue::ReleaseInstance(false);
  }

  void TearDown() override {
    Catalogue::ReleaseInstance(false);
    QelHost::SetOnlineAIAllowed(std::nullopt);
    QelHost::SetApplicationId(std::nullopt);
    QelWebService::SetTransport(nullptr);
    QelWebService::SetServiceSettings(m_previousSettings);
    QelWebService::ClearReplyCache();
    if (m_service) m_service->Stop();
  }

  std::unique_ptr<QelService::ReferenceService> m_service;
  std::shared_ptr<CountingTransport> m_transport = std::make_shared<CountingTransport>();
  QelWebService::ServiceSettings m_previousSettings;
};

}  // namespace ConcurrencyTest
