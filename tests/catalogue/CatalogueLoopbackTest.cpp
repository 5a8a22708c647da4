// The catalogue end to end: the reference service over loopback HTTP.
#include <QelWebService/ServiceSettings.h>
#include <ReferenceService.h>

#include <set>

#include "CatalogueFixture.h"

namespace CatalogueTest {
namespace {

class CatalogueLoopbackTest : public ::testing::Test {
 protected:
  // Saves the current service settings so the destructor can put them back, and drops any existing
  // instance so the first GetInstance builds a new one.
  CatalogueLoopbackTest() : m_previous(QelWebService::GetServiceSettings()) {
    QelHost::SetOnlineAIAllowed(true);
    Singleton::ReleaseInstance(false);
  }
  // Drops the instance before the reference service stops, then restores the saved settings and
  // empties the reply cache so later tests read no replies from this service.
  ~CatalogueLoopbackTest() override {
    Singleton::ReleaseInstance(false);
    m_service.Stop();
    QelWebService::SetServiceSettings(m_previous);
    QelWebService::ClearReplyCache();
    QelHost::SetOnlineAIAllowed(std::nullopt);
    QelHost::SetApplicationId(std::nullopt);
  }

  void Connect() {
    // A zero from Start counts as a failure to start and is reported with the service's LastError
    // text.
    ASSERT_NE(m_service.Start(), 0) << m_service.LastError();
    QelWebService::ServiceSettings settings;
    settings.baseUrl = m_service.BaseUrl();
    settings.token = m_service.Token();
    QelWebService::SetServiceSettings(settings);
    // Empties the reply cache after switching settings, so the first download is sent to the
    // loopback service.
    QelWebService::ClearReplyCache();
  }

  QelWebService::ServiceSettings m_previous;
  QelService::ReferenceService m_service{QelService::ReferenceService::Options{}};
};

// Every application of the sample catalogue gets models for the three plain
// use cases, each one the very catalogue record that GetModel finds.
TEST_F(CatalogueLoopbackTest, ListsTheSampleCatalogue) {
  Connect();
  for (const wchar_t* application : {L"Marrowby", L"Plumwick", L"MarrowbyLive", L"Tinselmoor"}) {
    SCOPED_TRACE(QelToUtf8(application));
    QelHost::SetApplicationId(QelString(application));
    // Each application gets a fresh instance built after its id is set, so each one downloads and
    // reads its own family of the catalogue.
    Singleton::ReleaseInstance(false);
    GenerateUtils& service = Singleton::GetInstance();
    for (const EModelUseCase useCase :
         {EModelUseCase::BackgroundRemoval, EModelUseCase::Generate, EModelUseCase::Remix}) {
      SCOPED_TRACE(static_cast<int>(useCase));
      const std::vector<const AITools::Model*> models = service.GetModels(useCase);
      EXPECT_FALSE(models.empty());
      // A set of the pointers is smaller than the list whenever a model appears twice for one use
      // case.
      std::set<const AITools::Model*> unique(models.begin(), models.end());
      EXPECT_EQ(unique.size(), models.size());
      for (const AITools::Model* model : models) {
        ASSERT_NE(model, nullptr);
        // GetModel must return the very pointer found in the list, not merely a record with the
        // same name.
        EXPECT_EQ(service.GetModel(model->GetInternalName()), model);
      }
    }
  }
}

}  // namespace
}  // namespace CatalogueTest
