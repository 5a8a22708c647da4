// The host's view of a transfer in progress, and its way to cancel one.
//
// A host that sends from several threads opens a scope on each sending
// thread; every exchange started on that thread while the scope is open
// reports to its callback, and only to it:
//
//   {
//     QelWebService::ProgressScope scope([&](const TransferProgress& p) { Draw(p); return !stop; });
//     utils.ApplyAlgorithm(params, source);   // upload, wait, download all reach Draw
//   }
//
// Without an open scope, exchanges report to the process-wide callback of
// SetProgressCallback (if any).
#pragma once

#include <QelWebService/Export.h>

#include <cstdint>
#include <functional>

namespace QelWebService {

// Progress of one exchange: the request upload, the wait for the service's
// answer, then the download of the reply envelope or of a returned file
// (each file download reports its own byte counts). A total is 0 when it is
// not known yet.
struct TransferProgress {
  enum class Phase : int { Upload, Waiting, Download };
  Phase phase = Phase::Upload;
  uint64_t uploaded = 0;
  uint64_t uploadTotal = 0;
  uint64_t downloaded = 0;
  uint64_t downloadTotal = 0;
};

// Called often, on the thread that sends the command, while a transfer
// runs. Return false to cancel: the exchange stops, no retry follows and the
// reply fails with "Cancelled". Must not call back into the layer.
using ProgressCallback = std::function<bool(const TransferProgress&)>;

// Installs the process-wide progress callback, used by exchanges on threads
// with no open ProgressScope; an empty one removes it.
QELWEBSERVICE_API void SetProgressCallback(ProgressCallback callback);
// The process-wide callback (not a scope's).
QELWEBSERVICE_API ProgressCallback GetProgressCallback();

// Routes the progress of every exchange started on this thread to
// `callback` while the scope lives; an empty callback means no progress and
// no cancelling for them. Scopes nest: closing one brings back the one it
// was opened inside. Close scopes on the thread that opened them, innermost
// first (as blocks do).
class QELWEBSERVICE_API ProgressScope {
 public:
  explicit ProgressScope(ProgressCallback callback);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

  // The callback an exchange starting now on this thread reports to: the
  // innermost open scope's, else the process-wide one.
  static ProgressCallback Current();

 private:
  ProgressCallback m_callback;
  const ProgressScope* m_outer;
};

}  // namespace QelWebService
