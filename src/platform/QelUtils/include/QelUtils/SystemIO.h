// Files and temporary names of the suite's utility library.
#pragma once

#include <QelPlatform/QelString.h>
#include <QelUtils/Export.h>

#include <optional>
#include <string>

namespace SystemIO {
namespace Path {

// A new, unique file name. `folder` defaults to the system temporary folder
// (TMPDIR, else /tmp; on Windows the user's own temporary folder);
// `prefix` defaults to "qel"; `extension` (".png") defaults to none. The file
// is created when the name is handed out -- exclusively, readable and
// writable by the owner only -- so no other process can claim it. (On
// Windows a new file inherits its folder's permissions: owner-only in the
// user's own temporary folder.) The first QelUtils::FileStream::Create of
// the name opens only that file (see there). Returns "" when no file could
// be created.
QELUTILS_API QelString GetTempFileNameW(const wchar_t* folder, const wchar_t* prefix, const wchar_t* extension);

// The system temporary folder, without a trailing separator.
QELUTILS_API QelString GetTempFolder();

}  // namespace Path

namespace File {

// Removes a file; true when it is gone afterwards (also when it never was).
QELUTILS_API bool Delete(const wchar_t* path) noexcept;
QELUTILS_API bool Exists(const wchar_t* path) noexcept;

// Writes `size` bytes to `path` so that `path` never holds a partial file: a
// new temporary file in the same folder (owner-only while it is written),
// flushed to the disk, then renamed onto `path`, where it gets the
// permissions of a newly created file (umask). With `replace` false an
// existing `path` is left alone and the call fails with the system's "File
// exists". On failure the temporary file is removed, an existing `path`
// stays as it was, and `error` holds the system's reason.
QELUTILS_API bool WriteAtomically(const wchar_t* path, const void* data, size_t size, bool replace, QelString& error);

// The system's text for an error number ("No space left on device").
QELUTILS_API QelString ErrorText(int errorNumber);

}  // namespace File

namespace Folder {

// Creates a new folder readable by the owner only, with a unique name under
// `parent`; "" on failure. On Windows the folder inherits the permissions of
// `parent`, which are owner-only for the user's own temporary folder.
QELUTILS_API QelString CreateUnique(const wchar_t* parent, const wchar_t* prefix);
// Removes the folder and everything in it; true when it is gone afterwards.
QELUTILS_API bool RemoveAll(const wchar_t* path) noexcept;
// Whether the process may create files in the folder `path`; when not,
// `error` holds the system's reason ("Permission denied").
QELUTILS_API bool IsWritable(const wchar_t* path, QelString& error);

}  // namespace Folder

namespace Environment {

// The value of the environment variable `name` in UTF-8 (on Windows read as
// UTF-16, so that any value survives); none when it is not set.
QELUTILS_API std::optional<std::string> Get(const char* name);
// Sets the variable `name` to the UTF-8 `value` for this process and the
// programs it starts, or removes it when `value` is none; false on failure.
QELUTILS_API bool Set(const char* name, const std::optional<std::string>& value);

// The variable that names the temporary folder: TMPDIR, on Windows TMP.
QELUTILS_API const char* TempFolderVariable() noexcept;

}  // namespace Environment

namespace Console {

// Makes the console show the UTF-8 that the process writes, and take the
// terminal's control sequences (colours, the progress line's redraws). Only
// Windows needs it; call once at start.
QELUTILS_API void PrepareOutput() noexcept;

enum class StandardStream { kInput, kOutput, kError };

// Whether the process's standard stream `stream` is an interactive terminal.
QELUTILS_API bool IsTerminal(StandardStream stream) noexcept;
// The width in columns of the terminal on standard error; 0 when unknown.
QELUTILS_API int ErrorTerminalWidth() noexcept;

}  // namespace Console
}  // namespace SystemIO
