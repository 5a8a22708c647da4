// Sets an environment variable for the life of a test scope and puts back
// what was there before (or removes it again).
//
//   QelTest::ScopedVariable temp(SystemIO::Environment::TempFolderVariable(), folder);
//   QelTest::ScopedVariable noApp("QELGENAI_APP", std::nullopt);
#pragma once

#include <QelUtils/SystemIO.h>

#include <optional>
#include <string>
#include <utility>

namespace QelTest {

class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::optional<std::string>& value)
      : m_name(std::move(name)), m_previous(SystemIO::Environment::Get(m_name.c_str())) {
    SystemIO::Environment::Set(m_name.c_str(), value);
  }
  ~ScopedVariable() { SystemIO::Environment::Set(m_name.c_str(), m_previous); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_previous;
};

}  // namespace QelTest
