// The catalogue singleton under threads: racing first uses, racing
// lifecycle calls, and many readers of a downloaded catalogue.
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ConcurrentLoopback.h"

namespace ConcurrencyTest {
namespace {

using AITools::EModelUseCase;
using AITools::GenerateUtils;
using AITools::Model;

constexpr int kThreads = 8;

constexpr EModelUseCase kUseCases[] = {
    EModelUseCase::BackgroundRemoval,      EModelUseCase::Generate,      EModelUseCase::Remix,
    EModelUseCase::BackgroundRemovalDebug, EModelUseCase::GenerateDebug, EModelUseCase::RemixDebug,
};

// Everything a host reads from the catalogue, as one text: each use case's
// models with their names, display names, costs and aspect ratios, the
// lookup of each by name, and a query for several use cases at once.
std::string Describe(GenerateUtils& utils) {
  std::string out;
  for (const EModelUseCase useCase : kUseCases) {
    out += std::to_string(static_cast<int>(useCase)) + ':';
    for (const Model* model : utils.GetModels(useCase)) {
      out += QelToUtf8(model->GetInternalName()) + '/' + QelToUtf8(model->GetDisplayName(false)) + '/' +
             std::to_string(model->GetCost());
      for (const AITools::AspectRatio& ratio : model->GetAspectRatioList()) {
        out += '/' + QelToUtf8(ratio.ratio) + '=' + QelToUtf8(ratio.displayName);
      }
      out += utils.GetModel(model->GetInternalName()) == model ? ";" : " (not found by name);";
    }
    out += '\n';
  }
  for (const Model* model : utils.GetModels({EModelUseCase::Remix, EModelUseCase::Generate})) {
    out += QelToUtf8(model->GetInternalName()) + ',';
  }
  return out;
}

TEST_F(ConcurrentLoopback, FirstUsesRacingMakeOneInstanceAndOneDownload) {
  std::latch start(kThreads);
  std::vector<GenerateUtils*> instances(kThreads, nullptr);
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      if (i % 2 == 0) (void)Catalogue::HasInstance();
      instances[i] = &Catalogue::GetInstance();
      seen[i] = Describe(*instances[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_TRUE(Catalogue::HasInstance());
  EXPECT_EQ(m_transport->Lists(), 1);
  ASSERT_NE(seen[0].find("qel-paint-v2"), std::string::npos) << seen[0];
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(instances[i], instances[0]);
    EXPECT_EQ(seen[i], seen[0]);
  }
}

// GetInstance, HasInstance and ReleaseInstance from many threads at once
// (nobody uses an instance another thread may release). Afterwards the
// singleton works as new, and making instances never downloaded anything.
TEST_F(ConcurrentLoopback, LifecycleCallsRacingLeaveAWorkingSingleton) {
  const std::string expected = Describe(Catalogue::GetInstance());
  Catalogue::ReleaseInstance(false);
  ASSERT_EQ(m_transport->Lists(), 1);

  constexpr int kRounds = 150;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        // clang-format off
        switch ((round + i) % 3) {
          case 0: Catalogue::ReleaseInstance(false); break;
          case 1: (void)Catalogue::HasInstance(); break;
          default: (void)&Catalogue::GetInstance(); break;
        }
        // clang-format on
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(m_transport->Lists(), 1) << "an instance downloaded before its first query";
  EXPECT_EQ(Describe(Catalogue::GetInstance()), expected);
  EXPECT_EQ(m_transport->Lists(), 2);
  Catalogue::ReleaseInstance(false);
  EXPECT_FALSE(Catalogue::HasInstance());
}

TEST_F(ConcurrentLoopback, ManyThreadsQueryADownloadedCatalogueAtOnce) {
  GenerateUtils& utils = Catalogue::GetInstance();
  const std::string expected = Describe(utils);
  constexpr int kRounds = 100;
  std::latch start(kThreads);
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        if (Describe(utils) != expected) ++mismatches[i];
        if (!Catalogue::HasInstance()) ++mismatches[i];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(mismatches[i], 0) << "thread " << i;
  EXPECT_EQ(m_transport->Lists(), 1);
}

}  // namespace
}  // namespace ConcurrencyTest
