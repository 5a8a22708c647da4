// Credits commands on separate threads against the reference service, while
// another thread replaces the process-wide settings and progress callback.
#include <QelGenAI/CreditsCommand.h>

#include <latch>
#include <thread>
#include <vector>

#include "ConcurrentLoopback.h"

namespace ConcurrencyTest {
namespace {

constexpr int kThreads = 6;
constexpr int kCounts = 5;

struct Outcome {
  int accepted = 0;  // AcceptAILegalNotice replies that succeeded and carried the credits
  int counted = 0;   // GetCount replies that succeeded and carried the credits
  int odd = 0;       // first counts neither refused for the notice nor successful
};

TEST_F(ConcurrentLoopback, SeparateCreditsCommandsOnSeparateThreads) {
  std::atomic<bool> done{false};
  std::atomic<int> progressCalls{0};
  // Settings and callback change hands while exchanges run; each exchange
  // keeps the ones it started with (the same values here).
  std::thread changer([&] {
    const QelWebService::ServiceSettings settings = QelWebService::GetServiceSettings();
    while (!done.load()) {
      QelWebService::SetServiceSettings(settings);
      QelWebService::SetProgressCallback([&](const QelWebService::TransferProgress&) {
        progressCalls.fetch_add(1);
        return true;
      });
      QelWebService::SetProgressCallback({});
      std::this_thread::yield();
    }
  });

  std::latch start(kThreads);
  std::vector<Outcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      CreditsCommand credits;
      start.arrive_and_wait();
      Outcome& outcome = outcomes[i];
      // Races the acceptances: refused or counted, never anything else.
      const KelvoCreditsCommandResponse first = credits.GetCount();
      if (first.success != first.legalNoticeAccepted) ++outcome.odd;
      const KelvoCreditsCommandResponse accept = credits.AcceptAILegalNotice();
      if (accept.success && accept.legalNoticeAccepted && accept.count == kCredits) ++outcome.accepted;
      for (int n = 0; n < kCounts; ++n) {
        const KelvoCreditsCommandResponse count = credits.GetCount();
        if (count.success && count.legalNoticeAccepted && count.count == kCredits) ++outcome.counted;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  done.store(true);
  changer.join();

  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].accepted, 1);
    EXPECT_EQ(outcomes[i].counted, kCounts);
    EXPECT_EQ(outcomes[i].odd, 0);
  }
  EXPECT_EQ(m_service->GetCredits(m_service->Token()), kCredits);
}

}  // namespace
}  // namespace ConcurrencyTest
