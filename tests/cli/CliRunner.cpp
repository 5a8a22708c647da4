#include "CliRunner.h"

#include <QelUtils/SystemIO.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace QelCliTest {
namespace {

constexpr int kRunSeconds = 120;

// Everything the child needs is built before fork: between fork and exec the
// child of a threaded process may only make async-signal-safe calls.
pid_t Spawn(const std::vector<std::string>& args, const Environment& environment, const std::string& folder,
            const std::string& outPath, const std::string& errPath) {
  std::vector<std::string> argStrings{QELGENAI_CLI_PATH};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "QELGENAI_", 9) != 0) envStrings.emplace_back(*entry);
  }
  for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
  std::vector<char*> argv;
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  if (child != 0) return child < 0 ? 0 : child;
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0 || ::chdir(folder.c_str()) != 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
      ::dup2(err, 2) < 0) {
    ::_exit(127);
  }
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

}  // namespace

std::string MakeFolder() { return QelToUtf8(SystemIO::Folder::CreateUnique(nullptr, L"qel-cli-test-")); }

void RemoveFolder(const std::string& folder) { SystemIO::Folder::RemoveAll(QelFromUtf8(folder).c_str()); }

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

CliRun RunCli(const std::vector<std::string>& args, const Environment& environment, const std::string& folder) {
  const std::string outPath = folder + "/stdout.txt";
  const std::string errPath = folder + "/stderr.txt";
  CliRun run;
  const pid_t child = Spawn(args, environment, folder, outPath, errPath);
  if (child == 0) return run;
  run.exitCode = WaitCli(child, kRunSeconds);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

long StartCli(const std::vector<std::string>& args, const Environment& environment, const std::string& folder) {
  return Spawn(args, environment, folder, folder + "/bg-stdout.txt", folder + "/bg-stderr.txt");
}

void InterruptCli(long processId) { SignalCli(processId, SIGINT); }

void SignalCli(long processId, int signal) {
  if (processId > 0) ::kill(static_cast<pid_t>(processId), signal);
}

int WaitCli(long processId, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(static_cast<pid_t>(processId), &status, WNOHANG);
    if (done == static_cast<pid_t>(processId)) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(static_cast<pid_t>(processId), SIGKILL);
      ::waitpid(static_cast<pid_t>(processId), &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Json ParseJson(const std::string& text) {
  Json value;
  QelString error;
  EXPECT_TRUE(Json::ParseUtf8(text, value, error)) << QelToUtf8(error) << "\n" << text;
  return value;
}

const Json& Member(const Json& object, const wchar_t* key) {
  static const Json kNull;
  const Json* value = object.IsObject() ? object.GetObject().GetValue(key) : nullptr;
  return value != nullptr ? *value : kNull;
}

std::string TextOf(const Json& object, const wchar_t* key) {
  const Json& value = Member(object, key);
  return value.IsString() ? QelToUtf8(value.GetString()) : "<not a string>";
}

double NumberOf(const Json& object, const wchar_t* key) {
  const Json& value = Member(object, key);
  return value.IsDouble() ? value.GetDouble() : -1;
}

bool IsTrue(const Json& object, const wchar_t* key) {
  const Json& value = Member(object, key);
  return value.IsBool() && value.GetBool();
}

}  // namespace QelCliTest
