// The small value types of the command interface. (CKelvoCommand, the
// command itself, has a file of its own.)
#include <QelWebService/KelvoCommand.h>

#include "DownloadFolder.h"
#include "KelvoCommandFiles.h"

namespace QelWebService {

KelvoCommandFilesMessage::KelvoCommandFilesMessage() : m_files(std::make_shared<KelvoCommandFiles>()) {}

std::shared_ptr<IKelvoCommandFiles> KelvoCommandFilesMessage::GetFiles() const { return m_files; }

KelvoCommandRequest::KelvoCommandRequest(QelString commandName, QelString requestName)
    : m_commandName(std::move(commandName)), m_requestName(std::move(requestName)) {}

void KelvoCommandRequest::SetBody(const Json::Object& body) { m_body = body; }

QelString CWebServiceFiles::GetDownloadFolder() { return DownloadFolder::Instance().GetPath(); }

}  // namespace QelWebService
