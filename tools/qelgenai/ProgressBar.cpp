/*
 * Draws a ProgressLine on stderr from the progress scope's callback, and stops the exchange once
 * an interrupt arrives. The object and the callback share one State through a copied pointer.
 * m_state is declared before m_scope, so it exists before the lambda copies it. The destructor
 * clears the line while the scope is still open.
 */
#include "ProgressBar.h"

#include <QelUtils/SystemIO.h>
#include <QelWebService/Progress.h>

#include <chrono>
#include <cstdio>

#include "CliContext.h"
#include "ProgressLine.h"

namespace QelCli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

struct ProgressBar::State {
  State(std::string label, bool drawLine) : line(std::move(label)), draw(drawLine) {}

  ProgressLine line;
  bool draw = false;
  bool drawn = false;
  std::chrono::steady_clock::time_point lastDraw;

  void Draw(const QelWebService::TransferProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    const ProgressLine::Phase before = line.GetPhase();
    const std::string text = line.Render(progress, SystemIO::Console::ErrorTerminalWidth());
    // Render runs on every report, so the phase and spinner advance even when nothing is drawn; a
    // phase change or the first report draws at once, ignoring the 100 ms limit.
    if (drawn && line.GetPhase() == before && now - lastDraw < kRedrawInterval) return;
    lastDraw = now;
    drawn = true;
    // Back to the start of the line, the old text erased, the new one written.
    std::fprintf(stderr, "\r\x1b[K%s", text.c_str());
    std::fflush(stderr);
  }

  void Clear() {
    if (!drawn) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
};

ProgressBar::ProgressBar(std::string label, bool draw)
    : m_state(std::make_shared<State>(std::move(label), draw)),
      m_scope([state = m_state](const QelWebService::TransferProgress& progress) {
        // Returning false answers "stop", so the layer cancels the exchange.
        if (InterruptSignal() != 0) return false;
        if (state->draw) state->Draw(progress);
        return true;
      }) {}

ProgressBar::~ProgressBar() { m_state->Clear(); }

}  // namespace QelCli
