// The transfer of one exchange, shown on stderr, and Ctrl-C turned into a
// cancellation of that exchange.
//
//   {
//     ProgressBar progress("Generating", IsErrorTerminal());
//     reply = generateUtils.ApplyAlgorithm(params, source);
//   }  // the line is cleared, the scope closed
//
// While it lives, it is the progress scope of the thread that made it, which
// must be the thread that sends the commands: each report redraws the bar
// (at most ten times a second, only when `draw`) and answers "stop" once an
// interrupt has arrived (InterruptSignal in CliContext.h), so the layer
// cancels the exchange and the operation fails with "Cancelled".
#pragma once

#include <QelWebService/Progress.h>

#include <memory>
#include <string>

namespace QelCli {

class ProgressBar {
 public:
  ProgressBar(std::string label, bool draw);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

 private:
  struct State;
  std::shared_ptr<State> m_state;
  QelWebService::ProgressScope m_scope;
};

}  // namespace QelCli
