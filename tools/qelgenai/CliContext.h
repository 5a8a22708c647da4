// What every command of the tool shares: the global options, applied to the
// library before a command runs, and the ways a command reports.
#pragma once

#include <QelPlatform/QelString.h>
#include <QelUtils/Json.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace QelCli {

// Exit codes of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the operation did not succeed
inline constexpr int kExitUsage = 2;   // the command line was wrong
// Ended by a signal: 128 + its number (130 for Ctrl-C).
inline constexpr int kExitSignalBase = 128;

struct GlobalOptions {
  std::string service;  // --service / QELGENAI_SERVICE_URL
  std::string token;    // --token / QELGENAI_TOKEN; a secret, never printed
  std::string app;      // --app / QELGENAI_APP
  std::string lang;     // --lang / QELGENAI_LANG
  bool json = false;    // --json
};

// Hands the global options to the web-service layer (ServiceSettings) and to
// the host queries (QelHost). False, reported as a usage error (Fail), when
// --lang is not a language the tool knows.
bool ApplyGlobalOptions(const GlobalOptions& options);

// "qelgenai: <text>" on stderr, with control characters made visible.
void PrintError(const std::string& text);
void PrintError(const QelString& text);

// Ends a command that did not succeed: the reason on stderr and, with
// --json, {"ok": false, "error": reason} and the members of `extra` on
// stdout. Returns `exitCode`.
int Fail(const GlobalOptions& globals, int exitCode, const std::string& reason, Json::Object extra = {});

// kExitOk when the user may use online AI; otherwise says so and how to
// turn it on (Fail) and returns kExitFailed. Every command that would send
// anything asks first.
int CheckOnlineAI(const GlobalOptions& globals);

// Whether standard error is an interactive terminal, where the tool draws
// its progress bar; elsewhere (a log, a pipe) progress stays silent.
bool IsErrorTerminal() noexcept;

// The signal that asked the tool to stop (Ctrl-C and the like); 0 when none.
int InterruptSignal() noexcept;

// UTF-8 text with every control character (C0, DEL, C1) spelled as \xNN, so
// that text from the service cannot move the cursor, retitle the terminal or
// fake a line of output.
std::string Visible(const std::string& text);
std::string Visible(const QelString& text);

// A path or name given on the command line as a wide string, and back.
QelString Wide(const std::string& utf8);
std::string Narrow(const QelString& wide);
// File-system paths from and to UTF-8 text.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace QelCli
