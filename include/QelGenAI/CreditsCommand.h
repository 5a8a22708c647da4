// The user's credit count and the acceptance of the service's legal notice.
//
//   CreditsCommand credits;
//   KelvoCreditsCommandResponse reply = credits.GetCount();
//   if (!reply.legalNoticeAccepted) AskUserAndThen(credits.AcceptAILegalNotice());
//
// Each call sends one request of the command "Credits" past the reply cache
// and blocks the caller's thread until the reply is in. Failures come back
// in the result with their text in `error`, never as exceptions; exceptions of the command layer or of
// an allocation pass through unchanged. The object keeps nothing between
// calls; separate objects may be used on separate threads.
#pragma once

#include <QelGenAI/Export.h>
#include <QelPlatform/QelString.h>
#include <QelWebService/KelvoCommand.h>

#include <cstdint>

struct KelvoCreditsCommandResponse {
  // The reply's body read as a decimal integer; 0 unless `success`.
  int32_t count = 0;
  // False only when the service answered "EULA not accepted"; true for every
  // other reply, failures included.
  bool legalNoticeAccepted = false;
  // The reply's success flag.
  bool success = false;
  // The failure's text: the service's words or the transport's, or a text
  // saying the reply's count could not be read (then `success` stays the
  // reply's flag and `count` is 0). Never empty when `success` is false;
  // empty on success.
  QelStringT<wchar_t> error;
};

class QELGENAI_API CreditsCommand : public QelWebService::CKelvoCommand {
 public:
  CreditsCommand();
  CreditsCommand(const CreditsCommand& other);
  CreditsCommand(CreditsCommand&& other) noexcept;
  CreditsCommand& operator=(const CreditsCommand& other);
  CreditsCommand& operator=(CreditsCommand&& other) noexcept;
  ~CreditsCommand();

  // "Credits".
  QelStringT<wchar_t> GetCommandName() const override;
  // Nothing to do; returns false.
  bool Process(const QelWebService::KelvoCommandRequest& request,
               QelWebService::KelvoCommandResponse& response) override;

  // Sends "count".
  KelvoCreditsCommandResponse GetCount();
  // Sends "acceptterms"; the reply also carries the count.
  KelvoCreditsCommandResponse AcceptAILegalNotice();

 private:
  KelvoCreditsCommandResponse SendCreditsCommand(bool acceptTerms);
};
