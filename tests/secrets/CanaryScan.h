// Looks for a secret in what a test run left behind: texts, and the names
// and contents of every file under a folder (as UTF-8, UTF-16 and UTF-32
// text, since the library keeps wide strings).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace QelSecretTest {

// The secret as bytes in each encoding a file might hold it in.
inline std::vector<std::string> Encodings(const std::string& ascii) {
  std::string utf16, utf32;
  for (char c : ascii) {
    utf16 += c;
    utf16 += '\0';
    utf32 += c;
    utf32.append(3, '\0');
  }
  return {ascii, utf16, utf32};
}

inline bool Holds(const std::string& text, const std::string& secret) {
  for (const std::string& encoded : Encodings(secret))
    if (text.find(encoded) != std::string::npos) return true;
  return false;
}

// Paths (relative to `folder`) whose name or content holds the secret;
// `seen` counts the files looked at.
inline std::vector<std::string> FilesHolding(const std::filesystem::path& folder, const std::string& secret,
                                             size_t& seen) {
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = std::filesystem::relative(it->path(), folder).string();
    if (Holds(name, secret)) found.push_back(name + " (name)");
    if (!it->is_regular_file()) continue;
    ++seen;
    std::ifstream file(it->path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (Holds(content, secret)) found.push_back(name + " (content)");
  }
  return found;
}

}  // namespace QelSecretTest
