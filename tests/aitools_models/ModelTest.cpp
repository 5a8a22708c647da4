/*
 * Checks the model record read from catalogue entries: which display name it picks for the UI
 * language, that its aspect-ratio getter hands out a copy, and how copy and move treat its fields.
 * SetUp deserializes three entries into a map keyed by internal name and resolves aspect-ratio
 * identifiers through the sample dictionary. The ScopedLanguage member pins English while the
 * fixture lives and restores the default when the fixture is destroyed. Tests fetch records with
 * Get and copy or move them, so the records held in the map stay unchanged and serve as the
 * reference.
 */
#include <QelGenAI/Model.h>

#include <utility>

#include "ModelTestSupport.h"

namespace {

using AITools::Model;
using QelModelTest::Ratios;

// Two distinct records to move and copy between.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QelModelTest::Dictionary dictionary = QelModelTest::SampleDictionary();
    // The label of "full" is itself a JSON string holding a language map, "other" has a plain
    // label, and "nodebug" has a language map but no debug label and no ratios. Only "full" fills
    // every field that ExpectFullValues checks.
    Model::Deserialize(QelModelTest::ParseArray(R"([
        {"internal_name": "full", "caption": "cap", "debug_label": "dbg",
         "label": "{\"en\": \"Brush\", \"de\": \"Pinsel\", \"fr\": \"Pinceau\"}",
         "aspect_ratios": ["wide", "square"], "cost": 12,
         "ref_img": {"comp_influence": true, "min": 64, "max": 1024, "scale_factor": 2},
         "dest_img": {"aspect_ratio": {"values": 6}, "min": 32, "max": 4096, "scale_factor": 8}},
        {"internal_name": "other", "label": "Plain", "aspect_ratios": ["square"], "cost": 3},
        {"internal_name": "nodebug", "label": "{\"en\": \"Only label\"}", "aspect_ratios": []}])"),
                       m_models, dictionary);
  }

  // at throws for an unknown name, so a misspelt name fails the test instead of yielding a default
  // record.
  const Model& Get(const wchar_t* name) const { return m_models.at(name); }

  // The values come from "full"; the move tests also call this on the moved-from source to show
  // that its scalar fields survive the move.
  static void ExpectFullValues(const Model& model) {
    EXPECT_EQ(model.GetCost(), 12);
    EXPECT_TRUE(model.GetCompInfluenceSupport());
    EXPECT_EQ(model.GetRefImgConstraints().max, 1024);
    EXPECT_EQ(model.GetRefImgConstraints().scaleFactor, 2);
    EXPECT_EQ(model.GetDestImgConstraints().aspectRatioValues, 6);
    EXPECT_EQ(model.GetDestImgConstraints().max, 4096);
  }

  // The member is built before SetUp runs, so deserialization and every test start in English.
  QelModelTest::ScopedLanguage m_language{QelModelTest::kEnglish};
  QelModelTest::Models m_models;
};

TEST_F(ModelTest, DisplayNameFollowsTheCurrentLanguage) {
  struct Row {
    const char* name;
    uint16_t language;
    const wchar_t* model;
    bool debug;
    const wchar_t* expected;
  };
  const Row rows[] = {
      {"English label", 0x0409, L"full", false, L"Brush"},
      {"German label", 0x0407, L"full", false, L"Pinsel"},
      {"French label", 0x040C, L"full", false, L"Pinceau"},
      {"debug label ignores the language", 0x0407, L"full", true, L"dbg"},
      {"plain label in any language", 0x0407, L"other", false, L"Plain"},
      {"no debug label gives empty", 0x0409, L"nodebug", true, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // This sets the language directly; the fixture's ScopedLanguage resets it when the test ends.
    QelHost::SetUILanguage(row.language);
    EXPECT_EQ(Get(row.model).GetDisplayName(row.debug), row.expected);
  }
}

TEST_F(ModelTest, ReturnedListIsACopy) {
  std::vector<AITools::AspectRatio> list = Get(L"full").GetAspectRatioList();
  list.clear();
  // Clearing the returned vector must leave the record's own two ratios, which were resolved from
  // "wide" and "square" through the dictionary.
  EXPECT_EQ(Ratios(Get(L"full")), (std::vector<QelString>{L"16:9", L"1:1"}));
}

TEST_F(ModelTest, MoveConstructionEmptiesOnlyTheSourceList) {
  Model source = Get(L"full");
  const Model target(std::move(source));
  EXPECT_EQ(target.GetInternalName(), L"full");
  EXPECT_EQ(target.GetDisplayName(true), L"dbg");
  EXPECT_EQ(Ratios(target), (std::vector<QelString>{L"16:9", L"1:1"}));
  ExpectFullValues(target);
  // The move empties the source's ratio list, while its cost, flag and constraints stay as they
  // were, as the next check shows.
  EXPECT_TRUE(source.GetAspectRatioList().empty());  // NOLINT(bugprone-use-after-move)
  ExpectFullValues(source);
}

TEST_F(ModelTest, MoveAssignmentReplacesTheTargetList) {
  Model source = Get(L"full");
  Model target = Get(L"other");
  target = std::move(source);
  EXPECT_EQ(target.GetInternalName(), L"full");
  EXPECT_EQ(target.GetCaption(), L"cap");
  EXPECT_EQ(Ratios(target), (std::vector<QelString>{L"16:9", L"1:1"}));
  ExpectFullValues(target);
  EXPECT_TRUE(source.GetAspectRatioList().empty());  // NOLINT(bugprone-use-after-move)
  ExpectFullValues(source);

  // A self-move through a reference must keep the ratio list instead of emptying it.
  Model& self = target;
  target = std::move(self);
  EXPECT_EQ(Ratios(target), (std::vector<QelString>{L"16:9", L"1:1"}));
}

TEST_F(ModelTest, CopiesAreIndependent) {
  Model copy = Get(L"other");
  copy = Get(L"full");
  ExpectFullValues(copy);
  EXPECT_EQ(Ratios(copy), Ratios(Get(L"full")));
  // Overwriting the copy with a default record must not reach the map's record that it was copied
  // from.
  copy = Model();
  EXPECT_EQ(Ratios(Get(L"full")), (std::vector<QelString>{L"16:9", L"1:1"}));
  EXPECT_EQ(Get(L"full").GetCost(), 12);
}

// Runs without the fixture, so the record is built with no catalogue, dictionary or pinned
// language.
TEST(ModelDefaultTest, StartsEmptyAndZero) {
  const Model model;
  EXPECT_EQ(model.GetInternalName(), L"");
  EXPECT_EQ(model.GetCaption(), L"");
  EXPECT_EQ(model.GetDisplayName(true), L"");
  EXPECT_EQ(model.GetCost(), 0);
  EXPECT_FALSE(model.GetCompInfluenceSupport());
  EXPECT_TRUE(model.GetAspectRatioList().empty());
  EXPECT_EQ(model.GetRefImgConstraints().min, 0);
  EXPECT_EQ(model.GetDestImgConstraints().aspectRatioValues, 0);
}

}  // namespace
