#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "CatalogueFixture.h"

namespace CatalogueTest {
namespace {

constexpr int kThreads = 8;

TEST_F(CatalogueFixture, ThreadsRacingGetInstanceShareOneInstance) {
  std::latch start(kThreads);
  std::vector<GenerateUtils*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &Singleton::GetInstance();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (GenerateUtils* instance : seen) EXPECT_EQ(instance, seen[0]);
  EXPECT_EQ(&Singleton::GetInstance(), seen[0]);
}

// Queries that arrive while the first download is on the wire wait for it
// and answer from the finished catalogue; only one "list" is sent.
TEST_F(CatalogueFixture, QueriesRacingTheFirstDownloadSeeOneDownload) {
  ServeList(Catalogue(R"({"Marrowby":{"GENERATE":["A","B"],"REMIX":["C"]}})"));
  GenerateUtils& service = Service();
  std::atomic<int> arrived{0};
  // Holds the download until every thread has set off towards its query, so
  // the others reach the catalogue while it is being fetched.
  m_transport->SetHook([&](const QelTest::RecordedRequest&) {
    while (arrived.load() < kThreads) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });

  std::vector<std::string> generate(kThreads);
  std::vector<std::string> remix(kThreads);
  std::vector<int> found(kThreads, 0);  // not vector<bool>: its bits share words
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      arrived.fetch_add(1);
      if (i % 2 == 0) {
        generate[i] = Names(service.GetModels(EModelUseCase::Generate));
      } else {
        found[i] = service.GetModel(QelString(L"C")) != nullptr ? 1 : 0;
      }
      remix[i] = Names(service.GetModels(EModelUseCase::Remix));
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(ListCount(), 1u);
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) {
      EXPECT_EQ(generate[i], "A,B");
    } else {
      EXPECT_EQ(found[i], 1);
    }
    EXPECT_EQ(remix[i], "C");
  }
}

// When the first send fails, each waiting query makes its own try; the first
// one that succeeds ends the download.
TEST_F(CatalogueFixture, QueriesRacingAFailedDownloadRetryInTurn) {
  m_transport->Reply("GenAI", "list", QelTest::Envelope::Failure("busy"));
  ServeList(Catalogue(R"({"Marrowby":{"GENERATE":["A"]}})"));
  GenerateUtils& service = Service();
  std::atomic<int> arrived{0};
  m_transport->SetHook([&](const QelTest::RecordedRequest&) {
    while (arrived.load() < kThreads) std::this_thread::yield();
  });
  std::vector<std::string> generate(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      arrived.fetch_add(1);
      generate[i] = Names(service.GetModels(EModelUseCase::Generate));
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(ListCount(), 2u);
  int empty = 0;
  for (const std::string& names : generate) {
    if (names.empty())
      ++empty;
    else
      EXPECT_EQ(names, "A");
  }
  EXPECT_EQ(empty, 1) << "only the query whose send failed answers empty";
}

}  // namespace
}  // namespace CatalogueTest
