#include <QelGenAI/CreditsCommand.h>
#include <QelUtils/Json.h>
#include <QelUtils/StringUtils.h>

#include <optional>

namespace {

// Built once when the module loads.
const QelStringT<wchar_t> kCountRequest = L"count";
const QelStringT<wchar_t> kAcceptTermsRequest = L"acceptterms";
const QelStringT<wchar_t> kEulaNotAccepted = L"EULA not accepted";
const QelStringT<wchar_t> kFailedWithoutReason = L"The service refused without giving a reason";
const QelStringT<wchar_t> kCountUnreadable = L"The service's credit count could not be read";

}  // namespace

CreditsCommand::CreditsCommand() = default;
CreditsCommand::CreditsCommand(const CreditsCommand& other) = default;
CreditsCommand::CreditsCommand(CreditsCommand&& other) noexcept = default;
CreditsCommand& CreditsCommand::operator=(const CreditsCommand& other) = default;
CreditsCommand& CreditsCommand::operator=(CreditsCommand&& other) noexcept = default;
CreditsCommand::~CreditsCommand() = default;

QelStringT<wchar_t> CreditsCommand::GetCommandName() const { return L"Credits"; }

bool CreditsCommand::Process(const QelWebService::KelvoCommandRequest&, QelWebService::KelvoCommandResponse&) {
  return false;
}

KelvoCreditsCommandResponse CreditsCommand::GetCount() { return SendCreditsCommand(false); }

KelvoCreditsCommandResponse CreditsCommand::AcceptAILegalNotice() { return SendCreditsCommand(true); }

KelvoCreditsCommandResponse CreditsCommand::SendCreditsCommand(bool acceptTerms) {
  const QelStringT<wchar_t>& name = acceptTerms ? kAcceptTermsRequest : kCountRequest;
  // Asking for the count changes nothing and may be tried again; an
  // acceptance is sent once.
  const bool safeToRepeat = !acceptTerms;
  QelWebService::KelvoCommandResponse reply;
  {
    const Json::Object body;  // neither request carries data
    reply = SendCommandNoCache(body, name, safeToRepeat);
  }

  KelvoCreditsCommandResponse result;
  // Read before, and independently of, the success flag.
  result.legalNoticeAccepted = reply.m_error.Compare(kEulaNotAccepted, CompareCase::Ordinal) != 0;
  result.success = reply.m_bSuccess;
  if (!result.success) {
    result.error = reply.m_error.empty() ? kFailedWithoutReason : reply.m_error;
    return result;
  }
  // A count that cannot be read is a failure the host must see, not 0 credits.
  const std::optional<int> count = QelUtils::String::TryIntFromString(reply.m_body);
  if (count) {
    result.count = *count;
  } else {
    result.error = kCountUnreadable;
  }
  return result;
}
