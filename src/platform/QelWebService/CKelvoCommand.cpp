/*
 * Default behaviour of a Kelvo command: each hook accepts or does nothing, and the two send paths
 * run a request through a CommandExchange and then hand the request and reply to Process.
 * SendCommand sends the caller's request with the reply cache allowed. SendCommandNoCache builds
 * the request from a body, name and repeat flag, and never uses the cache.
 */
#include <QelWebService/KelvoCommand.h>

#include "CommandExchange.h"

namespace QelWebService {

bool CKelvoCommand::PreprocessRequest(WSRequestType, const Json::Object&, QelString&) { return true; }

QelString CKelvoCommand::GetCommandName() const { return {}; }

bool CKelvoCommand::RunCommand(const Json::Object&) { return false; }

bool CKelvoCommand::FirstTimeSetup(const Json::Object&, QelString&) { return true; }

bool CKelvoCommand::Startup(const Json::Object&, QelString&) { return true; }

bool CKelvoCommand::Update(const Json::Object&, QelString&) { return true; }

QelString CKelvoCommand::EncodeUrl(const QelString& url) const { return url; }

bool CKelvoCommand::Process(const KelvoCommandRequest&, KelvoCommandResponse&) { return false; }

bool CKelvoCommand::IsServiceDiscontinued() { return false; }

// Sent, with control bytes removed, as the X-Command-Version header of each exchange.
QelString CKelvoCommand::GetCommandVersion() { return L"1"; }

KelvoCommandRequest CKelvoCommand::CreateRequest(const QelString& name) const {
  // The command name comes from the virtual GetCommandName, which is empty in this base.
  return KelvoCommandRequest(GetCommandName(), name);
}

KelvoCommandResponse CKelvoCommand::SendCommand(KelvoCommandRequest& request) {
  // The cache answers only when the request is safe to repeat, has no uploads and the settings
  // give a positive cache lifetime.
  KelvoCommandResponse response = CommandExchange(request, GetCommandVersion(), true).Run();
  // A command may look at or adjust each reply; false means it left the
  // reply as it came, which is all the layer needs to know.
  Process(request, response);
  return response;
}

KelvoCommandResponse CKelvoCommand::SendCommandNoCache(const Json::Object& body, const QelString& name,
                                                       bool safeToRepeat) {
  KelvoCommandRequest request = CreateRequest(name);
  request.SetBody(body);
  // Marks whether a failed connect or a 502, 503 or 504 reply may be tried again, up to three
  // tries in all.
  request.SetSafeToRepeat(safeToRepeat);
  KelvoCommandResponse response = CommandExchange(request, GetCommandVersion(), false).Run();
  Process(request, response);
  return response;
}

}  // namespace QelWebService
