// What a command-line host reads and writes as a process: its arguments in
// UTF-8 and standard streams that carry its bytes unchanged.
//
//   int main(int argc, char** argv) {
//     SystemIO::CommandLine::UseBinaryStandardStreams();
//     const std::vector<std::string> args = SystemIO::CommandLine::Arguments(argc, argv);
#pragma once

#include <QelUtils/Export.h>

#include <string>
#include <vector>

namespace SystemIO {
namespace CommandLine {

// The program's arguments in UTF-8, the program's name first. On Windows
// main's `argv` is in the ANSI code page, which cannot spell every
// character, so the arguments are read again from the UTF-16 command line
// (split as the C runtime splits it); elsewhere they are `argv` as given.
QELUTILS_API std::vector<std::string> Arguments(int argc, char** argv);

// Makes standard output and standard error write bytes as they are. On
// Windows they translate "\n" to "\r\n" by default, which breaks a PNG
// written to standard output; afterwards lines end in "\n" there as on
// every other system. Call before anything is written.
QELUTILS_API void UseBinaryStandardStreams() noexcept;

}  // namespace CommandLine
}  // namespace SystemIO
