/*
 * Stores a request's names by move; SetBody replaces the stored body with a copy of the whole
 * object.
 */
#include <QelWebService/KelvoCommand.h>

namespace QelWebService {

KelvoCommandRequest::KelvoCommandRequest(QelString commandName, QelString requestName)
    : m_commandName(std::move(commandName)), m_requestName(std::move(requestName)) {}

void KelvoCommandRequest::SetBody(const Json::Object& body) { m_body = body; }

}  // namespace QelWebService
