/*
 * Exercises QelUtils::Singleton through Probe types that count their constructions and
 * destructions in static atomics. The tests check that queries alone create nothing, that a
 * release destroys the instance and the next use builds a new one, that threads racing the first
 * use all get a single instance, and that mixed releases and uses across threads leave the two
 * counts equal. Each test uses its own Probe Id, so its counters start at zero whatever order the
 * tests run in.
 */
#include <QelUtils/Singleton.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

// A fresh type per test, so each test sees the very first use of its type.
template <int Id>
class Probe : public QelUtils::Singleton<Probe<Id>, Id> {
 public:
  // These counters are atomic because the threaded tests update them concurrently; being inline
  // statics, there is one pair for each Probe<Id>.
  static inline std::atomic<int> constructed{0};
  static inline std::atomic<int> destroyed{0};

 private:
  // The friend declaration lets the template reach the private constructor and destructor, so only
  // the singleton can make or destroy a Probe.
  friend class QelUtils::Singleton<Probe<Id>, Id>;
  Probe() { constructed.fetch_add(1); }
  ~Probe() { destroyed.fetch_add(1); }
};

TEST(SingletonTest, QueriesBeforeFirstUseCreateNothing) {
  using P = Probe<1>;
  EXPECT_FALSE(P::HasInstance());
  P::ReleaseInstance(false);
  P::ReleaseInstance(true);
  EXPECT_FALSE(P::HasInstance());
  EXPECT_EQ(P::constructed.load(), 0);
  EXPECT_EQ(P::destroyed.load(), 0);
}

TEST(SingletonTest, ReleaseDestroysAndNextUseCreatesAgain) {
  using P = Probe<2>;
  P& first = P::GetInstance();
  EXPECT_EQ(&P::GetInstance(), &first);
  EXPECT_TRUE(P::HasInstance());
  EXPECT_EQ(P::constructed.load(), 1);
  int expected = 1;
  // Trace: counts start at 1 constructed; each pass destroys one and builds one, ending at 4
  // constructed and 3 destroyed. The pass with true shows that a final release still allows
  // re-creation.
  for (const bool final : {false, true, false}) {
    SCOPED_TRACE(final);
    P::ReleaseInstance(final);
    EXPECT_FALSE(P::HasInstance());
    EXPECT_EQ(P::destroyed.load(), expected);
    P::ReleaseInstance(final);  // nothing left to release
    EXPECT_EQ(P::destroyed.load(), expected);
    P::GetInstance();
    ++expected;
    EXPECT_EQ(P::constructed.load(), expected);
    EXPECT_TRUE(P::HasInstance());
  }
}

TEST(SingletonTest, ThreadsRacingTheFirstUseGetOneInstance) {
  using P = Probe<3>;
  constexpr int kThreads = 8;
  // No thread calls GetInstance until all kThreads have arrived, which makes the first-use race as
  // tight as possible.
  std::latch start(kThreads);
  std::vector<P*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &P::GetInstance();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (P* instance : seen) EXPECT_EQ(instance, seen[0]);
  EXPECT_EQ(P::constructed.load(), 1);
}

TEST(SingletonTest, ThreadsRacingReleaseAndUseNeverSeeAHalfMadeInstance) {
  using P = Probe<4>;
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        // Roughly a third of the rounds release. Offsetting by i staggers the threads: in round 0,
        // thread 0 releases while threads 1 to 3 get the instance.
        if ((round + i) % 3 == 0) {
          P::ReleaseInstance(false);
        } else {
          P::GetInstance();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // This last release destroys whatever instance remains, so the counts match only if every
  // instance that was made was destroyed exactly once.
  P::ReleaseInstance(false);
  EXPECT_EQ(P::constructed.load(), P::destroyed.load());
}

}  // namespace
