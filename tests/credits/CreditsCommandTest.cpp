/*
 * Tests CreditsCommand's two requests, "count" and "acceptterms", against a scripted transport
 * that answers by command and request name and counts what was sent. One table of replies runs
 * through both requests and checks the count, the acceptance flag, the success flag and the error
 * text. Other tests check that each call sends one POST with an empty JSON body and no parts, and
 * that every call goes back to the transport. They also check that only the count is sent again
 * after a busy reply, and that the command names itself but processes no incoming request.
 */
#include <QelGenAI/CreditsCommand.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "ScriptedTransport.h"

namespace {

using QelTest::Envelope;
using QelTest::RawReply;

// Chooses the request, so one loop drives both requests through the same rows.
KelvoCreditsCommandResponse Send(CreditsCommand& command, bool acceptTerms) {
  return acceptTerms ? command.AcceptAILegalNotice() : command.GetCount();
}

// Both requests read their reply the same way: acceptance from the error
// text whatever the success flag, the count only from a successful reply,
// and a failure's text whenever there is no count to trust.
TEST(CreditsCommandTest, ReadsTheReply) {
  struct Row {
    const char* name;
    std::variant<Envelope, RawReply> reply;
    int count;
    bool accepted;
    bool success;
    const wchar_t* error;
  };
  // 2147483648 is one past the largest 32-bit int, so it is unreadable: count 0 with success still
  // true. Only the exact text "EULA not accepted" clears acceptance; the lowercase row keeps it
  // set.
  const Row rows[] = {
      {"count", Envelope::Success("42"), 42, true, true, L""},
      {"zero credits", Envelope::Success("0"), 0, true, true, L""},
      {"body not a number", Envelope::Success("many"), 0, true, true, L"The service's credit count could not be read"},
      {"empty body", Envelope::Success(""), 0, true, true, L"The service's credit count could not be read"},
      {"count out of range", Envelope::Success("2147483648"), 0, true, true,
       L"The service's credit count could not be read"},
      {"legal notice missing", Envelope::Failure("EULA not accepted", "42"), 0, false, false, L"EULA not accepted"},
      {"other failure", Envelope::Failure("Not enough credits", "42"), 0, true, false, L"Not enough credits"},
      {"failure without text", Envelope::Failure(""), 0, true, false, L"The service refused without giving a reason"},
      {"comparison is case-sensitive", Envelope::Failure("eula not accepted"), 0, true, false, L"eula not accepted"},
      {"error text on a successful reply",
       [] {
         // A successful envelope that still carries the refusal text: acceptance comes out false,
         // yet success stays true and the error stays empty.
         Envelope e = Envelope::Success("5");
         e.error = "EULA not accepted";
         return e;
       }(),
       5, false, true, L""},
      {"refusal with an HTTP error", RawReply::Status(403, R"({"success":false,"error":"EULA not accepted"})"), 0,
       false, false, L"EULA not accepted"},
      {"server error", RawReply::Status(500), 0, true, false, L"HTTP 500"},
      {"transport failure", RawReply::Failure(QelWebService::HttpResponse::Error::Timeout, "slow"), 0, true, false,
       L"The service did not answer in time"},
      {"reply not an envelope", RawReply::Status(200, "<html>"), 0, true, false, L"Invalid reply from the service"},
  };
  // Every row runs twice, once per request name, each time against its own transport.
  for (const bool acceptTerms : {false, true}) {
    const std::string request = acceptTerms ? "acceptterms" : "count";
    for (const Row& row : rows) {
      SCOPED_TRACE(request + ": " + row.name);
      QelTest::ScopedScriptedTransport transport;
      // The row holds either an Envelope or a RawReply; std::visit passes whichever it holds to
      // the matching Reply overload.
      std::visit([&](const auto& reply) { transport->Reply("Credits", request, reply); }, row.reply);
      CreditsCommand command;
      const KelvoCreditsCommandResponse result = Send(command, acceptTerms);
      EXPECT_EQ(result.count, row.count);
      EXPECT_EQ(result.legalNoticeAccepted, row.accepted);
      EXPECT_EQ(result.success, row.success);
      EXPECT_EQ(result.error, row.error);
      // Exactly one send per row: none of these replies, the 500 included, makes the command ask
      // again.
      EXPECT_EQ(transport->Count("Credits", request), 1u);
    }
  }
}

TEST(CreditsCommandTest, SendsTheRequestNameWithAnEmptyBody) {
  for (const bool acceptTerms : {false, true}) {
    const std::string request = acceptTerms ? "acceptterms" : "count";
    SCOPED_TRACE(request);
    QelTest::ScopedScriptedTransport transport;
    transport->Reply("Credits", request, Envelope::Success("1"));
    CreditsCommand command;
    Send(command, acceptTerms);
    const std::vector<QelTest::RecordedRequest> sent = transport->Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].command, "Credits");
    EXPECT_EQ(sent[0].request, request);
    // "{}" is an empty JSON object.
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_TRUE(sent[0].parts.empty());
  }
}

TEST(CreditsCommandTest, EveryCallSendsAFreshRequest) {
  QelTest::ScopedScriptedTransport transport;
  // Two replies queued in order; the two calls reading 10 and then 9 shows the first reply is
  // never reused.
  transport->Reply("Credits", "count", Envelope::Success("10"));
  transport->Reply("Credits", "count", Envelope::Success("9"));
  CreditsCommand command;
  EXPECT_EQ(command.GetCount().count, 10);
  EXPECT_EQ(command.GetCount().count, 9);
  EXPECT_EQ(transport->Count("Credits", "count"), 2u);
}

// Asking for the count changes nothing and is asked again when the service
// is busy; an acceptance is sent once.
TEST(CreditsCommandTest, OnlyTheCountIsAskedAgain) {
  for (const bool acceptTerms : {false, true}) {
    const std::string request = acceptTerms ? "acceptterms" : "count";
    SCOPED_TRACE(request);
    QelTest::ScopedScriptedTransport transport;
    // A 503 with Retry-After 0 makes any retry immediate; the count is asked again and reads the
    // queued 8, while the acceptance is not sent again and fails.
    transport->Reply("Credits", request, RawReply::Status(503, "", {{"Retry-After", "0"}}));
    transport->Reply("Credits", request, Envelope::Success("8"));
    CreditsCommand command;
    EXPECT_EQ(Send(command, acceptTerms).success, !acceptTerms);
    EXPECT_EQ(transport->Count("Credits", request), acceptTerms ? 1u : 2u);
  }
}

TEST(CreditsCommandTest, NamesItselfAndProcessesNothing) {
  CreditsCommand command;
  EXPECT_EQ(command.GetCommandName(), L"Credits");
  QelWebService::KelvoCommandRequest request(L"Credits", L"count");
  QelWebService::KelvoCommandResponse response;
  // Process answers false: the command handles no incoming request.
  EXPECT_FALSE(command.Process(request, response));
  const CreditsCommand copy = command;
  EXPECT_EQ(copy.GetCommandName(), L"Credits");
}

}  // namespace
