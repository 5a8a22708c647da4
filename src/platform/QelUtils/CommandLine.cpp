/*
 * Gives the program's arguments as UTF-8 strings and switches stdout and stderr to binary mode. On
 * Windows the arguments come from the wide command line rather than argv; elsewhere argv is copied
 * as it is and the stream call does nothing.
 */
#include <QelPlatform/QelString.h>
#include <QelUtils/CommandLine.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdio>
#include <memory>
#endif

namespace SystemIO {
namespace CommandLine {

#ifdef _WIN32
namespace {

struct LocalFree {
  void operator()(wchar_t** memory) const noexcept { ::LocalFree(memory); }
};

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  // The array from CommandLineToArgvW is released through LocalFree when wide leaves scope, on
  // every return path.
  const std::unique_ptr<wchar_t*, LocalFree> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int at = 0; at < count; ++at) args.push_back(QelToUtf8(QelStringView(wide.get()[at])));
  return args;
}

void UseBinaryStandardStreams() noexcept {
  for (FILE* stream : {stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}
#else
std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void UseBinaryStandardStreams() noexcept {}
#endif

}  // namespace CommandLine
}  // namespace SystemIO
