#include <QelUtils/SingletonLibrary.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <typeindex>
#include <vector>

namespace {

using QelUtils::SingletonLibrary;

struct Fake {};
struct Other {};

constexpr uint64_t kModule = 0x5eed;
int g_record = 0;  // stands for a record
std::vector<bool> g_initCalls;
std::vector<void*> g_destroyed;
std::vector<std::pair<std::type_index, uint64_t>> g_unloads;

void Init(SingletonLibrary& entry, bool create) {
  g_initCalls.push_back(create);
  QelUtils::WriteLock hold(entry.m_lock);
  if (!create || entry.m_pData.load() != nullptr) return;
  entry.m_moduleKey = kModule;
  entry.m_bReleased = false;
  entry.m_pfnDestroy = [](void* data) { g_destroyed.push_back(data); };
  entry.m_pData.store(&g_record);
}

void Observe(std::type_index type, uint64_t key) { g_unloads.emplace_back(type, key); }

// The registry's contract as the singleton template relies on it, through one
// life of an entry: made on demand, shared, destroyed at its module's unload
// notice (once, however often the notice comes), its reset functions called
// until withdrawn.
TEST(SingletonLibraryTest, EntryLifecycle) {
  SingletonLibrary::SetModuleUnloadObserver(&Observe);
  int resets = 0;
  QelUtils::basic_safe_function reset([&] { ++resets; });
  const uint64_t resetKey = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(&reset));

  EXPECT_EQ(SingletonLibrary::GetEntryForType(typeid(Fake), &Init, false, &reset), nullptr);
  EXPECT_TRUE(g_initCalls.empty()) << "no entry, no init";

  SingletonLibrary* entry = SingletonLibrary::GetEntryForType(typeid(Fake), &Init, true, &reset);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->m_pData.load(), &g_record);
  EXPECT_EQ(SingletonLibrary::GetEntryForType(typeid(Fake), &Init, false, &reset), entry);
  EXPECT_EQ(g_initCalls, (std::vector<bool>{true, false}));
  EXPECT_NE(SingletonLibrary::GetEntryForType(typeid(Other), nullptr, true, nullptr), entry);

  SingletonLibrary::NotifySingletonModuleUnloaded(kModule + 1);
  EXPECT_TRUE(g_destroyed.empty()) << "another module's notice";
  EXPECT_EQ(resets, 0);

  SingletonLibrary::NotifySingletonModuleUnloaded(kModule);
  SingletonLibrary::NotifySingletonModuleUnloaded(kModule);
  EXPECT_EQ(g_destroyed, (std::vector<void*>{&g_record}));
  EXPECT_EQ(entry->m_pData.load(), nullptr);
  EXPECT_TRUE(entry->m_bReleased);
  EXPECT_EQ(resets, 1);
  ASSERT_EQ(g_unloads.size(), 1u);
  EXPECT_EQ(g_unloads[0].first, std::type_index(typeid(Fake)));
  EXPECT_EQ(g_unloads[0].second, kModule);

  // The same entry serves the next use; a withdrawn reset is not called.
  EXPECT_EQ(SingletonLibrary::GetEntryForType(typeid(Fake), &Init, true, &reset), entry);
  EXPECT_EQ(entry->m_pData.load(), &g_record);
  SingletonLibrary::RemoveCallback(typeid(Fake), resetKey);
  SingletonLibrary::NotifySingletonModuleUnloaded(kModule);
  EXPECT_EQ(g_destroyed.size(), 2u);
  EXPECT_EQ(resets, 1);
  SingletonLibrary::SetModuleUnloadObserver(nullptr);
}

}  // namespace
