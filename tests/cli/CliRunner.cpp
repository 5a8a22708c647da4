/*
 * Starts the command-line program as a child process for tests and collects its exit code and
 * output. Spawn builds the child's arguments and environment: the test's own environment minus
 * every QELGENAI_ variable and every name the caller sets, plus the caller's pairs. It reads stdin
 * from the null device, sends stdout and stderr to files, and starts the child in the given
 * folder. RunCli waits for the child and reads both files. StartCli leaves the child running for
 * SignalCli or InterruptCli and a later WaitCli, which each started process needs once: on Windows
 * it releases the handle kept in a table, and elsewhere it reaps the child. The JSON helpers
 * return neutral values for missing members.
 */
#include "CliRunner.h"

#include <QelUtils/SystemIO.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace QelCliTest {
namespace {

// The upper bound for RunCli. A longer run is killed and reports -1.
constexpr int kRunSeconds = 120;

std::filesystem::path PathFromUtf8(const std::string& utf8) {
  // Going through std::u8string makes the bytes be read as UTF-8, not in the local narrow
  // encoding, so non-ASCII folder names open correctly.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Whether the environment entry `entry` ("NAME=value") is one the child must
// not inherit: a QELGENAI_ variable or one that `environment` sets.
template <class Char>
bool Replaced(const std::basic_string<Char>& entry, const Environment& environment, bool ignoreCase) {
  // Case is ignored on Windows, where variable names are case-insensitive. towupper compares a
  // wide character of the entry with an ASCII byte of the name.
  const auto same = [ignoreCase](Char a, char b) {
    return ignoreCase ? std::towupper(static_cast<wint_t>(a)) == std::towupper(static_cast<unsigned char>(b))
                      : a == static_cast<Char>(b);
  };
  // "=C:=C:\folder" entries of Windows start with the separator.
  const size_t equals = entry.find(static_cast<Char>('='), 1);
  const auto startsWith = [&](std::string_view prefix, bool whole) {
    // With whole=true the name must end exactly at the '=', so "PATH" matches "PATH=x" but not
    // "PATHEXT=x". With whole=false the prefix only has to lie before the '=', so "QELGENAI_"
    // matches "QELGENAI_TOKEN=x".
    if (entry.size() < prefix.size() || (whole ? equals != prefix.size() : equals < prefix.size())) return false;
    return std::equal(prefix.begin(), prefix.end(), entry.begin(), [&](char b, Char a) { return same(a, b); });
  };
  if (startsWith("QELGENAI_", false)) return true;
  // A name the caller sets is dropped here and added afresh by the spawner, so the child never
  // gets two entries for it.
  for (const auto& variable : environment) {
    if (startsWith(variable.first, true)) return true;
  }
  return false;
}

#ifdef _WIN32
// Process control by handles: StartCli hands out the process id, and the
// handle stays open until WaitCli has the exit code, so the id cannot be
// reused meanwhile.
std::mutex g_processesLock;
// Maps a process id to its process handle. Spawn adds entries, SignalCli looks them up, and
// TakeProcess removes them for WaitCli, all under g_processesLock.
std::map<long, HANDLE> g_processes;

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept {
    // Both INVALID_HANDLE_VALUE, which CreateFileW gives on failure, and null count as no handle.
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct MemoryFree {
  void operator()(void* memory) const noexcept { std::free(memory); }
};

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept { DeleteProcThreadAttributeList(list); }
};

std::wstring Widen(const std::string& utf8) { return QelFromUtf8(utf8); }

// One argument as the C runtime reads it back: quoted when it holds blanks
// or quotes or is empty; backslashes doubled only where a quote follows
// them (an escaped one or the closing one).
std::wstring Quoted(const std::wstring& arg) {
  // For example `C:\my dir\` becomes "C:\my dir\\", because the closing quote follows the
  // backslash, and `a\"b` becomes "a\\\"b": three backslashes, one pair for the backslash and one
  // for the quote.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// The environment of the test process without what the child must not
// inherit, plus `environment`: sorted "NAME=value" strings, each ended by a
// null character, and a null character at the end.
std::wstring EnvironmentBlock(const Environment& environment) {
  std::vector<std::wstring> entries;
  wchar_t* const block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    if (!Replaced(std::wstring(entry), environment, true)) entries.emplace_back(entry);
  }
  if (block != nullptr) FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : environment) entries.push_back(Widen(name + "=" + value));
  // Windows expects the environment block sorted by name without regard to case, hence _wcsicmp.
  std::sort(entries.begin(), entries.end(),
            [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
  std::wstring joined;
  for (const std::wstring& entry : entries) joined.append(entry).push_back(L'\0');
  joined.push_back(L'\0');
  return joined;
}

Handle OpenInherited(const std::wstring& path, bool write) {
  // bInheritHandle TRUE lets the handle be listed for the child. The share flags let the test read
  // the output files while the child still writes them.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                            write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The child inherits only its three standard handles.
long Spawn(const std::vector<std::string>& args, const Environment& environment, const std::string& folder,
           const std::string& outPath, const std::string& errPath) {
  wchar_t program[MAX_PATH];
  // The program path is made absolute, because the child starts in another folder. A failure
  // returns 0, which callers check.
  if (GetFullPathNameW(Widen(QELGENAI_CLI_PATH).c_str(), MAX_PATH, program, nullptr) == 0) return 0;
  std::wstring commandLine = Quoted(program);
  for (const std::string& arg : args) commandLine += L" " + Quoted(Widen(arg));
  std::wstring block = EnvironmentBlock(environment);

  const Handle in = OpenInherited(L"NUL", false);
  const Handle out = OpenInherited(Widen(outPath), true);
  const Handle err = OpenInherited(Widen(errPath), true);
  if (in.get() == INVALID_HANDLE_VALUE || out.get() == INVALID_HANDLE_VALUE || err.get() == INVALID_HANDLE_VALUE) {
    return 0;
  }
  HANDLE handles[] = {in.get(), out.get(), err.get()};
  SIZE_T size = 0;
  // The first call, with no list, only reports the size to allocate.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  const std::unique_ptr<void, MemoryFree> memory(std::malloc(size));
  const auto list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory.get());
  if (list == nullptr || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return 0;
  // Declared after `memory`, so it is destroyed first and the list is deleted before its memory is
  // freed.
  const std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDeleter> attributes(list);
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof(handles), nullptr,
                                 nullptr)) {
    return 0;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.get();
  startup.StartupInfo.hStdOutput = out.get();
  startup.StartupInfo.hStdError = err.get();
  startup.lpAttributeList = attributes.get();
  PROCESS_INFORMATION process{};
  // CREATE_UNICODE_ENVIRONMENT is needed because the block holds wide characters.
  if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, block.data(), Widen(folder).c_str(),
                      &startup.StartupInfo, &process)) {
    ADD_FAILURE() << "CreateProcessW failed with error " << GetLastError();
    return 0;
  }
  // Only the process handle is kept, for SignalCli and WaitCli. The thread handle is not needed.
  CloseHandle(process.hThread);
  const std::lock_guard<std::mutex> lock(g_processesLock);
  g_processes[static_cast<long>(process.dwProcessId)] = process.hProcess;
  return static_cast<long>(process.dwProcessId);
}

// Takes the process's handle out of the table; null when it is not there.
Handle TakeProcess(long processId) {
  const std::lock_guard<std::mutex> lock(g_processesLock);
  const auto found = g_processes.find(processId);
  if (found == g_processes.end()) return Handle(nullptr);
  // The Handle owns the process handle from here, so it is closed when the caller's Handle goes
  // away.
  Handle process(found->second);
  g_processes.erase(found);
  return process;
}
#else
// Everything the child needs is built before fork: between fork and exec the
// child of a threaded process may only make async-signal-safe calls.
long Spawn(const std::vector<std::string>& args, const Environment& environment, const std::string& folder,
           const std::string& outPath, const std::string& errPath) {
  // argv[0] also serves as the file that execve runs, with no PATH search, so QELGENAI_CLI_PATH
  // must be a path that can be run as it stands.
  std::vector<std::string> argStrings{QELGENAI_CLI_PATH};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!Replaced(std::string(*entry), environment, false)) envStrings.emplace_back(*entry);
  }
  for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
  std::vector<char*> argv;
  // These are pointers into argStrings and envStrings, which must stay alive and unchanged until
  // execve.
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  // The parent gets the child's pid, or 0 when fork failed. Only the child goes on past this line.
  if (child != 0) return child < 0 ? 0 : child;
  const int in = ::open("/dev/null", O_RDONLY);
  // The file is truncated so each run's output starts empty, and created with mode 0600.
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Any failure in the child ends it with 127, which WaitCli reports as the exit code. _exit skips
  // the exit handlers and stdio buffers copied from the test process.
  if (in < 0 || out < 0 || err < 0 || ::chdir(folder.c_str()) != 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
      ::dup2(err, 2) < 0) {
    ::_exit(127);
  }
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}
#endif

}  // namespace

std::string MakeFolder() { return QelToUtf8(SystemIO::Folder::CreateUnique(nullptr, L"qel-cli-test-")); }

void RemoveFolder(const std::string& folder) { SystemIO::Folder::RemoveAll(QelFromUtf8(folder).c_str()); }

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, because streaming its empty buffer writes
  // nothing.
  std::ifstream file(PathFromUtf8(path), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

CliRun RunCli(const std::vector<std::string>& args, const Environment& environment, const std::string& folder) {
  // Every run writes stdout.txt and stderr.txt in `folder`, replacing the previous run's files.
  const std::string outPath = folder + "/stdout.txt";
  const std::string errPath = folder + "/stderr.txt";
  CliRun run;
  const long child = Spawn(args, environment, folder, outPath, errPath);
  // When the spawn fails, the CliRun is returned as default-constructed.
  if (child == 0) return run;
  run.exitCode = WaitCli(child, kRunSeconds);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

long StartCli(const std::vector<std::string>& args, const Environment& environment, const std::string& folder) {
  // The different file names keep a background process and foreground runs in the same folder from
  // overwriting each other's output.
  return Spawn(args, environment, folder, folder + "/bg-stdout.txt", folder + "/bg-stderr.txt");
}

void InterruptCli(long processId) { SignalCli(processId, SIGINT); }

#ifdef _WIN32
// The console's events delivered as the console delivers them: a thread of
// the program that starts in the system's console-event routine. Unlike
// GenerateConsoleCtrlEvent this reaches the one program, needs no console
// shared with it, and sends any event (Wine delivers them no other way).
void SignalCli(long processId, int signal) {
  // SIGBREAK becomes Ctrl-Break, SIGTERM the console's close event, and SIGINT Ctrl-C. Any other
  // signal fails the test.
  DWORD event = CTRL_C_EVENT;
  if (signal == SIGBREAK) {
    event = CTRL_BREAK_EVENT;
  } else if (signal == SIGTERM) {
    event = CTRL_CLOSE_EVENT;
  } else if (signal != SIGINT) {
    ADD_FAILURE() << "signal " << signal << " has no console event";
    return;
  }
  HANDLE process = nullptr;
  {
    const std::lock_guard<std::mutex> lock(g_processesLock);
    const auto found = g_processes.find(processId);
    // The handle is only looked up, not removed, so WaitCli can still take it.
    if (found != g_processes.end()) process = found->second;
  }
  // The system's libraries lie at the same address in every process.
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  // The event number is passed as the start argument of the remote thread that runs CtrlRoutine.
  const Handle thread(process != nullptr && routine != nullptr
                          ? CreateRemoteThread(process, nullptr, 0, routine,
                                               reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr)
                          : nullptr);
  if (!thread) ADD_FAILURE() << "event " << event << " cannot be sent to " << processId << ": error " << GetLastError();
}

int WaitCli(long processId, int seconds) {
  // Taking the handle out of the table means a second WaitCli for the same id returns -1.
  const Handle process = TakeProcess(processId);
  if (!process) return -1;
  // On timeout the process is terminated with exit code 1 and waited for, and the call returns -1.
  if (WaitForSingleObject(process.get(), static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return -1;
  }
  DWORD exitCode = 0;
  return GetExitCodeProcess(process.get(), &exitCode) ? static_cast<int>(exitCode) : -1;
}
#else
void SignalCli(long processId, int signal) {
  // Ids of 0 or below are ignored, because kill with those values would address process groups.
  if (processId > 0) ::kill(static_cast<pid_t>(processId), signal);
}

int WaitCli(long processId, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (true) {
    // WNOHANG polling every 10 ms lets the deadline be kept. On timeout SIGKILL and a blocking
    // waitpid reap the child.
    const pid_t done = ::waitpid(static_cast<pid_t>(processId), &status, WNOHANG);
    // A child ended by a signal gives -1, so an expected 128 + SIGTERM can only come from the
    // program exiting with that code itself.
    if (done == static_cast<pid_t>(processId)) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A waitpid error, as for an unknown or already reaped pid, gives -1.
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(static_cast<pid_t>(processId), SIGKILL);
      ::waitpid(static_cast<pid_t>(processId), &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
#endif

Json ParseJson(const std::string& text) {
  Json value;
  QelString error;
  // A parse failure is recorded as a non-fatal test failure showing the error and the text. The
  // test goes on with the value as parsing left it.
  EXPECT_TRUE(Json::ParseUtf8(text, value, error)) << QelToUtf8(error) << "\n" << text;
  return value;
}

const Json& Member(const Json& object, const wchar_t* key) {
  // The static null lets Member return a reference for missing keys and for non-objects alike.
  static const Json kNull;
  const Json* value = object.IsObject() ? object.GetObject().GetValue(key) : nullptr;
  return value != nullptr ? *value : kNull;
}

std::string TextOf(const Json& object, const wchar_t* key) {
  const Json& value = Member(object, key);
  // The "<not a string>" sentinel makes a failed comparison show a readable value.
  return value.IsString() ? QelToUtf8(value.GetString()) : "<not a string>";
}

double NumberOf(const Json& object, const wchar_t* key) {
  const Json& value = Member(object, key);
  // Gives -1 when the member is missing or not a double.
  return value.IsDouble() ? value.GetDouble() : -1;
}

bool IsTrue(const Json& object, const wchar_t* key) {
  const Json& value = Member(object, key);
  // Only a boolean true counts. A missing member or one of another type is false.
  return value.IsBool() && value.GetBool();
}

}  // namespace QelCliTest
