#include <QelUtils/SingletonLibrary.h>

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace QelUtils {
namespace {

struct ResetCallback {
  std::type_index type;
  basic_safe_function* function;
};

struct Registry {
  std::mutex mutex;  // guards the two containers, never held while calling out
  std::map<std::type_index, std::unique_ptr<SingletonLibrary>> entries;
  std::vector<ResetCallback> callbacks;
  std::atomic<SingletonLibrary::ModuleUnloadObserver> observer{nullptr};
};

// Never destroyed: modules notify the registry from their exit lists, which at
// process exit may run after this library's own static destructors.
Registry& TheRegistry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* registry = ::new (storage) Registry();
  return *registry;
}

uint64_t KeyOf(const basic_safe_function* function) {
  return static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(function));
}

}  // namespace

SingletonLibrary* SingletonLibrary::GetEntryForType(std::type_index type, InitFunction init, bool create,
                                                    basic_safe_function* reset) {
  Registry& registry = TheRegistry();
  SingletonLibrary* entry = nullptr;
  {
    std::lock_guard<std::mutex> hold(registry.mutex);
    auto it = registry.entries.find(type);
    if (it == registry.entries.end()) {
      if (!create) return nullptr;
      it = registry.entries.emplace(type, std::make_unique<SingletonLibrary>()).first;
    }
    entry = it->second.get();
    if (reset) {
      bool known = false;
      for (const ResetCallback& callback : registry.callbacks) {
        known = known || (callback.function == reset && callback.type == type);
      }
      if (!known) registry.callbacks.push_back(ResetCallback{type, reset});
    }
  }
  if (init) init(*entry, create);
  return entry;
}

void SingletonLibrary::RemoveCallback(std::type_index type, uint64_t key) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  std::erase_if(registry.callbacks,
                [&](const ResetCallback& callback) { return callback.type == type && KeyOf(callback.function) == key; });
}

void SingletonLibrary::NotifySingletonModuleUnloaded(uint64_t key) {
  Registry& registry = TheRegistry();
  std::vector<std::pair<std::type_index, SingletonLibrary*>> entries;
  {
    std::lock_guard<std::mutex> hold(registry.mutex);
    entries.reserve(registry.entries.size());
    for (const auto& [type, entry] : registry.entries) entries.emplace_back(type, entry.get());
  }

  std::vector<std::type_index> destroyed;
  for (const auto& [type, entry] : entries) {
    bool destroyedHere = false;
    {
      WriteLock hold(entry->m_lock);
      if (entry->m_moduleKey != key || entry->m_pData.load() == nullptr) continue;
      DestroyFunction destroy = entry->m_pfnDestroy;
      void* data = entry->m_pData.exchange(nullptr);
      entry->m_pfnDestroy = nullptr;
      entry->m_moduleKey = 0;
      entry->m_bReleased = true;
      // Under the entry's lock, so a concurrent first use of the type waits
      // for the old instance to be gone before it makes a new one.
      if (destroy) destroy(data);
      destroyedHere = true;
    }
    if (destroyedHere) destroyed.push_back(type);
  }
  if (destroyed.empty()) return;

  {
    std::lock_guard<std::mutex> hold(registry.mutex);
    for (const ResetCallback& callback : registry.callbacks) {
      for (const std::type_index& type : destroyed) {
        if (callback.type == type) (*callback.function)();
      }
    }
  }
  if (ModuleUnloadObserver observer = registry.observer.load()) {
    for (const std::type_index& type : destroyed) observer(type, key);
  }
}

void SingletonLibrary::SetModuleUnloadObserver(ModuleUnloadObserver observer) noexcept {
  TheRegistry().observer.store(observer);
}

}  // namespace QelUtils
