// For tests that run the library against a reference service in-process:
// gives the process a temporary folder of its own (TMPDIR or TMP, made
// before the library makes its download folder there) and, on Restore, puts
// back what the test changed process-wide: the singleton, the host answers,
// the service settings and reply cache, the temporary folder's variable;
// then removes the folder.
//
//   void SetUp() override { ASSERT_TRUE(m_state.Enter(L"qel-soak-")); ... }
//   void TearDown() override { m_service.reset(); m_state.Restore(); }
#pragma once

#include <QelGenAI/GenerateUtils.h>
#include <QelHost/HostQueries.h>
#include <QelUtils/SystemIO.h>
#include <QelWebService/ServiceSettings.h>

#include <memory>
#include <optional>
#include <string>

#include "ScopedVariable.h"

namespace QelTest {

class LoopbackTestState {
 public:
  // False when no folder could be made; the process is then unchanged.
  bool Enter(const wchar_t* prefix) {
    m_temp = QelToUtf8(SystemIO::Folder::CreateUnique(nullptr, prefix));
    if (m_temp.empty()) return false;
    m_tempVariable = std::make_unique<ScopedVariable>(SystemIO::Environment::TempFolderVariable(), m_temp);
    m_previousSettings = QelWebService::GetServiceSettings();
    return true;
  }

  void Restore() {
    QelUtils::Singleton<AITools::GenerateUtils, 0>::ReleaseInstance(false);
    QelHost::SetOnlineAIAllowed(std::nullopt);
    QelHost::SetApplicationId(std::nullopt);
    if (m_previousSettings) QelWebService::SetServiceSettings(*m_previousSettings);
    QelWebService::ClearReplyCache();
    if (m_temp.empty()) return;
    m_tempVariable.reset();
    SystemIO::Folder::RemoveAll(QelFromUtf8(m_temp).c_str());
    m_temp.clear();
  }

  // The process's temporary folder while entered.
  const std::string& TempFolder() const noexcept { return m_temp; }

 private:
  std::string m_temp;
  std::unique_ptr<ScopedVariable> m_tempVariable;
  std::optional<QelWebService::ServiceSettings> m_previousSettings;
};

}  // namespace QelTest
