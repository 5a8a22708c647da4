/*
 * Builds the progress text for each report. Render first moves the remembered phase forward, then
 * takes the upload or download counts for that phase and formats them with ByteCount. It then fits
 * a bar between the head and the figures. The phase and the spinner counter persist between calls,
 * so one ProgressLine serves one exchange.
 */
#include "ProgressLine.h"

#include <algorithm>
#include <cstdio>

namespace QelCli {
namespace {

constexpr int kBarWidth = 24;
// A narrower bar says nothing: the figures alone are shown then.
constexpr int kNarrowestBar = 6;

const char* PhaseName(ProgressLine::Phase phase) {
  switch (phase) {
    case ProgressLine::Phase::Upload:
      return "uploading";
    case ProgressLine::Phase::Waiting:
      return "waiting";
    case ProgressLine::Phase::Download:
      return "downloading";
  }
  return "";
}

}  // namespace

std::string ByteCount(uint64_t bytes) {
  // Below 1024 the exact byte count is shown; 1536 gives "1.5 KB" and 3355443 gives "3.2 MB".
  if (bytes < 1024) return std::to_string(bytes) + " B";
  char text[32];
  const double kilo = static_cast<double>(bytes) / 1024.0;
  if (kilo < 1024.0)
    std::snprintf(text, sizeof text, "%.1f KB", kilo);
  else
    std::snprintf(text, sizeof text, "%.1f MB", kilo / 1024.0);
  return text;
}

std::string ProgressLine::Render(const QelWebService::TransferProgress& progress, int width) {
  using Phase = QelWebService::TransferProgress::Phase;
  // Download is entered from any phase and never left. Waiting is entered only from Upload, once
  // the upload total is known and reached, so a wait reported before uploadTotal is set keeps
  // "uploading".
  if (progress.phase == Phase::Download) {
    m_phase = Phase::Download;
  } else if (progress.phase == Phase::Waiting && m_phase == Phase::Upload && progress.uploadTotal > 0 &&
             progress.uploaded >= progress.uploadTotal) {
    m_phase = Phase::Waiting;
  }

  // In the waiting phase both stay 0, so no figures are shown and the bar spins.
  uint64_t done = 0;
  uint64_t total = 0;
  if (m_phase == Phase::Upload) {
    done = progress.uploaded;
    total = progress.uploadTotal;
  } else if (m_phase == Phase::Download) {
    done = progress.downloaded;
    total = progress.downloadTotal;
  }
  std::string figures;
  if (total > 0) {
    done = std::min(done, total);
    figures = " " + ByteCount(done) + " of " + ByteCount(total) + " (" + std::to_string(done * 100 / total) + "%)";
  } else if (done > 0) {
    figures = " " + ByteCount(done);
  }

  const std::string head = m_label + ": " + PhaseName(m_phase) + " ";
  int barWidth = kBarWidth;
  if (width > 0) {
    // One column is kept for the cursor and two for the brackets. Example: width 80, label
    // Generating, 512 KB of 1 MB uploaded. The head is 22 characters and the figures " 512.0 KB of
    // 1.0 MB (50%)" are 25, leaving a room of 30. The bar is therefore 24 wide, with 12 '#'.
    const int room = width - 1 - static_cast<int>(head.size() + figures.size()) - 2;
    barWidth = std::min(kBarWidth, room);
  }
  std::string line = head;
  // When the room is under 6 columns, or negative, the bar is left out and only the head and
  // figures remain.
  if (barWidth >= kNarrowestBar) {
    std::string bar(static_cast<size_t>(barWidth), ' ');
    if (total > 0) {
      bar.replace(0, static_cast<size_t>(done * static_cast<uint64_t>(barWidth) / total),
                  static_cast<size_t>(done * static_cast<uint64_t>(barWidth) / total), '#');
    } else {
      // Without a total, a single '=' moves one place on each call and wraps at the bar's width.
      bar[m_spin++ % static_cast<unsigned>(barWidth)] = '=';
    }
    line += "[" + bar + "]";
  }
  line += figures;
  if (width > 0 && line.size() > static_cast<size_t>(width - 1))
    line.resize(static_cast<size_t>(std::max(width - 1, 0)));
  return line;
}

}  // namespace QelCli
