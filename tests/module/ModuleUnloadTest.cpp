// The product module's exit list: unloading it makes the registry destroy
// the GenerateUtils instance while the module's code is still mapped.
#include <QelUtils/SingletonLibrary.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

namespace AITools {
class GenerateUtils;
}

// ThreadSanitizer replaces atexit with a version that ignores the calling
// module, so a loaded module's exit list runs only at process exit, after the
// module is gone.
#if defined(__SANITIZE_THREAD__)
#define QEL_ATEXIT_IGNORES_MODULE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QEL_ATEXIT_IGNORES_MODULE 1
#endif
#endif

namespace {

constexpr const char* kModulePath = QELGENAI_MODULE_PATH;
// QelUtils::Singleton<AITools::GenerateUtils, 0>::GetInstance() and HasInstance().
constexpr const char* kGetInstance = "_ZN8QelUtils9SingletonIN7AITools13GenerateUtilsELi0EE11GetInstanceEv";
constexpr const char* kHasInstance = "_ZN8QelUtils9SingletonIN7AITools13GenerateUtilsELi0EE11HasInstanceEv";
constexpr const char* kReleaseInstance = "_ZN8QelUtils9SingletonIN7AITools13GenerateUtilsELi0EE15ReleaseInstanceEb";

using GetInstanceFn = AITools::GenerateUtils& (*)();
using HasInstanceFn = bool (*)();
using ReleaseInstanceFn = void (*)(bool);

struct Unload {
  std::string type;
  std::string mappedFile;  // the object holding the module key's address, "" when none
  bool hasInstance = true;
};

std::vector<Unload> g_unloads;
HasInstanceFn g_hasInstance = nullptr;

// The system's module calls, one place for each system.
#ifdef _WIN32
using Module = HMODULE;

std::wstring ModulePath() { return std::filesystem::path(kModulePath).wstring(); }
Module LoadModule() { return LoadLibraryW(ModulePath().c_str()); }
bool UnloadModule(Module module) { return FreeLibrary(module) != 0; }
std::string LastError() { return "error " + std::to_string(GetLastError()); }

template <class Fn>
Fn Symbol(Module module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The file name of the module that holds `address`, "" when none.
std::string FileHolding(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  wchar_t name[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
  return std::filesystem::path(std::wstring(name, length)).filename().string();
}

bool IsLoaded() { return GetModuleHandleW(ModulePath().c_str()) != nullptr; }

// No leak checker looks at unloaded system libraries here.
struct LoadedBefore {};
LoadedBefore LoadedObjects() { return {}; }
void PinSystemDependencies(const LoadedBefore&) {}
#else
using Module = void*;

Module LoadModule() { return dlopen(kModulePath, RTLD_NOW | RTLD_LOCAL); }
bool UnloadModule(Module module) { return dlclose(module) == 0; }
std::string LastError() {
  const char* error = dlerror();
  return error != nullptr ? error : "";
}

template <class Fn>
Fn Symbol(Module module, const char* name) {
  return reinterpret_cast<Fn>(dlsym(module, name));
}

std::string FileHolding(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::path(info.dli_fname).filename().string();
}

bool IsLoaded() {
  void* module = dlopen(kModulePath, RTLD_NOW | RTLD_NOLOAD);
  if (module != nullptr) dlclose(module);
  return module != nullptr;
}

std::set<std::string> LoadedObjects() {
  std::set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0) {
          static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
        }
        return 0;
      },
      &names);
  return names;
}

// Keeps the system libraries that the module brought in loaded for good:
// some allocate tables in their constructors that they never free, which would
// read as leaks once they are unmapped. The tree's own libraries (beside the
// module) unload with it; pinning them could pin the module too, through their
// bindings to its symbols.
void PinSystemDependencies(const std::set<std::string>& before) {
  const std::filesystem::path ours = std::filesystem::path(kModulePath).parent_path();
  for (const std::string& name : LoadedObjects()) {
    if (before.count(name) != 0 || std::filesystem::path(name).parent_path() == ours) continue;
    if (void* dependency = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(dependency);
  }
}
#endif

void Observe(std::type_index type, uint64_t key) {
  Unload unload;
  unload.type = type.name();
  unload.mappedFile = FileHolding(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(key)));
  // Still callable: the module's own view of the singleton.
  unload.hasInstance = g_hasInstance();
  g_unloads.push_back(unload);
}

TEST(ModuleUnloadTest, UnloadDestroysTheInstanceWhileTheModuleIsMapped) {
#if defined(QEL_ATEXIT_IGNORES_MODULE)
  GTEST_SKIP() << "atexit is not module-aware under ThreadSanitizer";
#endif
  const std::string moduleFile = std::filesystem::path(kModulePath).filename().string();
  QelUtils::SingletonLibrary::SetModuleUnloadObserver(&Observe);
  ASSERT_FALSE(IsLoaded());
  const auto before = LoadedObjects();

  // Twice: the registry's entry outlives the first load, and the second load
  // starts from it with no trace of the first.
  for (size_t load = 1; load <= 2; ++load) {
    SCOPED_TRACE(load);
    Module module = LoadModule();
    ASSERT_NE(module, nullptr) << LastError();
    PinSystemDependencies(before);
    const auto getInstance = Symbol<GetInstanceFn>(module, kGetInstance);
    const auto releaseInstance = Symbol<ReleaseInstanceFn>(module, kReleaseInstance);
    g_hasInstance = Symbol<HasInstanceFn>(module, kHasInstance);
    ASSERT_NE(getInstance, nullptr);
    ASSERT_NE(releaseInstance, nullptr);
    ASSERT_NE(g_hasInstance, nullptr);

    EXPECT_FALSE(g_hasInstance());
    AITools::GenerateUtils* instance = &getInstance();
    EXPECT_EQ(&getInstance(), instance);
    EXPECT_TRUE(g_hasInstance());
    // A second creation puts a second finalizer on the exit list.
    releaseInstance(false);
    getInstance();
    EXPECT_TRUE(g_hasInstance());
    EXPECT_EQ(g_unloads.size(), load - 1) << "nothing destroyed before the unload";

    ASSERT_TRUE(UnloadModule(module)) << LastError();
    EXPECT_FALSE(IsLoaded()) << "the module stayed mapped after it was unloaded";
    ASSERT_EQ(g_unloads.size(), load) << "one destruction, whatever the number of notices";
    EXPECT_EQ(g_unloads.back().type, "N7AITools13GenerateUtilsE");
    EXPECT_EQ(g_unloads.back().mappedFile, moduleFile);
    EXPECT_FALSE(g_unloads.back().hasInstance);
  }
  QelUtils::SingletonLibrary::SetModuleUnloadObserver(nullptr);
}

}  // namespace
