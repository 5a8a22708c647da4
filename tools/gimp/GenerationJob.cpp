/*
 * Runs one blocking service call on a worker thread while the calling thread keeps GIMP's progress
 * bar moving. The worker installs a progress scope whose callback copies each transfer report into
 * a mutex-guarded SharedState and signals a condition variable. When the work returns or throws,
 * the worker sets done. The calling thread polls that state, showing the phase as text and either
 * the transfer fraction or a pulse. It then joins the worker, ends the progress, and returns the
 * result or rethrows the captured exception.
 */
#include "GenerationJob.h"

#include <QelWebService/Progress.h>
#include <libgimp/gimp.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace QelGimp {
namespace {

using QelWebService::TransferProgress;

// Held through a shared pointer so the progress callback keeps its own reference. started stays
// false until the first report arrives, and done is set once the work has returned or thrown.
struct SharedState {
  std::mutex lock;
  std::condition_variable changed;
  TransferProgress progress;
  bool started = false;
  bool done = false;
};

const char* PhaseText(TransferProgress::Phase phase) {
  switch (phase) {
    case TransferProgress::Phase::Upload:
      return "uploading";
    case TransferProgress::Phase::Waiting:
      return "waiting for the service";
    case TransferProgress::Phase::Download:
      return "downloading the result";
  }
  return "";
}

// The fraction done, or a negative value when the size is not known.
double Fraction(const TransferProgress& progress) {
  uint64_t done = 0;
  uint64_t total = 0;
  if (progress.phase == TransferProgress::Phase::Upload) {
    done = progress.uploaded;
    total = progress.uploadTotal;
  } else if (progress.phase == TransferProgress::Phase::Download) {
    done = progress.downloaded;
    total = progress.downloadTotal;
  }
  // The Waiting phase has no byte counts, so it also ends here and pulses. For example, 300 of
  // 1200 bytes uploaded gives 0.25.
  if (total == 0) return -1.0;
  return done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
}

}  // namespace

AITools::AIToolsCommandResponse GenerationJob::Run(const std::string& title, Work work) {
  auto state = std::make_shared<SharedState>();
  AITools::AIToolsCommandResponse result;
  std::exception_ptr failure;
  // result and failure are captured by reference and written only on the worker. They are read
  // only after join, which orders those writes before the reads.
  std::thread worker([&] {
    try {
      // The exchanges of this thread report here, and only they.
      const QelWebService::ProgressScope scope([state](const TransferProgress& progress) {
        {
          const std::lock_guard<std::mutex> lock(state->lock);
          state->progress = progress;
          state->started = true;
        }
        state->changed.notify_one();
        return true;
      });
      result = work();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> lock(state->lock);
      state->done = true;
    }
    state->changed.notify_one();
  });

  gimp_progress_init((title + ": connecting").c_str());
  bool shownPhase = false;
  TransferProgress::Phase lastPhase = TransferProgress::Phase::Upload;
  for (;;) {
    TransferProgress progress;
    bool started = false;
    {
      std::unique_lock<std::mutex> lock(state->lock);
      // Waking at least every 100 ms keeps the pulse animating while no report arrives. done is
      // checked before progress is read, so a finished job leaves the loop at once.
      state->changed.wait_for(lock, std::chrono::milliseconds(100));
      if (state->done) break;
      progress = state->progress;
      started = state->started;
    }
    if (!started) {
      gimp_progress_pulse();
      continue;
    }
    // shownPhase forces the first text even when the phase equals lastPhase's Upload default.
    // After that, the text changes only when the phase changes.
    if (!shownPhase || progress.phase != lastPhase) {
      gimp_progress_set_text((title + ": " + PhaseText(progress.phase)).c_str());
      shownPhase = true;
      lastPhase = progress.phase;
    }
    const double fraction = Fraction(progress);
    if (fraction < 0.0) {
      gimp_progress_pulse();
    } else {
      gimp_progress_update(fraction);
    }
  }
  worker.join();
  // No cancel button while the image is changed: a cancel kills the plug-in.
  gimp_progress_end();
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace QelGimp
