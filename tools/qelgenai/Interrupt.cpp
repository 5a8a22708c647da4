#include "Interrupt.h"

#include <atomic>
#include <csignal>

namespace QelCli {
namespace {

// Lock-free, so reading and writing it is allowed in a signal handler.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int signal) {
  g_interrupted.store(true);
  // The next one of the same kind is not caught: a stuck tool still dies.
  std::signal(signal, SIG_DFL);
}

}  // namespace

void InstallInterruptHandler() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

bool InterruptRequested() noexcept { return g_interrupted.load(); }

}  // namespace QelCli
