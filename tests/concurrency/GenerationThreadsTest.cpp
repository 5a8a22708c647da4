// Two generations on two threads, each reporting to the progress scope of
// its own thread; cancelling one leaves the other to finish.
#include <GenerationRunHandler.h>
#include <QelWebService/Progress.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ConcurrentLoopback.h"

namespace ConcurrencyTest {
namespace {

using QelWebService::TransferProgress;

// Long enough for a sanitizer build; the test never waits this long when
// the layer works.
constexpr auto kPatience = std::chrono::seconds(5);

// One side's view of its generation, filled by its progress callback.
struct Side {
  std::thread::id thread;
  std::atomic<int> calls{0};
  std::atomic<int> foreignCalls{0};  // calls on a thread other than `thread`
  std::atomic<bool> sawDownload{false};

  QelWebService::ProgressCallback Callback(std::function<bool()> goOn) {
    return [this, goOn = std::move(goOn)](const TransferProgress& progress) {
      calls.fetch_add(1);
      if (std::this_thread::get_id() != thread) foreignCalls.fetch_add(1);
      if (progress.phase == TransferProgress::Phase::Download) sawDownload.store(true);
      return goOn();
    };
  }
};

// A flag that threads can wait for, with a limit.
class Signal {
 public:
  void Raise() {
    std::lock_guard lock(m_mutex);
    m_raised = true;
    m_changed.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kPatience, [this] { return m_raised; });
  }
  bool IsRaised() {
    std::lock_guard lock(m_mutex);
    return m_raised;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_raised = false;
};

TEST_F(ConcurrentLoopback, TwoGenerationsOnTwoThreadsEachWithItsOwnProgress) {
  m_service->SetAccount(m_service->Token(), kCredits, true);
  // The kept generation is answered only once the other was cancelled, so
  // both are in flight together; the cancelled one is cancelled while the
  // service holds its request.
  Signal cancelledArrived;
  Signal cancelledDone;
  Json smallModel;
  QelString parseError;
  ASSERT_TRUE(Json::ParseUtf8(R"({"task": "GENERATE", "dest_img": {"max": 64}})", smallModel, parseError));
  m_service->SetRunHandler([&](const QelService::RunRequest& request) {
    const Json* prompt = request.body.GetValue(L"prompt");
    if (prompt != nullptr && prompt->IsString() && prompt->GetString() == L"cancel me") {
      cancelledArrived.Raise();
      cancelledDone.Wait();
      return QelService::RunResult{false, "abandoned", {}};
    }
    if (!cancelledDone.Wait()) return QelService::RunResult{false, "the other generation was never cancelled", {}};
    QelService::RunRequest small = request;
    small.model = smallModel.GetObject();
    return QelService::RunGenerationRequest(small);
  });

  AITools::GenerateUtils& utils = Catalogue::GetInstance();
  const std::vector<const AITools::Model*> models = utils.GetModels(AITools::EModelUseCase::Generate);
  ASSERT_FALSE(models.empty());
  const AITools::Model* model = models.front();
  ASSERT_FALSE(model->GetAspectRatioList().empty());
  // The process-wide callback hears nothing while each thread has a scope.
  std::atomic<int> defaultCalls{0};
  QelWebService::SetProgressCallback([&](const TransferProgress&) {
    defaultCalls.fetch_add(1);
    return true;
  });

  const auto generate = [&](const wchar_t* prompt) {
    AITools::ImgParams params;
    params.model = model;
    params.prompt = prompt;
    params.aspectRatio = model->GetAspectRatioList().front().ratio;
    return utils.ApplyAlgorithm(params, nullptr);
  };

  Side kept;
  Side cancelled;
  AITools::AIToolsCommandResponse keptResult;
  AITools::AIToolsCommandResponse cancelledResult;
  std::thread keptThread([&] {
    kept.thread = std::this_thread::get_id();
    QelWebService::ProgressScope scope(kept.Callback([] { return true; }));
    keptResult = generate(L"keep me");
  });
  std::thread cancelledThread([&] {
    cancelled.thread = std::this_thread::get_id();
    QelWebService::ProgressScope scope(cancelled.Callback([&] { return !cancelledArrived.IsRaised(); }));
    cancelledResult = generate(L"cancel me");
    cancelledDone.Raise();
  });
  cancelledThread.join();
  keptThread.join();
  QelWebService::SetProgressCallback({});

  EXPECT_EQ(QelToUtf8(cancelledResult.message), "Cancelled");
  EXPECT_EQ(cancelledResult.image, nullptr);
  EXPECT_EQ(QelToUtf8(keptResult.message), "Success");
  ASSERT_NE(keptResult.image, nullptr);
  EXPECT_EQ(RIPGetWidth(keptResult.image.get()), 64);
  EXPECT_TRUE(kept.sawDownload.load()) << "the returned file's download reports to the scope";
  for (const Side* side : {&kept, &cancelled}) {
    SCOPED_TRACE(side == &kept ? "kept" : "cancelled");
    EXPECT_GT(side->calls.load(), 0);
    EXPECT_EQ(side->foreignCalls.load(), 0);
  }
  EXPECT_EQ(defaultCalls.load(), 0);
  EXPECT_EQ(m_service->GetCredits(m_service->Token()), kCredits - model->GetCost());
}

}  // namespace
}  // namespace ConcurrencyTest
