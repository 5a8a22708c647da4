// The progress line's text: phases that only move forward, the upload's
// byte counts, and a line that never wraps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgressLine.h"

namespace {

using QelCli::ProgressLine;
using Phase = QelWebService::TransferProgress::Phase;

QelWebService::TransferProgress Report(Phase phase, uint64_t uploaded, uint64_t uploadTotal, uint64_t downloaded,
                                       uint64_t downloadTotal) {
  QelWebService::TransferProgress progress;
  progress.phase = phase;
  progress.uploaded = uploaded;
  progress.uploadTotal = uploadTotal;
  progress.downloaded = downloaded;
  progress.downloadTotal = downloadTotal;
  return progress;
}

// The rows replay one generation in order and check the phase word. An early Waiting with zero
// counts shows "uploading". A Waiting after the upload shows "waiting". A Waiting after any
// Download still shows "downloading". 512 of 2048 is 25%, so 6 of the bar's 24 marks; 3 MB of 4 MB
// is 75%, so 18 marks.
TEST(ProgressLineTest, PhasesMoveForwardOnlyAndShowTheRealCounts) {
  struct Row {
    const char* name;
    QelWebService::TransferProgress report;
    std::string shown;
  };
  // One generation as the transport reports it, waits included.
  const Row rows[] = {
      {"before the upload's size is known", Report(Phase::Waiting, 0, 0, 0, 0), "Generating: uploading ["},
      {"a quarter uploaded", Report(Phase::Upload, 512, 2048, 0, 0),
       "Generating: uploading [######                  ] 512 B of 2.0 KB (25%)"},
      {"uploaded, waiting", Report(Phase::Waiting, 2048, 2048, 0, 0), "Generating: waiting ["},
      {"the envelope", Report(Phase::Download, 2048, 2048, 300, 0), "Generating: downloading ["},
      {"between the envelope and the file", Report(Phase::Waiting, 0, 0, 0, 0), "Generating: downloading ["},
      {"the file", Report(Phase::Download, 0, 0, 3 << 20, 4 << 20),
       "Generating: downloading [##################      ] 3.0 MB of 4.0 MB (75%)"},
  };
  // A single line object serves every row, so each render follows the phases rendered before it;
  // that is how the late Waiting row keeps "downloading".
  ProgressLine line("Generating");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = line.Render(row.report, 0);
    // rfind at position 0 returns 0 only when the text starts with the expected text, so rows
    // without counts are checked by their prefix alone.
    EXPECT_EQ(text.rfind(row.shown, 0), 0u) << text;
  }
}

TEST(ProgressLineTest, FitsTheTerminalWithoutWrapping) {
  const int widths[] = {120, 60, 40, 30, 12, 1};
  for (int width : widths) {
    SCOPED_TRACE(width);
    ProgressLine line("Removing the background");
    const std::string text = line.Render(Report(Phase::Upload, 1 << 20, 3 << 20, 0, 0), width);
    // The text must stay at least one column short of the width; at width 1 that leaves nothing.
    EXPECT_LE(text.size(), static_cast<size_t>(width - 1)) << text;
    // 1 MB of 3 MB is checked as 33% from 60 columns up; narrower lines may drop the counts.
    if (width >= 60) {
      EXPECT_NE(text.find("1.0 MB of 3.0 MB (33%)"), std::string::npos) << text;
    }
  }
}

}  // namespace
