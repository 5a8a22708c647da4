// What every command of the tool shares: the global options, applied to the
// library before a command runs, and the ways a command reports.
#pragma once

#include <QelPlatform/QelString.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace QelCli {

// Exit codes of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the operation did not succeed
inline constexpr int kExitUsage = 2;   // the command line was wrong

struct GlobalOptions {
  std::string service;  // --service / QELGENAI_SERVICE_URL
  std::string token;    // --token / QELGENAI_TOKEN; a secret, never printed
  std::string app;      // --app / QELGENAI_APP
  std::string lang;     // --lang / QELGENAI_LANG
  bool json = false;    // --json
};

// Hands the global options to the web-service layer (ServiceSettings) and to
// the host queries (QelHost). False, with a message on stderr, when --lang
// is not a language the tool knows.
bool ApplyGlobalOptions(const GlobalOptions& options);

// "qelgenai: <text>" on stderr.
void PrintError(const std::string& text);
void PrintError(const QelString& text);

// A path or name given on the command line as a wide string, and back.
QelString Wide(const std::string& utf8);
std::string Narrow(const QelString& wide);
// File-system paths from and to UTF-8 text.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace QelCli
