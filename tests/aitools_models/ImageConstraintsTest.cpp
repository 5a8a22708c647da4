/*
 * Tests how RefImageConstraints and DestImageConstraints fill their fields from a Json object
 * through ReadFromJson. Numbers truncate toward zero, saturate at the 32-bit limits, and read as 0
 * for NaN or any non-double alternative. comp_influence is taken only from a bool,
 * aspect_ratio.values is folded into 16 bits, and an empty source resets the shared fields. The
 * table-driven cases first put a sentinel in each field, so a field the reader skips shows up as a
 * failure rather than as a default that happens to match.
 */
#include <QelGenAI/ImageConstraints.h>

#include <cmath>
#include <limits>

#include "ModelTestSupport.h"

namespace {

using AITools::DestImageConstraints;
using AITools::RefImageConstraints;

// Expected results for the rows that saturate.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// How one JSON value converts into a 32-bit field. Only the double
// alternative counts; the rest reads as 0.
TEST(ImageConstraintsTest, NumberConversion) {
  // JSON text cannot spell NaN or infinity, so these rows build Json values directly instead of
  // parsing text.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    Json value;
    int32_t expected;
  };
  // The edge rows rely on truncation before saturation: 2147483647.9 truncates to 2147483647,
  // which is already kIntMax, and -2147483648.9 truncates to kIntMin, so neither needs clamping.
  const Row rows[] = {
      {"positive fraction truncates", Json(2.9), 2},
      {"negative fraction truncates toward zero", Json(-2.5), -2},
      {"whole double", Json(512.0), 512},
      {"string", Json(L"512"), 0},
      {"bool", Json(true), 0},
      {"null", Json(nullptr), 0},
      {"signed integer alternative", Json(int64_t{512}), 0},
      {"unsigned integer alternative", Json(uint64_t{512}), 0},
      {"object", Json(Json::Object()), 0},
      {"NaN", Json(nan), 0},
      {"huge saturates", Json(1e300), kIntMax},
      {"hugely negative saturates", Json(-1e300), kIntMin},
      {"infinity saturates", Json(inf), kIntMax},
      {"just above the range", Json(2147483648.0), kIntMax},
      {"last value in range", Json(2147483647.9), kIntMax},
      {"lowest value in range", Json(-2147483648.9), kIntMin},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json::Object source;
    source.AddValue(L"min", row.value);
    source.AddValue(L"max", row.value);
    source.AddValue(L"scale_factor", row.value);
    RefImageConstraints ref;
    // 99 is not any row's expected value, so a field that ReadFromJson leaves unwritten fails the
    // row.
    ref.min = ref.max = ref.scaleFactor = 99;  // must be overwritten
    ref.ReadFromJson(source);
    EXPECT_EQ(ref.min, row.expected);
    EXPECT_EQ(ref.max, row.expected);
    EXPECT_EQ(ref.scaleFactor, row.expected);
  }
}

TEST(ImageConstraintsTest, SharedFieldsComeFromTheirOwnKeys) {
  // The "only the double alternative counts" rule still yields 64 here, so the parser stores these
  // literals as doubles.
  const Json::Object source = QelModelTest::ParseObject(R"({"min": 64, "max": 2048, "scale_factor": 8})");
  RefImageConstraints ref;
  ref.ReadFromJson(source);
  DestImageConstraints dest;
  dest.ReadFromJson(source);
  // Both derived types go through the same base view, showing that min, max and scale_factor are
  // read identically for each.
  for (const AITools::ImageConstraintsBase* read : {static_cast<const AITools::ImageConstraintsBase*>(&ref),
                                                    static_cast<const AITools::ImageConstraintsBase*>(&dest)}) {
    EXPECT_EQ(read->min, 64);
    EXPECT_EQ(read->max, 2048);
    EXPECT_EQ(read->scaleFactor, 8);
  }
}

TEST(ImageConstraintsTest, CompInfluenceOnlyFromABool) {
  struct Row {
    const char* name;
    const char* source;
    bool expected;
  };
  // clang-format off
  const Row rows[] = {
      {"true", R"({"comp_influence": true})", true},
      {"false", R"({"comp_influence": false})", false},
      {"number 1", R"({"comp_influence": 1})", false},
      {"string", R"({"comp_influence": "true"})", false},
      {"null", R"({"comp_influence": null})", false},
      {"missing", R"({})", false},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RefImageConstraints ref;
    ref.compInfluence = !row.expected;  // a stale value must not survive
    ref.ReadFromJson(QelModelTest::ParseObject(row.source));
    EXPECT_EQ(ref.compInfluence, row.expected);
  }
}

// "values" is written only when "aspect_ratio" is an object with a member;
// otherwise the field keeps what it had (kUntouched here).
TEST(ImageConstraintsTest, AspectRatioValues) {
  constexpr uint16_t kUntouched = 7;
  struct Row {
    const char* name;
    const char* source;
    uint16_t expected;
  };
  // 70000 - 65536 = 4464, and -1 keeps its low bits as 0xFFFF. 1e12 first saturates to 0x7FFFFFFF,
  // whose low 16 bits are 0xFFFF. A member without "values", or with a string, reads as 0, whereas
  // no member at all leaves the field alone.
  const Row rows[] = {
      {"plain", R"({"aspect_ratio": {"values": 5}})", 5},
      {"low 16 bits", R"({"aspect_ratio": {"values": 70000}})", 4464},
      {"fraction truncates", R"({"aspect_ratio": {"values": 3.7}})", 3},
      {"negative keeps its low bits", R"({"aspect_ratio": {"values": -1}})", 0xFFFF},
      {"saturated first, then low bits", R"({"aspect_ratio": {"values": 1e12}})", 0xFFFF},
      {"member but no values", R"({"aspect_ratio": {"other": 1}})", 0},
      {"values as a string", R"({"aspect_ratio": {"values": "5"}})", 0},
      {"empty object", R"({"aspect_ratio": {}})", kUntouched},
      {"string", R"({"aspect_ratio": "16:9"})", kUntouched},
      {"array", R"({"aspect_ratio": [5]})", kUntouched},
      {"missing", R"({"values": 5})", kUntouched},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DestImageConstraints dest;
    dest.aspectRatioValues = kUntouched;
    dest.ReadFromJson(QelModelTest::ParseObject(row.source));
    EXPECT_EQ(dest.aspectRatioValues, row.expected);
  }
}

// Unlike aspectRatioValues, an absent key here means zero: every shared field and the flag are
// overwritten even when the source has nothing.
TEST(ImageConstraintsTest, EmptySourceClearsSharedFieldsAndFlag) {
  RefImageConstraints ref;
  ref.min = ref.max = ref.scaleFactor = 5;
  ref.compInfluence = true;
  ref.ReadFromJson(Json::Object());
  EXPECT_EQ(ref.min, 0);
  EXPECT_EQ(ref.max, 0);
  EXPECT_EQ(ref.scaleFactor, 0);
  EXPECT_FALSE(ref.compInfluence);
}

TEST(ImageConstraintsTest, ReadFromJsonDispatchesThroughTheBase) {
  DestImageConstraints dest;
  AITools::ImageConstraintsBase& base = dest;
  // Called through a base reference, the derived reader handles both its own aspect_ratio and the
  // shared max.
  base.ReadFromJson(QelModelTest::ParseObject(R"({"aspect_ratio": {"values": 12}, "max": 3})"));
  EXPECT_EQ(dest.aspectRatioValues, 12);
  EXPECT_EQ(dest.max, 3);
}

// Default-constructed constraints of both types start at zero and false.
TEST(ImageConstraintsTest, DefaultsAreZero) {
  const RefImageConstraints ref;
  const DestImageConstraints dest;
  EXPECT_EQ(ref.min, 0);
  EXPECT_EQ(ref.max, 0);
  EXPECT_EQ(ref.scaleFactor, 0);
  EXPECT_FALSE(ref.compInfluence);
  EXPECT_EQ(dest.min, 0);
  EXPECT_EQ(dest.aspectRatioValues, 0);
}

}  // namespace
