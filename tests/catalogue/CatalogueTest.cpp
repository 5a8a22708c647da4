/*
 * Drives GenerateUtils through a scripted transport to pin down how the catalogue is downloaded
 * and read. The first query sends one "list" request, a failed send leaves the download pending
 * for the next query, and any received reply ends the download whatever its body holds. Other
 * tests cover bodies with wrong container types, which throw std::bad_cast and keep what was read
 * before the fault. They also cover which application family and which use-case strings are read,
 * the text from GetModelInfoError, ordering and deduplication across use cases, lookup by name,
 * and refused permission. Table-driven tests that script a reply per row release the singleton and
 * open a new ScopedScriptedTransport for every row, so each row starts its own download.
 */
#include <QelGenAI/ImgParams.h>

#include <iterator>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>

#include "CatalogueFixture.h"

namespace CatalogueTest {
namespace {

using QelTest::Envelope;
using QelTest::RawReply;

// Three families, each listing a different model under GENERATE, so the model returned shows which
// family an application reads.
constexpr const char* kThreeFamilies =
    R"({"Marrowby":{"GENERATE":["A"]},"MarrowbyLive":{"GENERATE":["B"]},"Tinselmoor":{"GENERATE":["C"]}})";

TEST_F(CatalogueFixture, DownloadsOnFirstQueryOnly) {
  ServeList(Catalogue(R"({"Marrowby":{"GENERATE":["A","B"]}})"));
  GenerateUtils& service = Service();
  EXPECT_EQ(m_transport->Count(), 0u) << "construction sends nothing";

  EXPECT_EQ(Names(service.GetModels(EModelUseCase::Generate)), "A,B");
  EXPECT_EQ(ListCount(), 1u);
  // C is listed under no use case for Marrowby, yet GetModel finds it, and this second query sends
  // nothing more.
  EXPECT_NE(service.GetModel(QelString(L"C")), nullptr);
  // Remix has no entry in the family, so asking for Generate and Remix yields just A,B.
  EXPECT_EQ(Names(service.GetModels({EModelUseCase::Generate, EModelUseCase::Remix})), "A,B");
  EXPECT_EQ(ListCount(), 1u);
  EXPECT_EQ(m_transport->Count(), 1u);
}

TEST_F(CatalogueFixture, FailedSendLeavesTheDownloadPending) {
  const std::variant<Envelope, RawReply> failures[] = {
      Envelope::Failure("Service unavailable"),
      RawReply::Status(500),
  };
  for (const auto& failure : failures) {
    // Index 0 of the variant is the Envelope alternative.
    SCOPED_TRACE(failure.index() == 0 ? "failure envelope" : "HTTP 500");
    QelTest::ScopedScriptedTransport transport;
    // The failure is scripted before the success, and the test relies on replies being served in
    // that order: the first "list" fails and the next one gets the catalogue.
    std::visit([&](const auto& reply) { transport->Reply("GenAI", "list", reply); }, failure);
    transport->Reply("GenAI", "list", Envelope::Success(Catalogue(R"({"Marrowby":{"REMIX":["C"]}})")));
    Singleton::ReleaseInstance(false);
    GenerateUtils& service = Service();

    EXPECT_TRUE(service.GetModels(EModelUseCase::Remix).empty());
    EXPECT_EQ(transport->Count("GenAI", "list"), 1u);
    EXPECT_EQ(Names(service.GetModels(EModelUseCase::Remix)), "C") << "the next query tries again";
    EXPECT_NE(service.GetModel(QelString(L"C")), nullptr);
    EXPECT_EQ(transport->Count("GenAI", "list"), 2u);
  }
}

// The catalogue request changes nothing on the service: a busy service is
// asked again within the same query.
TEST_F(CatalogueFixture, BusyServiceIsAskedAgainWithinOneQuery) {
  // A 503 with Retry-After "0" comes first and the scripted success second, so a single GetModels
  // call sends "list" twice and still returns A.
  m_transport->Reply("GenAI", "list", RawReply::Status(503, "", {{"Retry-After", "0"}}));
  ServeList(Catalogue(R"({"Marrowby":{"GENERATE":["A"]}})"));
  EXPECT_EQ(Names(Service().GetModels(EModelUseCase::Generate)), "A");
  EXPECT_EQ(ListCount(), 2u);
}

// A received reply ends the download whatever its body holds: an unreadable
// body leaves the catalogue empty, absent members leave their tables empty.
TEST_F(CatalogueFixture, AnyReceivedReplyEndsTheDownload) {
  struct Row {
    const char* body;
    const char* modelA;    // GetModel("A"): "A" or ""
    const char* generate;  // GetModels(Generate)
  };
  // An unreadable or empty body leaves everything empty. A models array without usecase_models
  // gives a GetModel hit but no use-case lists. Also, usecase_models naming A without a models
  // member gives nothing, because there is no record to point to.
  const Row rows[] = {
      {"not json", "", ""},
      {"", "", ""},
      {"{}", "", ""},
      {R"({"models":[{"internal_name":"A","aspect_ratios":[]}]})", "A", ""},
      {R"({"models":[{"internal_name":"A","aspect_ratios":[]}],"usecase_models":{"Marrowby":{"GENERATE":["A"]}}})", "A",
       "A"},
      {R"({"usecase_models":{"Marrowby":{"GENERATE":["A"]}}})", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    QelTest::ScopedScriptedTransport transport;
    transport->Reply("GenAI", "list", Envelope::Success(row.body));
    Singleton::ReleaseInstance(false);
    GenerateUtils& service = Service();
    EXPECT_EQ(Names(service.GetModels(EModelUseCase::Generate)), row.generate);
    const Model* a = service.GetModel(QelString(L"A"));
    EXPECT_EQ(a == nullptr ? std::string() : QelToUtf8(a->GetInternalName()), row.modelA);
    // Still one "list" per row: an empty catalogue after a received reply is not fetched again.
    EXPECT_EQ(transport->Count("GenAI", "list"), 1u);
  }
}

// A container of the wrong type throws std::bad_cast out of the query that
// downloads; what was read before the fault stays and nothing downloads again.
TEST_F(CatalogueFixture, WrongContainerTypesThrowOnceAndKeepWhatWasRead) {
  struct Row {
    const char* name;
    std::string body;
    const char* modelA;    // what GetModel("A") gives afterwards: "A" or ""
    const char* generate;  // GetModels(Generate) afterwards
    const char* remix;     // GetModels(Remix) afterwards
  };
  const std::string goodUseCases = R"({"Marrowby":{"GENERATE":["A"]}})";
  // The expected columns show what reading kept before the throw. For example, in "usecase_models
  // an array" the models array was read, so A is found. In "array element null", X names no record
  // and is dropped and B is kept before the null throws, so Remix gives "B".
  const Row rows[] = {
      {"top level an array", "[1,2]", "", "", ""},
      {"dictionary a string", R"({"aspect_ratio_dictionary":"x","models":[{"internal_name":"A"}]})", "", "", ""},
      {"dictionary entry a number", R"({"aspect_ratio_dictionary":{"wide":3},"models":[{"internal_name":"A"}]})", "",
       "", ""},
      {"models an object",
       R"({"aspect_ratio_dictionary":{},"models":{"internal_name":"A"},"usecase_models":)" + goodUseCases + "}", "", "",
       ""},
      {"usecase_models an array", R"({"models":[{"internal_name":"A","aspect_ratios":[]}],"usecase_models":[]})", "A",
       "", ""},
      {"family value an array", Catalogue(R"({"Marrowby":[]})"), "A", "", ""},
      {"use-case value an object", Catalogue(R"({"Marrowby":{"GENERATE":["A"],"REMIX":{}}})"), "A", "A", ""},
      // Keys are walked in ascending order: GENERATE is complete before REMIX
      // throws at its second element.
      {"array element a number", Catalogue(R"({"Marrowby":{"GENERATE":["A","B"],"REMIX":["C",7,"D"]}})"), "A", "A,B",
       "C"},
      {"array element null", Catalogue(R"({"Marrowby":{"REMIX":["X","B",null]}})"), "A", "", "B"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QelTest::ScopedScriptedTransport transport;
    transport->Reply("GenAI", "list", Envelope::Success(row.body));
    Singleton::ReleaseInstance(false);
    GenerateUtils& service = Service();

    // Only the query that downloads throws; the queries after it answer from what was kept and
    // send nothing.
    EXPECT_THROW(service.GetModels(EModelUseCase::Generate), std::bad_cast);
    const Model* a = service.GetModel(QelString(L"A"));
    EXPECT_EQ(a == nullptr ? std::string() : QelToUtf8(a->GetInternalName()), row.modelA);
    EXPECT_EQ(Names(service.GetModels(EModelUseCase::Generate)), row.generate);
    EXPECT_EQ(Names(service.GetModels(EModelUseCase::Remix)), row.remix);
    EXPECT_EQ(transport->Count("GenAI", "list"), 1u);
  }
}

TEST_F(CatalogueFixture, ReadsTheAspectRatioDictionary) {
  ServeList(Catalogue(R"({})"));
  const Model* a = Service().GetModel(QelString(L"A"));
  ASSERT_NE(a, nullptr);
  const std::vector<AITools::AspectRatio> ratios = a->GetAspectRatioList();
  // All three identifiers of A are kept, in the record's order. "wide" has text fields and gives
  // "Wide" and "16:9". "numbers" has numeric fields, which are not read as text, so its ratio is
  // just the colon between two empty parts. "unknown" is not in the dictionary and gives an empty
  // ratio.
  ASSERT_EQ(ratios.size(), 3u);
  EXPECT_EQ(QelToUtf8(ratios[0].displayName), "Wide");
  EXPECT_EQ(QelToUtf8(ratios[0].ratio), "16:9");
  EXPECT_EQ(QelToUtf8(ratios[1].displayName), "") << "numbers are not texts";
  EXPECT_EQ(QelToUtf8(ratios[1].ratio), ":");
  EXPECT_EQ(QelToUtf8(ratios[2].ratio), "") << "an identifier outside the dictionary";
}

// Only the running application's family is read; the other members are not
// examined at all, whatever their type.
TEST_F(CatalogueFixture, ReadsTheFamilyOfTheRunningApplication) {
  struct Row {
    const wchar_t* application;
    const char* useCaseModels;
    const char* generate;
  };
  // Plumwick, MarrowbyEco and MarrowbyBasic read the Marrowby family, while MarrowbyLive and
  // Tinselmoor read their own. Family keys and application ids match exactly and case-sensitively,
  // so "marrowby" or "Marrowby " match nothing. Wrong-typed members of other families, as in the
  // Plumwick and MarrowbyLive rows, throw nothing because they are never read.
  const Row rows[] = {
      {L"Marrowby", kThreeFamilies, "A"},
      {L"Plumwick", kThreeFamilies, "A"},
      {L"MarrowbyEco", kThreeFamilies, "A"},
      {L"MarrowbyBasic", kThreeFamilies, "A"},
      {L"MarrowbyLive", kThreeFamilies, "B"},
      {L"Tinselmoor", kThreeFamilies, "C"},
      {L"Plumwick", R"({"Marrowby":{"GENERATE":["A"]},"MarrowbyLive":7,"Tinselmoor":"x","Other":null})", "A"},
      {L"MarrowbyLive", R"({"Marrowby":[1],"MarrowbyLive":{"GENERATE":["B"]}})", "B"},
      {L"marrowby", kThreeFamilies, ""},
      {L"Unknown", kThreeFamilies, ""},
      {L"", kThreeFamilies, ""},
      {L"Marrowby", R"({"marrowby":{"GENERATE":["A"]},"Marrowby ":{"GENERATE":["B"]}})", ""},
      {L"Marrowby", R"({"MarrowbyLive":{"GENERATE":["B"]}})", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(QelToUtf8(row.application) + " in " + row.useCaseModels);
    QelTest::ScopedScriptedTransport transport;
    transport->Reply("GenAI", "list", Envelope::Success(Catalogue(row.useCaseModels)));
    // The id is set before the fresh instance is made, so the new instance and its download see
    // this row's application.
    QelHost::SetApplicationId(QelString(row.application));
    Singleton::ReleaseInstance(false);
    EXPECT_EQ(Names(Service().GetModels(EModelUseCase::Generate)), row.generate);
  }
}

// Use-case strings match exactly and case-sensitively; the debug use cases
// are separate entries.
TEST_F(CatalogueFixture, MapsUseCaseStringsExactly) {
  // Only exact names count: "Generate", "GENERATE " and the key with an embedded NUL add nothing.
  // "UNKNOWN" holding a number throws nothing because unknown keys are not read, whereas a known
  // key of the wrong type throws, as in the wrong-container test.
  ServeList(Catalogue(R"({"Marrowby":{
      "GENERATE":["A"], "Generate":["B"], "GENERATE ":["B"], "GENERATE\u0000X":["C"], "GENERATE_DEBUG":["D"],
      "BACKGROUND_REMOVAL":["B","C"], "BACKGROUND_REMOVAL_DEBUG":["A"], "REMIX":[], "REMIX_DEBUG":["C","D"],
      "UNKNOWN":7}})"));
  struct Row {
    EModelUseCase useCase;
    const char* models;
  };
  // The last two rows use values outside the six named use cases; both give empty lists.
  const Row rows[] = {
      {EModelUseCase::BackgroundRemoval, "B,C"},
      {EModelUseCase::Generate, "A"},
      {EModelUseCase::Remix, ""},
      {EModelUseCase::BackgroundRemovalDebug, "A"},
      {EModelUseCase::GenerateDebug, "D"},
      {EModelUseCase::RemixDebug, "C,D"},
      {static_cast<EModelUseCase>(6), ""},
      {static_cast<EModelUseCase>(-1), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.useCase));
    EXPECT_EQ(Names(Service().GetModels(row.useCase)), row.models);
  }
  // All eight queries are answered from the single download.
  EXPECT_EQ(ListCount(), 1u);
}

// The one table of the service's names: both directions, exact matches only.
TEST(UseCaseNamesTest, NamesEachUseCaseAndReadsOnlyExactNames) {
  struct Row {
    EModelUseCase useCase;
    const wchar_t* name;
  };
  const Row rows[] = {
      {EModelUseCase::BackgroundRemoval, L"BACKGROUND_REMOVAL"},
      {EModelUseCase::Generate, L"GENERATE"},
      {EModelUseCase::Remix, L"REMIX"},
      {EModelUseCase::BackgroundRemovalDebug, L"BACKGROUND_REMOVAL_DEBUG"},
      {EModelUseCase::GenerateDebug, L"GENERATE_DEBUG"},
      {EModelUseCase::RemixDebug, L"REMIX_DEBUG"},
  };
  // kModelUseCases must hold exactly the six use cases, in the same enum order as the rows.
  ASSERT_EQ(std::size(AITools::kModelUseCases), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(QelToUtf8(QelString(rows[i].name)));
    EXPECT_EQ(AITools::kModelUseCases[i], rows[i].useCase) << "enum order";
    EXPECT_EQ(QelString(AITools::ToString(rows[i].useCase)), rows[i].name);
    EXPECT_EQ(AITools::FromString(rows[i].name), rows[i].useCase);
  }
  for (const EModelUseCase outside : {static_cast<EModelUseCase>(6), static_cast<EModelUseCase>(-1)}) {
    EXPECT_EQ(QelString(AITools::ToString(outside)), L"") << static_cast<int>(outside);
  }
  // The length-10 view keeps the NUL and the X, and the length-7 view reads "GENERAT". Neither of
  // them, nor any name that differs by case, space or underscore, maps to a use case.
  const QelStringView notNames[] = {L"",
                                    L"Generate",
                                    L"GENERATE ",
                                    L" GENERATE",
                                    L"GENERATE_",
                                    L"REMIX_DEBUG_",
                                    QelStringView(L"GENERATE\0X", 10),
                                    QelStringView(L"GENERATE", 7)};
  for (const QelStringView name : notNames) {
    EXPECT_EQ(AITools::FromString(name), std::nullopt) << QelToUtf8(name);
  }
}

// The catalogue's failure text: the transport's or the service's words, or
// why a received reply gave no catalogue; cleared by a download that reads.
TEST_F(CatalogueFixture, ModelInfoErrorSaysWhyTheCatalogueIsEmpty) {
  struct Row {
    const char* name;
    std::variant<Envelope, RawReply> reply;
    bool throws;
    const wchar_t* error;
  };
  // The transport's own failures map to fixed texts. A failure envelope passes its text through,
  // and one without text gets a fixed sentence. A received body that is not JSON, or that lacks
  // the catalogue's shape, gets a "could not be read" text, and any readable body, even "{}",
  // leaves the text empty.
  const Row rows[] = {
      {"service refusal", Envelope::Failure("Unauthorized"), false, L"Unauthorized"},
      {"refusal without text", Envelope::Failure(""), false, L"The service did not send the catalogue"},
      {"HTTP error", RawReply::Status(500), false, L"HTTP 500"},
      {"timeout", RawReply::Failure(QelWebService::HttpResponse::Error::Timeout, "slow"), false,
       L"The service did not answer in time"},
      {"not an envelope", RawReply::Status(200, "<html>"), false, L"Invalid reply from the service"},
      {"body not JSON", Envelope::Success("not json"), false,
       L"The service's catalogue could not be read: the reply is not JSON"},
      {"top level an array", Envelope::Success("[]"), true,
       L"The service's catalogue could not be read: the reply does not have the catalogue's shape"},
      {"models an object", Envelope::Success(R"({"models":{}})"), true,
       L"The service's catalogue could not be read: the reply does not have the catalogue's shape"},
      {"catalogue", Envelope::Success(Catalogue(R"({"Marrowby":{"GENERATE":["A"]}})")), false, L""},
      {"empty catalogue", Envelope::Success("{}"), false, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QelTest::ScopedScriptedTransport transport;
    std::visit([&](const auto& reply) { transport->Reply("GenAI", "list", reply); }, row.reply);
    Singleton::ReleaseInstance(false);
    GenerateUtils& service = Service();
    // Construction alone sets no error text.
    EXPECT_EQ(service.GetModelInfoError(), L"") << "nothing tried yet";
    if (row.throws) {
      EXPECT_THROW(service.GetModels(EModelUseCase::Generate), std::bad_cast);
    } else {
      // The returned list is ignored; only the error text left by the download is checked.
      service.GetModels(EModelUseCase::Generate);
    }
    EXPECT_EQ(service.GetModelInfoError(), row.error);
    EXPECT_EQ(transport->Count("GenAI", "list"), 1u) << "asking sends nothing";
  }
}

TEST_F(CatalogueFixture, ModelInfoErrorClearsWhenALaterDownloadSucceeds) {
  // This failure is served first, so the first query records "Service unavailable" and the second
  // query reads the catalogue and clears the text.
  m_transport->Reply("GenAI", "list", Envelope::Failure("Service unavailable"));
  ServeList(Catalogue(R"({"Marrowby":{"GENERATE":["A"]}})"));
  GenerateUtils& service = Service();
  EXPECT_TRUE(service.GetModels(EModelUseCase::Generate).empty());
  EXPECT_EQ(service.GetModelInfoError(), L"Service unavailable");
  EXPECT_EQ(Names(service.GetModels(EModelUseCase::Generate)), "A");
  EXPECT_EQ(service.GetModelInfoError(), L"");
}

TEST_F(CatalogueFixture, OrdersAndDeduplicatesAcrossUseCases) {
  ServeList(Catalogue(R"({"Marrowby":{
      "GENERATE":["A","B"], "REMIX":["B","C"], "BACKGROUND_REMOVAL":["C","A","Z","A","C"]}})"));
  struct Row {
    std::vector<EModelUseCase> useCases;
    const char* models;
  };
  // Models come in the order of the use cases asked, then the order of their lists, each model
  // once: Remix then Generate gives B,C and then A. In BACKGROUND_REMOVAL, Z names no record and
  // is dropped, and the repeated C and A appear once, giving C,A. GenerateDebug has no entry, so
  // only Remix contributes.
  const Row rows[] = {
      {{EModelUseCase::Generate, EModelUseCase::Remix}, "A,B,C"},
      {{EModelUseCase::Remix, EModelUseCase::Generate}, "B,C,A"},
      {{EModelUseCase::Generate, EModelUseCase::Generate}, "A,B"},
      {{EModelUseCase::BackgroundRemoval}, "C,A"},
      {{EModelUseCase::GenerateDebug, EModelUseCase::Remix}, "B,C"},
      {{}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.models);
    EXPECT_EQ(Names(Service().GetModels(row.useCases)), row.models);
  }
}

TEST_F(CatalogueFixture, GetModelSearchesTheWholeCatalogue) {
  ServeList(Catalogue(R"({"Marrowby":{"GENERATE":["A"]}})"));
  GenerateUtils& service = Service();
  const Model* d = service.GetModel(QelString(L"D"));
  ASSERT_NE(d, nullptr) << "listed under no use case";
  EXPECT_EQ(QelToUtf8(d->GetInternalName()), "D");
  // Two lookups of one name return the same pointer, and the list from GetModels points at the
  // same record.
  EXPECT_EQ(service.GetModel(QelString(L"D")), d) << "pointers are stable";
  EXPECT_EQ(service.GetModels(EModelUseCase::Generate).at(0), service.GetModel(QelString(L"A")));
  // Lookup by name is case-sensitive, and an unknown or empty name gives nullptr.
  EXPECT_EQ(service.GetModel(QelString(L"d")), nullptr);
  EXPECT_EQ(service.GetModel(QelString(L"Z")), nullptr);
  EXPECT_EQ(service.GetModel(QelString()), nullptr);
}

// The permission is asked once, at construction; refused, nothing is sent.
TEST_F(CatalogueFixture, RefusedPermissionSendsNothing) {
  ServeList(Catalogue(R"({"Marrowby":{"GENERATE":["A"]}})"));
  // Permission is refused only while the instance is built; allowing it again afterwards does not
  // change this instance.
  QelHost::SetOnlineAIAllowed(false);
  GenerateUtils& service = Service();
  QelHost::SetOnlineAIAllowed(true);

  EXPECT_TRUE(service.GetModels(EModelUseCase::Generate).empty());
  EXPECT_TRUE(service.GetModels({EModelUseCase::Generate, EModelUseCase::Remix}).empty());
  EXPECT_EQ(service.GetModel(QelString(L"A")), nullptr);
  AITools::ImgParams params;
  // With permission refused, even ApplyAlgorithm with default parameters returns an empty result
  // and sends nothing.
  const AITools::AIToolsCommandResponse result = service.ApplyAlgorithm(params, nullptr);
  EXPECT_EQ(result.image, nullptr);
  EXPECT_EQ(result.credits, 0);
  EXPECT_TRUE(result.message.empty());
  EXPECT_EQ(m_transport->Count(), 0u);
  EXPECT_EQ(service.GetModelInfoError(), L"") << "no download was tried";

  // A new instance asks again.
  Singleton::ReleaseInstance(false);
  // The replacement instance asks for permission again, finds it allowed, and downloads.
  EXPECT_EQ(Names(Service().GetModels(EModelUseCase::Generate)), "A");
}

// A released instance is gone; the next one downloads its own catalogue
// from the service, however recently the last one was fetched.
TEST_F(CatalogueFixture, ReleasedInstanceIsReplaced) {
  for (const char* model : {"A", "B", "C"}) {
    // Three successes are scripted and served in turn, so the first instance reads A, the next B
    // and the last C.
    ServeList(Catalogue(std::string(R"({"Marrowby":{"GENERATE":[")") + model + R"("]}})"));
  }
  EXPECT_FALSE(Singleton::HasInstance());
  EXPECT_EQ(Names(Service().GetModels(EModelUseCase::Generate)), "A");
  EXPECT_TRUE(Singleton::HasInstance());
  const std::pair<bool, const char*> releases[] = {{false, "B"}, {true, "C"}};
  // ReleaseInstance is called with false and then true; in both cases HasInstance turns false and
  // the next query sends exactly one more "list".
  for (const auto& [final, catalogue] : releases) {
    SCOPED_TRACE(final);
    const size_t before = ListCount();
    Singleton::ReleaseInstance(final);
    EXPECT_FALSE(Singleton::HasInstance());
    EXPECT_EQ(Names(Service().GetModels(EModelUseCase::Generate)), catalogue);
    EXPECT_EQ(ListCount(), before + 1);
  }
}

}  // namespace
}  // namespace CatalogueTest
