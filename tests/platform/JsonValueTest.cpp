/*
 * Tests the Json value type and its Object and Array containers, parsing only where key sharing is
 * the point. A value holds one of nine alternatives in a fixed Index order, and each typed getter
 * throws std::bad_cast for every other alternative. Objects keep members sorted by key and keep
 * the last value for a repeated key. Parsed objects that spell the same keys share one key table,
 * which must neither pass changes between objects nor fail under copies from several threads. The
 * Object helpers that read an int or a wide string fall back to a default when the member is
 * missing or of another kind.
 */
#include <QelUtils/Json.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using QelUtils::Json;

// Returns one value per alternative, in the order Index reports: index 0 is null, and index 8,
// reached by default, is narrow text.
Json SampleOf(size_t index) {
  // clang-format off
  switch (index) {
    case 0: return Json();
    case 1: return Json(L"wide");
    case 2: return Json(Json::Object());
    case 3: return Json(int64_t{-3});
    case 4: return Json(uint64_t{3});
    case 5: return Json(2.5);
    case 6: return Json(true);
    case 7: return Json(Json::Array());
    default: return Json(std::string("narrow"));
  }
  // clang-format on
}

TEST(JsonValueTest, GettersThrowBadCastForEveryOtherAlternative) {
  using Getter = std::function<void(const Json&)>;
  // Entries line up with SampleOf's indexes; slot 0 is empty because null has no getter, and the
  // loop skips it.
  const Getter getters[] = {
      nullptr,  // null has no getter
      [](const Json& v) { (void)v.GetString(); },
      [](const Json& v) { (void)v.GetObject(); },
      [](const Json& v) { (void)v.GetInt64(); },
      [](const Json& v) { (void)v.GetUInt64(); },
      [](const Json& v) { (void)v.GetDouble(); },
      [](const Json& v) { (void)v.GetBool(); },
      [](const Json& v) { (void)v.GetArray(); },
      [](const Json& v) { (void)v.GetNarrowString(); },
  };
  for (size_t held = 0; held < 9; ++held) {
    const Json value = SampleOf(held);
    EXPECT_EQ(value.Index(), held);
    // The Is predicates in the same index order, so exactly one of them, the held one, must be
    // true.
    const bool is[] = {value.IsNull(),   value.IsString(), value.IsObject(), value.IsInt64(),       value.IsUInt64(),
                       value.IsDouble(), value.IsBool(),   value.IsArray(),  value.IsNarrowString()};
    for (size_t asked = 0; asked < 9; ++asked) {
      SCOPED_TRACE("held " + std::to_string(held) + ", asked " + std::to_string(asked));
      EXPECT_EQ(is[asked], asked == held);
      if (!getters[asked]) continue;
      if (asked == held)
        EXPECT_NO_THROW(getters[asked](value));
      else
        EXPECT_THROW(getters[asked](value), std::bad_cast);
    }
  }
}

TEST(JsonValueTest, CopiesAreDeepAndMovedFromIsNull) {
  Json::Object inner;
  inner.AddValue(L"k", L"v");
  Json original(std::move(inner));
  // Changing the copy's object must leave the original's value v, so copying duplicates the
  // members.
  Json copy = original;
  copy.GetObject().AddValue(L"k", L"changed");
  EXPECT_EQ(original.GetObject().GetValue(L"k")->GetString(), L"v");

  Json moved = std::move(original);
  EXPECT_TRUE(original.IsNull());  // NOLINT: the moved-from state is part of the contract
  EXPECT_EQ(moved.GetObject().GetSize(), 1u);

  // A narrow literal stays narrow text, not the bool it would decay to.
  EXPECT_TRUE(Json("abc").IsNarrowString());
  // A null wide pointer gives a null value, not an empty string.
  EXPECT_TRUE(Json(static_cast<const wchar_t*>(nullptr)).IsNull());
}

TEST(JsonObjectTest, AddValueReplacesAndKeepsKeyOrder) {
  Json::Object object;
  // AddValue returns true when the key is new and false when it replaces a value.
  EXPECT_TRUE(object.AddValue(L"b", 1.0));
  EXPECT_TRUE(object.AddValue(L"a", QelString(L"x")));
  EXPECT_TRUE(object.AddValue(L"B", L"y"));
  EXPECT_FALSE(object.AddValue(L"b", 2.0));
  EXPECT_EQ(object.GetSize(), 3u);
  QelString keys;
  for (const auto& member : object) keys += member.first;
  // Iteration runs in code-unit order, uppercase before lowercase, so B, a and b give Bab rather
  // than the order of insertion.
  EXPECT_EQ(keys, L"Bab");
  EXPECT_EQ(object.GetValue(L"b")->GetDouble(), 2.0);
  EXPECT_EQ(object.GetValue(L"missing"), nullptr);
}

TEST(JsonObjectTest, MembersAreSortedAndARepeatedKeyKeepsItsLastValue) {
  // Small and large objects take different sorting paths.
  for (const int keys : {3, 40}) {
    SCOPED_TRACE(keys);
    // Each key goes in twice in descending order, first with 0.0 then with 1.0; for 3 keys the
    // list is k102, k101, k100, k102, k101, k100, and the object must hold k100 to k102 once each,
    // all with the later value 1.0.
    Json::Object::Members members;
    for (int round = 0; round < 2; ++round)
      for (int k = keys - 1; k >= 0; --k)
        members.emplace_back(L"k" + std::to_wstring(100 + k), Json(static_cast<double>(round)));
    const Json::Object object(std::move(members));
    ASSERT_EQ(object.GetSize(), static_cast<size_t>(keys));
    int k = 0;
    for (const auto& [key, value] : object) {
      EXPECT_EQ(key, L"k" + std::to_wstring(100 + k++));
      EXPECT_EQ(value.GetDouble(), 1.0);
    }
    // Looks up a middle key, k120 for 40 keys, so lookup works on the sorted result and not only
    // at its ends.
    EXPECT_EQ(object.GetValue(L"k" + std::to_wstring(100 + keys / 2))->GetDouble(), 1.0);
  }
}

// The root and both its members spell the keys "a", "b": parsed, all three
// share one key table.
constexpr char kSharedKeys[] = R"({"a":{"a":1,"b":2},"b":{"a":3,"b":4}})";

// EXPECT rather than ASSERT: a failed parse is recorded and the null value is still returned.
Json ParseOrFail(const std::string& text) {
  Json value;
  QelString error;
  EXPECT_TRUE(Json::ParseUtf8(text, value, error)) << QelToUtf8(error);
  return value;
}

TEST(JsonObjectTest, ChangingAnObjectLeavesTheOnesSharingItsKeysAlone) {
  struct Row {
    const char* name;
    bool inPlace;  // change the root itself, else a copy of its member "a"
    std::function<void(Json::Object&)> change;
    const char* changed;  // the changed object, written
  };
  const Row rows[] = {
      {"new key in a copy", false, [](Json::Object& o) { EXPECT_TRUE(o.AddValue(L"c", 5.0)); },
       R"({"a":1,"b":2,"c":5})"},
      {"new first key in a copy", false, [](Json::Object& o) { o.AddValue(L"0", L"x"); }, R"({"0":"x","a":1,"b":2})"},
      {"value replaced in a copy", false, [](Json::Object& o) { EXPECT_FALSE(o.AddValue(L"a", 9.0)); },
       R"({"a":9,"b":2})"},
      {"changed copy assigned over", false,
       [](Json::Object& o) {
         Json::Object other = o;
         other.AddValue(L"c", 1.0);
         o = other;
         o.AddValue(L"d", 2.0);
       },
       R"({"a":1,"b":2,"c":1,"d":2})"},
      {"new key read from one of its own values", false,
       [](Json::Object& o) {
         // The key passed in the next call refers to text stored inside this same object, long
         // enough not to fit inside the string object itself, so adding it must work while its
         // argument points into the object being changed.
         o.AddValue(L"s", L"a key long enough for the heap");
         o.AddValue(o.GetValue(L"s")->GetString(), 1.0);
       },
       R"({"a":1,"a key long enough for the heap":1,"b":2,"s":"a key long enough for the heap"})"},
      {"new key in the root", true, [](Json::Object& o) { o.AddValue(L"c", 5.0); },
       R"({"a":{"a":1,"b":2},"b":{"a":3,"b":4},"c":5})"},
      {"member of the root replaced", true, [](Json::Object& o) { o.AddValue(L"a", Json()); },
       R"({"a":null,"b":{"a":3,"b":4}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json document = ParseOrFail(kSharedKeys);
    Json::Object copy;
    // The copy starts from member a, whose keys it shares with the root and with member b until it
    // is changed.
    if (!row.inPlace) copy = document.GetObject().GetValue(L"a")->GetObject();
    Json::Object& target = row.inPlace ? document.GetObject() : copy;
    row.change(target);
    EXPECT_EQ(Json(target).ToUtf8(), row.changed);
    // After the change, lookup by each key must find the very member that iteration yields.
    for (const auto& [key, value] : target) EXPECT_EQ(target.GetValue(key), &value);
    // The objects that shared the keys keep them.
    const Json::Object& root = document.GetObject();
    EXPECT_EQ(root.GetValue(L"b")->ToUtf8(), R"({"a":3,"b":4})");
    if (!row.inPlace) {
      // A change made only to a copy must leave the whole parsed document as written.
      EXPECT_EQ(document.ToUtf8(), kSharedKeys);
    }
    // A copy of the changed object is its own.
    Json::Object second = target;
    second.AddValue(L"z", 0.0);
    EXPECT_EQ(Json(target).ToUtf8(), row.changed);
  }
}

// Four threads each copy every one of the 64 parsed objects 50 times at once, all spelling the
// keys name and cost; any copy whose cost differs from its position counts as wrong.
TEST(JsonObjectTest, ParsedObjectsCopiedFromManyThreadsAtOnce) {
  std::string text = "[";
  for (int i = 0; i < 64; ++i)
    text += (i > 0 ? "," : "") + std::string(R"({"name":"m","cost":)") + std::to_string(i) + "}";
  const Json document = ParseOrFail(text + "]");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&document, &wrong] {
      for (int round = 0; round < 50; ++round) {
        int i = 0;
        for (const Json& model : document.GetArray()) {
          const Json copy = model;  // shares the key table
          // GetValue with an int default returns the member converted to int, here the cost i.
          if (copy.GetObject().GetValue(L"cost", -1) != i++) ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(JsonObjectTest, GetValueAsIntTakesOnlyWhatFits) {
  constexpr int kDefault = -77;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    Json value;
    int expected;
  };
  // A double is truncated toward zero and taken only if the result fits in int: 2147483647.9 gives
  // INT32_MAX, 2147483648.0 gives the default, and -2147483648.9 gives INT32_MIN. Integers out of
  // range, NaN, infinities, text, bools and null all give the default.
  const Row rows[] = {
      {"int64", Json(int64_t{42}), 42},
      {"int64 minimum int", Json(int64_t{INT32_MIN}), INT32_MIN},
      {"int64 past int", Json(int64_t{INT32_MAX} + 1), kDefault},
      {"int64 below int", Json(int64_t{INT32_MIN} - 1), kDefault},
      {"uint64", Json(uint64_t{7}), 7},
      {"uint64 past int", Json(uint64_t{1} << 63), kDefault},
      {"double truncates", Json(2.9), 2},
      {"negative double truncates toward zero", Json(-2.5), -2},
      {"double just below the top", Json(2147483647.9), INT32_MAX},
      {"double at 2^31", Json(2147483648.0), kDefault},
      {"double just above the bottom", Json(-2147483648.9), INT32_MIN},
      {"double below the bottom", Json(-2147483649.0), kDefault},
      {"huge double", Json(1e300), kDefault},
      {"NaN", Json(kNaN), kDefault},
      {"infinity", Json(-kInf), kDefault},
      {"text of a number", Json(L"5"), kDefault},
      {"bool", Json(true), kDefault},
      {"null", Json(), kDefault},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json::Object object;
    object.AddValue(L"n", row.value);
    EXPECT_EQ(object.GetValue(L"n", kDefault), row.expected);
  }
  // A missing member gives the default too.
  EXPECT_EQ(Json::Object().GetValue(L"n", kDefault), kDefault);
}

TEST(JsonObjectTest, GetStringOrEmptyTakesOnlyWideText) {
  struct Row {
    const char* name;
    Json value;
    const wchar_t* expected;
  };
  // Only a wide string counts: narrow text with the same letters gives an empty result, like any
  // other kind.
  const Row rows[] = {
      {"wide text", Json(L"Wide"), L"Wide"},
      {"narrow text", Json("Wide"), L""},
      {"number", Json(int64_t{5}), L""},
      {"object", Json(Json::Object()), L""},
      {"null", Json(), L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json::Object object;
    object.AddValue(L"t", row.value);
    EXPECT_EQ(object.GetStringOrEmpty(L"t"), row.expected);
    // The pointer and the QelString overloads of the key must agree.
    EXPECT_EQ(object.GetStringOrEmpty(QelString(L"t")), row.expected);
  }
  EXPECT_EQ(Json::Object().GetStringOrEmpty(L"t"), L"");
  // A null key pointer yields an empty string rather than failing.
  EXPECT_EQ(Json::Object().GetStringOrEmpty(nullptr), L"");
}

TEST(JsonArrayTest, KeepsOrderAndChecksIndex) {
  Json::Array array;
  array.Add(Json(1.0));
  array.Add(Json(L"two"));
  ASSERT_EQ(array.GetSize(), 2u);
  EXPECT_EQ(array[1].GetString(), L"two");
  // Index 2 equals the size, the first index out of range, so operator[] checks bounds and throws.
  EXPECT_THROW((void)array[2], std::out_of_range);
}

}  // namespace
