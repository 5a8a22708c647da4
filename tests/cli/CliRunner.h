// Runs the built qelgenai program for a test, with a clean environment of
// its own, and collects what it printed.
//
//   CliRun run = RunCli({"credits", "--json"}, {{"QELGENAI_TOKEN", token}});
//   EXPECT_EQ(run.exitCode, 0) << run.err;
#pragma once

#include <QelUtils/Json.h>

#include <string>
#include <utility>
#include <vector>

namespace QelCliTest {

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// A new private folder, removed by RemoveFolder.
std::string MakeFolder();
void RemoveFolder(const std::string& folder);

// Runs the program with `args` in `folder` (a scratch folder of the test),
// with every QELGENAI_ variable unset except those in `environment`.
CliRun RunCli(const std::vector<std::string>& args, const Environment& environment, const std::string& folder);

// Starts the program in the background; its output goes to files in
// `folder`. Returns its process id, or 0.
long StartCli(const std::vector<std::string>& args, const Environment& environment, const std::string& folder);
// Sends Ctrl-C's signal (or `signal`) to a process started by StartCli. On
// Windows `signal` names the console event the program counts as it: SIGINT
// Ctrl-C, SIGBREAK Ctrl-Break, SIGTERM the console's close.
void InterruptCli(long processId);
void SignalCli(long processId, int signal);
// Waits for a process started by StartCli and returns its exit code (-1
// when it did not end within `seconds`).
int WaitCli(long processId, int seconds);
std::string ReadFile(const std::string& path);

Json ParseJson(const std::string& text);
// A member of a JSON object (null when absent), and its value as text
// ("<not a string>"), as a number (-1) or as a flag (false otherwise).
const Json& Member(const Json& object, const wchar_t* key);
std::string TextOf(const Json& object, const wchar_t* key);
double NumberOf(const Json& object, const wchar_t* key);
bool IsTrue(const Json& object, const wchar_t* key);

}  // namespace QelCliTest
