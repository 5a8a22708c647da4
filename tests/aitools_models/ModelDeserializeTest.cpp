/*
 * Tests Model::Deserialize, which empties a Models map and refills it from a Json array of entries
 * keyed by internal_name. Aspect ratio identifiers are resolved through a Dictionary that the call
 * can grow. The fixture fixes the language to English and starts each test with the sample
 * dictionary and an empty map. The cases cover field reading, defaults for defective values, later
 * entries replacing earlier ones whole, the clearing of the map, lookups that add unknown
 * identifiers, names resolved in the language active during the read, and bad_cast on structural
 * faults. A bad_cast leaves behind whatever was stored before the failing entry.
 */
#include <QelGenAI/Model.h>

#include <typeinfo>
#include <vector>

#include "ModelTestSupport.h"

namespace {

using AITools::Model;
using QelModelTest::Dictionary;
using QelModelTest::Models;
using QelModelTest::ParseArray;
using QelModelTest::Ratios;

// Collects keys in map iteration order. The expected lists are in key order ("" before "a"), not
// insertion order.
std::vector<QelString> Keys(const Models& models) {
  std::vector<QelString> keys;
  for (const auto& [key, model] : models) keys.push_back(key);
  return keys;
}

// The shared setup gives each test the same resolution language and the same two-entry sample
// dictionary (wide, square).
class ModelDeserializeTest : public ::testing::Test {
 protected:
  QelModelTest::ScopedLanguage m_language{QelModelTest::kEnglish};
  Dictionary m_dictionary = QelModelTest::SampleDictionary();
  Models m_models;
};

// The entry sets every field the model reads, plus an unknown_key that must be ignored. The label
// carries two languages, so the English pick can be checked.
TEST_F(ModelDeserializeTest, ReadsEveryField) {
  Model::Deserialize(ParseArray(R"([{
      "caption": "{\"en\": \"Paints\"}", "debug_label": "brush [dbg]",
      "label": "{\"en\": \"Brush\", \"de\": \"Pinsel\"}", "internal_name": "brush-v2",
      "aspect_ratios": ["wide", "square"], "cost": 2.75, "unknown_key": [1, 2],
      "ref_img": {"comp_influence": true, "min": 64, "max": 1024, "scale_factor": 2},
      "dest_img": {"aspect_ratio": {"values": 3}, "min": 128, "max": 2048, "scale_factor": 4}}])"),
                     m_models, m_dictionary);
  ASSERT_EQ(Keys(m_models), std::vector<QelString>{L"brush-v2"});
  const Model& model = m_models.at(L"brush-v2");
  EXPECT_EQ(model.GetInternalName(), L"brush-v2");
  EXPECT_EQ(model.GetCaption(), L"{\"en\": \"Paints\"}");  // never resolved
  EXPECT_EQ(model.GetDisplayName(true), L"brush [dbg]");
  EXPECT_EQ(model.GetDisplayName(false), L"Brush");
  // The cost 2.75 truncates to 2, following the same number conversion as the constraint fields.
  EXPECT_EQ(model.GetCost(), 2);
  // Comp influence support comes from ref_img.comp_influence.
  EXPECT_TRUE(model.GetCompInfluenceSupport());
  EXPECT_EQ(model.GetRefImgConstraints().min, 64);
  EXPECT_EQ(model.GetRefImgConstraints().max, 1024);
  EXPECT_EQ(model.GetRefImgConstraints().scaleFactor, 2);
  EXPECT_EQ(model.GetDestImgConstraints().aspectRatioValues, 3);
  EXPECT_EQ(model.GetDestImgConstraints().min, 128);
  EXPECT_EQ(model.GetDestImgConstraints().max, 2048);
  EXPECT_EQ(model.GetDestImgConstraints().scaleFactor, 4);
  const std::vector<AITools::AspectRatio> ratios = model.GetAspectRatioList();
  ASSERT_EQ(ratios.size(), 2u);
  EXPECT_EQ(ratios[0].displayName, L"Wide");
  EXPECT_EQ(ratios[0].ratio, L"16:9");
  EXPECT_EQ(ratios[1].displayName, L"Square");
  EXPECT_EQ(ratios[1].ratio, L"1:1");
  EXPECT_EQ(m_dictionary.size(), 2u);  // known identifiers add nothing
}

// Defects inside one entry read as defaults, never as errors.
TEST_F(ModelDeserializeTest, EntryDefaults) {
  struct Row {
    const char* name;
    const char* entry;
    const wchar_t* caption;
    const wchar_t* debugLabel;
    int cost;
    bool compInfluence;
    int refMin;
    size_t ratioCount;
  };
  // Entries without a usable internal_name are stored under "". Missing aspect_ratios is accepted,
  // unlike a null or non-array one, which throws (see BadCastKeepsWhatWasReadBefore). A non-object
  // ref_img or dest_img is ignored while the rest of the entry still reads; for example, "dest_img
  // as a number" still yields one ratio.
  const Row rows[] = {
      {"only aspect_ratios", R"({"aspect_ratios": []})", L"", L"", 0, false, 0, 0},
      {"no aspect_ratios at all", R"({"caption": "c"})", L"c", L"", 0, false, 0, 0},
      {"names of other types", R"({"caption": 5, "debug_label": null, "label": true, "aspect_ratios": []})", L"", L"",
       0, false, 0, 0},
      {"cost as a string", R"({"cost": "3", "aspect_ratios": []})", L"", L"", 0, false, 0, 0},
      {"negative cost truncates", R"({"cost": -1.5, "aspect_ratios": []})", L"", L"", -1, false, 0, 0},
      {"huge cost saturates", R"({"cost": 1e20, "aspect_ratios": []})", L"", L"", 2147483647, false, 0, 0},
      {"ref_img as a string", R"({"ref_img": "big", "aspect_ratios": []})", L"", L"", 0, false, 0, 0},
      {"ref_img as an array", R"({"ref_img": [true], "aspect_ratios": []})", L"", L"", 0, false, 0, 0},
      {"ref_img read", R"({"ref_img": {"comp_influence": true, "min": 9}})", L"", L"", 0, true, 9, 0},
      {"dest_img as a number", R"({"dest_img": 4, "aspect_ratios": ["wide"]})", L"", L"", 0, false, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // m_models is reused across rows, so the single-key check after each row also shows that the
    // previous row's entry was cleared.
    Model::Deserialize(ParseArray(std::string("[") + row.entry + "]"), m_models, m_dictionary);
    ASSERT_EQ(Keys(m_models), std::vector<QelString>{L""});
    const Model& model = m_models.at(L"");
    EXPECT_EQ(model.GetCaption(), row.caption);
    EXPECT_EQ(model.GetDisplayName(true), row.debugLabel);
    EXPECT_EQ(model.GetDisplayName(false), L"");
    EXPECT_EQ(model.GetCost(), row.cost);
    EXPECT_EQ(model.GetCompInfluenceSupport(), row.compInfluence);
    EXPECT_EQ(model.GetRefImgConstraints().min, row.refMin);
    EXPECT_EQ(model.GetDestImgConstraints().max, 0);
    EXPECT_EQ(model.GetDestImgConstraints().aspectRatioValues, 0);
    EXPECT_EQ(model.GetAspectRatioList().size(), row.ratioCount);
  }
}

TEST_F(ModelDeserializeTest, LaterEntryWithTheSameNameWinsWhole) {
  Model::Deserialize(ParseArray(R"([
      {"internal_name": "a", "caption": "first", "cost": 5, "aspect_ratios": ["wide", "square"],
       "ref_img": {"comp_influence": true, "min": 1}},
      {"internal_name": "b", "aspect_ratios": []},
      {"internal_name": "a", "aspect_ratios": ["square"]},
      {"aspect_ratios": ["wide"], "caption": "unnamed 1"},
      {"internal_name": 7, "aspect_ratios": [], "caption": "unnamed 2"}])"),
                     m_models, m_dictionary);
  ASSERT_EQ(Keys(m_models), (std::vector<QelString>{L"", L"a", L"b"}));
  const Model& a = m_models.at(L"a");
  EXPECT_EQ(a.GetCaption(), L"");
  EXPECT_EQ(a.GetCost(), 0);
  EXPECT_FALSE(a.GetCompInfluenceSupport());
  EXPECT_EQ(a.GetRefImgConstraints().min, 0);
  EXPECT_EQ(Ratios(a), std::vector<QelString>{L"1:1"});
  const Model& unnamed = m_models.at(L"");
  EXPECT_EQ(unnamed.GetCaption(), L"unnamed 2");
  EXPECT_TRUE(unnamed.GetAspectRatioList().empty());
  EXPECT_EQ(unnamed.GetInternalName(), L"");
}

// An empty array still clears the map, so a later read starts from nothing.
TEST_F(ModelDeserializeTest, ClearsTheMapFirst) {
  Model::Deserialize(ParseArray(R"([{"internal_name": "old", "aspect_ratios": []}])"), m_models, m_dictionary);
  ASSERT_EQ(m_models.size(), 1u);
  Model::Deserialize(Json::Array(), m_models, m_dictionary);
  EXPECT_TRUE(m_models.empty());
  Model::Deserialize(ParseArray(R"([{"internal_name": "new", "aspect_ratios": []}])"), m_models, m_dictionary);
  EXPECT_EQ(Keys(m_models), std::vector<QelString>{L"new"});
}

// Duplicate identifiers are kept in list order. An unknown identifier yields an empty display name
// and ratio, and the lookup inserts it into the dictionary.
TEST_F(ModelDeserializeTest, AspectRatioLists) {
  Model::Deserialize(ParseArray(R"([
      {"internal_name": "twice", "aspect_ratios": ["wide", "square", "wide"]},
      {"internal_name": "unknown", "aspect_ratios": ["9:21", "square"]}])"),
                     m_models, m_dictionary);
  EXPECT_EQ(Ratios(m_models.at(L"twice")), (std::vector<QelString>{L"16:9", L"1:1", L"16:9"}));
  const std::vector<AITools::AspectRatio> twice = m_models.at(L"twice").GetAspectRatioList();
  EXPECT_EQ(twice[0].displayName, twice[2].displayName);

  const std::vector<AITools::AspectRatio> unknown = m_models.at(L"unknown").GetAspectRatioList();
  ASSERT_EQ(unknown.size(), 2u);
  EXPECT_EQ(unknown[0].displayName, L"");
  EXPECT_EQ(unknown[0].ratio, L"");
  EXPECT_EQ(unknown[1].ratio, L"1:1");
  // The lookup added the unknown identifier, with empty fields.
  ASSERT_EQ(m_dictionary.size(), 3u);
  EXPECT_EQ(m_dictionary.at(L"9:21").displayName, L"");
  EXPECT_EQ(m_dictionary.at(L"9:21").ratio, L"");
  // The dictionary itself keeps its unresolved texts.
  EXPECT_EQ(m_dictionary.at(L"wide").displayName, L"{\"en\": \"Wide\", \"de\": \"Breit\"}");
}

// Display names in the list keep the language of the read; the label
// follows the language of each call.
TEST_F(ModelDeserializeTest, AspectRatioNamesKeepTheLanguageOfTheRead) {
  {
    // The German scope ends before the checks, so only the read itself runs in German.
    QelModelTest::ScopedLanguage german(QelModelTest::kGerman);
    Model::Deserialize(ParseArray(R"([{"internal_name": "m", "label": "{\"en\": \"Brush\", \"de\": \"Pinsel\"}",
                                       "aspect_ratios": ["wide"]}])"),
                       m_models, m_dictionary);
  }
  QelModelTest::ScopedLanguage english(QelModelTest::kEnglish);
  const Model& model = m_models.at(L"m");
  // "Breit" was fixed when the list was built under German, while the label is resolved again on
  // each call, here in English.
  EXPECT_EQ(model.GetAspectRatioList().at(0).displayName, L"Breit");
  EXPECT_EQ(model.GetDisplayName(false), L"Brush");
}

// A bad_cast leaves the entries stored before the failing one, and the
// identifiers the failing entry had already added to the dictionary.
TEST_F(ModelDeserializeTest, BadCastKeepsWhatWasReadBefore) {
  // Every row pre-inserts a "stale" model, and none of the expected key lists contain it: the map
  // is cleared before the first entry is read. In "identifier then a number", "fresh" is added
  // during lookup before 3 throws, and m1 is not stored.
  struct Row {
    const char* name;
    const char* models;
    std::vector<QelString> storedKeys;
    std::vector<QelString> addedIds;
  };
  const Row rows[] = {
      {"string at position 2",
       R"([{"internal_name": "m0", "aspect_ratios": []}, {"internal_name": "m1", "aspect_ratios": []}, "m2",
           {"internal_name": "m3", "aspect_ratios": []}])",
       {L"m0", L"m1"},
       {}},
      {"number as the first entry", R"([3, {"internal_name": "m1", "aspect_ratios": []}])", {}, {}},
      {"null entry", R"([{"internal_name": "m0", "aspect_ratios": []}, null])", {L"m0"}, {}},
      {"identifier then a number",
       R"([{"internal_name": "m0", "aspect_ratios": ["wide"]},
           {"internal_name": "m1", "aspect_ratios": ["fresh", 3]},
           {"internal_name": "m2", "aspect_ratios": []}])",
       {L"m0"},
       {L"fresh"}},
      {"aspect_ratios as a string", R"([{"internal_name": "m0", "aspect_ratios": "wide"}])", {}, {}},
      {"aspect_ratios as an object", R"([{"internal_name": "m0", "aspect_ratios": {"wide": 1}}])", {}, {}},
      {"aspect_ratios null", R"([{"internal_name": "m0", "aspect_ratios": null}])", {}, {}},
      {"identifier as an array", R"([{"internal_name": "m0", "aspect_ratios": [["wide"]]}])", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own dictionary and map because a failing call leaves both partly changed.
    Dictionary dictionary = QelModelTest::SampleDictionary();
    Models models;
    models.emplace(L"stale", Model());
    EXPECT_THROW(Model::Deserialize(ParseArray(row.models), models, dictionary), std::bad_cast);
    EXPECT_EQ(Keys(models), row.storedKeys);
    // The sample dictionary holds 2 entries; anything beyond that was added by lookups before the
    // throw.
    EXPECT_EQ(dictionary.size(), 2 + row.addedIds.size());
    for (const QelString& id : row.addedIds) {
      ASSERT_EQ(dictionary.count(id), 1u);
      EXPECT_EQ(dictionary.at(id).displayName, L"");
      EXPECT_EQ(dictionary.at(id).ratio, L"");
    }
  }
}

// The parser never makes narrow strings, but a caller-built array can: they
// are another alternative, not a wide string.
TEST_F(ModelDeserializeTest, NarrowStringsAreNotText) {
  // A narrow std::string internal_name is not read as a name, so the entry lands under "".
  Json::Object entry;
  entry.AddValue(L"internal_name", Json(std::string("narrow")));
  entry.AddValue(L"aspect_ratios", Json(Json::Array()));
  Json::Array models;
  models.Add(Json(entry));
  Model::Deserialize(models, m_models, m_dictionary);
  EXPECT_EQ(Keys(m_models), std::vector<QelString>{L""});

  Json::Array ids;
  ids.Add(Json(std::string("wide")));
  entry.AddValue(L"aspect_ratios", Json(ids));
  Json::Array badModels;
  badModels.Add(Json(entry));
  // A narrow string inside aspect_ratios throws bad_cast, just as a number in that list does.
  EXPECT_THROW(Model::Deserialize(badModels, m_models, m_dictionary), std::bad_cast);
}

}  // namespace
