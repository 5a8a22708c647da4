#include "ProgressBar.h"

#include <QelWebService/ServiceSettings.h>

#include <chrono>
#include <cstdio>

#include "Interrupt.h"

namespace QelCli {
namespace {

constexpr int kBarWidth = 24;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

const char* PhaseName(QelWebService::TransferProgress::Phase phase) {
  switch (phase) {
    case QelWebService::TransferProgress::Phase::Upload:
      return "uploading  ";
    case QelWebService::TransferProgress::Phase::Waiting:
      return "waiting    ";
    case QelWebService::TransferProgress::Phase::Download:
      return "downloading";
  }
  return "";
}

}  // namespace

struct ProgressBar::State {
  std::string label;
  bool draw = false;
  bool drawn = false;
  int spin = 0;
  std::chrono::steady_clock::time_point lastDraw;
  QelWebService::TransferProgress::Phase lastPhase = QelWebService::TransferProgress::Phase::Upload;

  void Draw(const QelWebService::TransferProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    if (drawn && progress.phase == lastPhase && now - lastDraw < kRedrawInterval) return;
    lastDraw = now;
    lastPhase = progress.phase;
    drawn = true;
    uint64_t done = 0;
    uint64_t total = 0;
    if (progress.phase == QelWebService::TransferProgress::Phase::Upload) {
      done = progress.uploaded;
      total = progress.uploadTotal;
    } else if (progress.phase == QelWebService::TransferProgress::Phase::Download) {
      done = progress.downloaded;
      total = progress.downloadTotal;
    }
    std::string bar(kBarWidth, ' ');
    std::string tail;
    if (total > 0) {
      const uint64_t filled = done >= total ? kBarWidth : done * kBarWidth / total;
      bar.replace(0, filled, filled, '#');
      tail = std::to_string(done >= total ? 100 : done * 100 / total) + "%";
    } else {
      // Size unknown (or waiting for the answer): a moving marker.
      bar[static_cast<size_t>(spin++ % kBarWidth)] = '=';
    }
    std::fprintf(stderr, "\r\x1b[K%s: %s [%s] %s", label.c_str(), PhaseName(progress.phase), bar.c_str(), tail.c_str());
    std::fflush(stderr);
  }

  void Clear() {
    if (!drawn) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
};

ProgressBar::ProgressBar(std::string label, bool draw) : m_state(std::make_shared<State>()) {
  m_state->label = std::move(label);
  m_state->draw = draw;
  std::shared_ptr<State> state = m_state;
  QelWebService::SetProgressCallback([state](const QelWebService::TransferProgress& progress) {
    if (InterruptRequested()) return false;
    if (state->draw) state->Draw(progress);
    return true;
  });
}

ProgressBar::~ProgressBar() {
  QelWebService::SetProgressCallback({});
  m_state->Clear();
}

}  // namespace QelCli
