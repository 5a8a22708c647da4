#include <QelUtils/Interrupt.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

namespace SystemIO {
namespace Interrupt {
namespace {

#ifndef _WIN32
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif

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

#ifdef _WIN32
bool ToWide(const char* path, wchar_t (&wide)[sizeof(Slot::path)]) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, sizeof(Slot::path)) != 0;
}

// The folder of the registered folders that holds `path`; null when none.
const Slot* RegisteredFolderOf(const char* path) {
  for (const Slot& folder : g_slots) {
    if (folder.state.load() != kReady || !folder.folder) continue;
    const size_t length = std::strlen(folder.path);
    if (std::strncmp(path, folder.path, length) == 0 && (path[length] == '\\' || path[length] == '/')) return &folder;
  }
  return nullptr;
}

// A file that is still open is only marked for deletion, and keeps its
// folder from being removed until the process has ended and closed it. So a
// file inside a registered folder first moves out, beside that folder.
void RemoveFile(const char* path) {
  wchar_t wide[sizeof(Slot::path)];
  if (!ToWide(path, wide)) return;
  if (const Slot* folder = RegisteredFolderOf(path)) {
    const char* parentEnd = std::strrchr(folder->path, '\\');
    if (const char* slash = std::strrchr(folder->path, '/'); slash > parentEnd) parentEnd = slash;
    const char* name = std::strrchr(path, '\\');
    if (const char* slash = std::strrchr(path, '/'); slash > name) name = slash;
    char beside[sizeof(Slot::path)];
    wchar_t wideBeside[sizeof(Slot::path)];
    const size_t parentLength = parentEnd != nullptr ? static_cast<size_t>(parentEnd - folder->path) : 0;
    if (parentEnd != nullptr && name != nullptr && parentLength + std::strlen(name) < sizeof(beside)) {
      std::memcpy(beside, folder->path, parentLength);
      std::strcpy(beside + parentLength, name);
      if (ToWide(beside, wideBeside) && MoveFileExW(wide, wideBeside, 0)) {
        DeleteFileW(wideBeside);
        return;
      }
    }
  }
  DeleteFileW(wide);
}
#endif

// Only async-signal-safe calls from here on (on Windows the handler runs on
// a thread of its own, but may interrupt one that is registering a path).
void RemoveRegistered() noexcept {
  for (bool folders : {false, true}) {
    for (Slot& slot : g_slots) {
      if (slot.state.load() != kReady || slot.folder != folders) continue;
#ifdef _WIN32
      wchar_t wide[sizeof(Slot::path)];
      if (!folders)
        RemoveFile(slot.path);
      else if (ToWide(slot.path, wide))
        RemoveDirectoryW(wide);
#else
      if (folders)
        ::rmdir(slot.path);
      else
        ::unlink(slot.path);
#endif
    }
  }
}

#ifdef _WIN32
// Ctrl-C and Ctrl-Break are recorded like SIGINT; closing the console, logging
// off or shutting down ends the process once the handler returns, so those
// remove the registered files at once, like a second interrupt.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  int expected = 0;
  if (g_received.compare_exchange_strong(expected, interrupt ? SIGINT : SIGTERM)) {
    if (interrupt) return TRUE;
    expected = SIGTERM;
  }
  RemoveRegistered();
  ExitProcess(static_cast<UINT>(128 + expected));
}
#else
extern "C" void OnSignal(int signal) {
  int expected = 0;
  if (g_received.compare_exchange_strong(expected, signal)) return;
  RemoveRegistered();
  ::_exit(128 + expected);
}
#endif

}  // namespace

void Install() noexcept {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // One handler at a time: a second signal waits until the first is recorded.
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  // Calls in progress resume after the first signal; the host polls.
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
#endif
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
