// The web-service command of the catalogue and of generations: every request
// it makes travels under the command name "GenAI".
//
//   AITools::AIToolsCommand command;
//   QelWebService::KelvoCommandRequest request = command.CreateRequest(L"list");
//   QelWebService::KelvoCommandResponse reply = command.SendCommand(request);
//
// Holds no data of its own. Thread safety is that of CKelvoCommand.
#pragma once

#include <QelGenAI/AIToolsCommandResponse.h>
#include <QelGenAI/Export.h>
#include <QelGenAI/ImgParams.h>
#include <QelPlatform/QelString.h>
#include <QelWebService/KelvoCommand.h>
#include <TovRip/Rip.h>

namespace AITools {

struct QELGENAI_API AIToolsCommand : public QelWebService::CKelvoCommand {
  // "GenAI".
  QelStringT<wchar_t> GetCommandName() const override;
  // Nothing to do; returns false.
  bool Process(const QelWebService::KelvoCommandRequest& request,
               QelWebService::KelvoCommandResponse& response) override;

  // Sends the request "run" made from `params`, with `sourceImage` (borrowed,
  // may be null) attached as PNG, and turns the reply into the result. Blocks
  // until the service has answered. Failures of the exchange come back in the
  // result; exceptions of the layer or of allocation pass through.
  AIToolsCommandResponse RunGeneration(ImgParams& params, _RIMAGE* sourceImage);
};

}  // namespace AITools
