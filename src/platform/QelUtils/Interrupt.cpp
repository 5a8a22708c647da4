#include <QelUtils/Interrupt.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

namespace SystemIO {
namespace Interrupt {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A slot is claimed (kBusy) while its path is written or erased, so the
// handler only ever reads complete paths (kReady).
enum SlotState : int { kFree, kBusy, kReady };

struct Slot {
  std::atomic<int> state{kFree};
  bool folder = false;
  char path[4096] = {};
};

constexpr size_t kSlots = 64;
std::array<Slot, kSlots> g_slots;
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Only async-signal-safe calls from here on.
extern "C" void OnSignal(int signal) {
  int expected = 0;
  if (g_received.compare_exchange_strong(expected, signal)) return;
  for (bool folders : {false, true}) {
    for (Slot& slot : g_slots) {
      if (slot.state.load() != kReady || slot.folder != folders) continue;
      if (folders)
        ::rmdir(slot.path);
      else
        ::unlink(slot.path);
    }
  }
  ::_exit(128 + expected);
}

}  // namespace

void Install() noexcept {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // One handler at a time: a second signal waits until the first is recorded.
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  // Calls in progress resume after the first signal; the host polls.
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

int Received() noexcept { return g_received.load(); }

void RemoveOnAbort(const std::string& nativePath, bool folder) noexcept {
  if (nativePath.empty() || nativePath.size() >= sizeof(Slot::path)) return;
  for (Slot& slot : g_slots) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kBusy)) continue;
    std::memcpy(slot.path, nativePath.c_str(), nativePath.size() + 1);
    slot.folder = folder;
    slot.state.store(kReady);
    return;
  }
}

void ForgetOnAbort(const std::string& nativePath) noexcept {
  for (Slot& slot : g_slots) {
    int expected = kReady;
    if (!slot.state.compare_exchange_strong(expected, kBusy)) continue;
    if (nativePath == slot.path) {
      slot.path[0] = '\0';
      slot.state.store(kFree);
    } else {
      slot.state.store(kReady);
    }
  }
}

}  // namespace Interrupt
}  // namespace SystemIO
