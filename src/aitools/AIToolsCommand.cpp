#include <QelGenAI/AIToolsCommand.h>

namespace AITools {

QelStringT<wchar_t> AIToolsCommand::GetCommandName() const { return QelStringT<wchar_t>(L"GenAI"); }

bool AIToolsCommand::Process(const QelWebService::KelvoCommandRequest&, QelWebService::KelvoCommandResponse&) {
  return false;
}

}  // namespace AITools
