/*
 * Each message gets its own empty file set, which its copies share through the pointer.
 */
#include <QelWebService/KelvoCommand.h>

#include "KelvoCommandFiles.h"

namespace QelWebService {

KelvoCommandFilesMessage::KelvoCommandFilesMessage() : m_files(std::make_shared<KelvoCommandFiles>()) {}

std::shared_ptr<IKelvoCommandFiles> KelvoCommandFilesMessage::GetFiles() const { return m_files; }

}  // namespace QelWebService
