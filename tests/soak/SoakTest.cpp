// Generations in a row against the reference service on loopback with a
// 1024 x 1024 source: every one succeeds, resident memory stays flat once
// warmed up, and neither the download folder nor the temporary folder
// grows. The process gets a temporary folder of its own, so that other
// programs' files cannot disturb the counts.
#include <GenerationRunHandler.h>
#include <QelGenAI/GenerateUtils.h>
#include <QelHost/HostQueries.h>
#include <QelUtils/Stream.h>
#include <QelUtils/SystemIO.h>
#include <QelWebService/KelvoCommand.h>
#include <QelWebService/ServiceSettings.h>
#include <ReferenceService.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "LoopbackTestState.h"
#include "ResidentMemory.h"

namespace {

using AITools::GenerateUtils;
using Singleton = QelUtils::Singleton<GenerateUtils, 0>;

constexpr int kSize = 1024;
constexpr int kDefaultCount = 50;  // enough for CI; scripts/soak.sh runs 1000
// Allocator pools and caches may still settle a little after the warm-up;
// a leak of a result image (4 MiB a run) would pass this within a few runs.
constexpr uint64_t kRssSlack = uint64_t{12} << 20;
// Fewer runs cannot tell growth from the allocator settling (the default
// count of `make test` checks results and folders only; scripts/soak.sh
// runs 1,000).
constexpr int kMemoryCheckRuns = 200;

constexpr const char* kCatalog = R"({"models":[
  {"internal_name":"soak-remix","cost":1,"task":"REMIX","needs_source":true,"output_format":"png"}],
  "usecase_models":{"Marrowby":{"REMIX":["soak-remix"]}}})";

int SoakCount() {
  const char* text = std::getenv("QELGENAI_SOAK_COUNT");
  if (text == nullptr || *text == '\0') return kDefaultCount;
  const int count = std::atoi(text);
  return count > 0 ? count : kDefaultCount;
}

// Files and folders under `folder`, at any depth.
size_t CountEntries(const std::filesystem::path& folder) {
  std::error_code error;
  size_t count = 0;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    ++count;
  return count;
}

RImagePtr MakeSource() {
  RImagePtr image(RIPCreateImageEx(R_IMG_BGRA_32, kSize, kSize, 0, 0, 2, nullptr, nullptr, nullptr));
  for (int y = 0; y < kSize; ++y) {
    uint8_t* row = RIPGetImageDataPtr(image.get(), 0, y);
    for (int x = 0; x < kSize; ++x) {
      row[4 * x + 0] = static_cast<uint8_t>(x);
      row[4 * x + 1] = static_cast<uint8_t>(y);
      row[4 * x + 2] = static_cast<uint8_t>(x ^ y);
      row[4 * x + 3] = 0xFF;
    }
  }
  return image;
}

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before the library makes its download folder, which lives in the
    // temporary folder of the moment.
    ASSERT_TRUE(m_state.Enter(L"qel-soak-"));
    m_temp = m_state.TempFolder();
    m_catalogFolder = QelToUtf8(SystemIO::Folder::CreateUnique(nullptr, L"qel-soak-catalog-"));
    // That one is inside m_temp too; it is there before the first count.
    const std::string catalogPath = m_catalogFolder + "/catalog.json";
    QelUtils::Stream file = QelUtils::FileStream::Create(QelFromUtf8(catalogPath).c_str());
    ASSERT_TRUE(file && file.Write(kCatalog, std::char_traits<char>::length(kCatalog)));
    file.Close();

    QelService::ReferenceService::Options options;
    options.catalogPath = catalogPath;
    options.startingCredits = int64_t{1} << 40;
    options.legalNoticeAccepted = true;
    m_service = std::make_unique<QelService::ReferenceService>(options);
    m_service->SetRunHandler(QelService::RunGenerationRequest);
    ASSERT_NE(m_service->Start(), 0) << m_service->LastError();

    QelWebService::ServiceSettings settings;
    settings.baseUrl = m_service->BaseUrl();
    settings.token = m_service->Token();
    QelWebService::SetServiceSettings(settings);
    QelWebService::ClearReplyCache();
    QelHost::SetOnlineAIAllowed(true);
    QelHost::SetApplicationId(QelString(L"Marrowby"));
    Singleton::ReleaseInstance(false);
  }

  void TearDown() override {
    m_service.reset();
    m_state.Restore();
  }

  QelTest::LoopbackTestState m_state;
  std::string m_temp;
  std::string m_catalogFolder;
  std::unique_ptr<QelService::ReferenceService> m_service;
};

TEST_F(SoakTest, GenerationsInARowStayFlat) {
  const int count = SoakCount();
  // The service's worker threads share this process; their allocator arenas
  // fill during the first ten or so runs.
  const int warmUp = std::min(count, std::max(15, count / 10));
  RImagePtr source = MakeSource();
  GenerateUtils& utils = GenerateUtils::GetInstance();
  const AITools::Model* model = utils.GetModel(L"soak-remix");
  ASSERT_NE(model, nullptr);
  AITools::ImgParams params;
  params.model = model;
  params.prompt = L"the same picture, a little warmer";
  params.strength = 0.5;

  const std::filesystem::path downloads(QelToUtf8(QelWebService::CWebServiceFiles::GetDownloadFolder()));
  ASSERT_FALSE(downloads.empty());
  size_t tempEntries = 0;
  std::optional<uint64_t> settled;
  uint64_t highest = 0;
  int highestAt = 0;
  for (int run = 0; run < count; ++run) {
    params.seed = static_cast<uint64_t>(run);
    const AITools::AIToolsCommandResponse result = utils.ApplyAlgorithm(params, source.get());
    ASSERT_TRUE(result.image) << "run " << run << ": " << QelToUtf8(result.message);
    ASSERT_EQ(RIPGetWidth(result.image.get()), kSize);
    ASSERT_EQ(RIPGetHeight(result.image.get()), kSize);

    ASSERT_EQ(CountEntries(downloads), 0u) << "run " << run << " left a file in " << downloads;
    const size_t entries = CountEntries(m_temp);
    if (run == 0) tempEntries = entries;
    ASSERT_EQ(entries, tempEntries) << "run " << run << ": the temporary folder " << m_temp << " grew";

    const std::optional<uint64_t> rss = QelTest::ResidentBytes();
    if (std::getenv("QELGENAI_SOAK_TRACE") && rss)
      std::printf("run %d rss %llu\n", run, static_cast<unsigned long long>(*rss >> 20));
    if (!rss) continue;
    if (run + 1 == warmUp) settled = rss;
    if (run + 1 > warmUp && *rss > highest) {
      highest = *rss;
      highestAt = run;
    }
  }
  // AddressSanitizer keeps freed memory in quarantine; LeakSanitizer does
  // the checking in that build.
  if (!settled || QelTest::kAddressSanitizer || count < kMemoryCheckRuns) {
    std::printf("%d generations; resident memory not checked here\n", count);
    return;
  }
  EXPECT_LE(highest, *settled + kRssSlack) << "resident memory after " << warmUp << " runs: " << (*settled >> 20)
                                           << " MiB; highest later: " << (highest >> 20) << " MiB at run " << highestAt;
  std::printf("%d generations; resident after warm-up %llu MiB, highest later %llu MiB\n", count,
              static_cast<unsigned long long>(*settled >> 20), static_cast<unsigned long long>(highest >> 20));
}

}  // namespace
