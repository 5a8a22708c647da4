// The text of the progress line of one exchange: the label, the phase, a
// bar and the byte counts, fitted to the terminal's width.
//
//   ProgressLine line("Generating");
//   std::fputs(line.Render(progress, terminalWidth).c_str(), stderr);
//
// The phases move forward only (uploading, waiting, downloading), even when
// the layer reports a wait between two downloads or before the upload's size
// is known.
#pragma once

#include <QelWebService/ServiceSettings.h>

#include <string>

namespace QelCli {

class ProgressLine {
 public:
  using Phase = QelWebService::TransferProgress::Phase;

  explicit ProgressLine(std::string label) : m_label(std::move(label)) {}

  // The line for `progress`, at most `width` - 1 columns so that the cursor
  // never wraps (0: no limit). Without a known total the bar shows a moving
  // marker.
  std::string Render(const QelWebService::TransferProgress& progress, int width);

  Phase GetPhase() const { return m_phase; }

 private:
  std::string m_label;
  Phase m_phase = Phase::Upload;
  unsigned m_spin = 0;
};

// "512 B", "1.4 KB", "3.2 MB".
std::string ByteCount(uint64_t bytes);

}  // namespace QelCli
