#include <QelUtils/SingletonLibrary.h>

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace QelUtils {
namespace {

// Types are kept by a copy of their name, never by std::type_index: comparing
// type_index values reads the names inside the modules that made them, and
// an entry outlives the module that first asked for it.
struct ResetCallback {
  std::string type;
  basic_safe_function* function;
};

struct Entry {
  std::unique_ptr<SingletonLibrary> library;
  // As the caller that last created the record gave it; only handed to the
  // observer while that caller's module unloads, so its name is still mapped.
  std::type_index creator;
};

struct Registry {
  std::mutex mutex;  // guards the two containers, never held while calling out
  std::map<std::string, Entry> entries;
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
  const std::string name = type.name();
  SingletonLibrary* entry = nullptr;
  {
    std::lock_guard<std::mutex> hold(registry.mutex);
    auto it = registry.entries.find(name);
    if (it == registry.entries.end()) {
      if (!create) return nullptr;
      it = registry.entries.emplace(name, Entry{std::make_unique<SingletonLibrary>(), type}).first;
    }
    if (create) it->second.creator = type;
    entry = it->second.library.get();
    if (reset) {
      bool known = false;
      for (const ResetCallback& callback : registry.callbacks) {
        known = known || (callback.function == reset && callback.type == name);
      }
      if (!known) registry.callbacks.push_back(ResetCallback{name, reset});
    }
  }
  if (init) init(*entry, create);
  return entry;
}

void SingletonLibrary::RemoveCallback(std::type_index type, uint64_t key) {
  Registry& registry = TheRegistry();
  const std::string name = type.name();
  std::lock_guard<std::mutex> hold(registry.mutex);
  std::erase_if(registry.callbacks, [&](const ResetCallback& callback) {
    return callback.type == name && KeyOf(callback.function) == key;
  });
}

void SingletonLibrary::NotifySingletonModuleUnloaded(uint64_t key) {
  Registry& registry = TheRegistry();
  std::vector<std::pair<const std::string*, SingletonLibrary*>> entries;
  {
    std::lock_guard<std::mutex> hold(registry.mutex);
    entries.reserve(registry.entries.size());
    // Map nodes never move and entries are never erased: the names stay.
    for (const auto& [name, entry] : registry.entries) entries.emplace_back(&name, entry.library.get());
  }

  std::vector<const std::string*> destroyed;
  for (const auto& [name, entry] : entries) {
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
    if (destroyedHere) destroyed.push_back(name);
  }
  if (destroyed.empty()) return;

  std::vector<std::type_index> creators;
  {
    std::lock_guard<std::mutex> hold(registry.mutex);
    for (const ResetCallback& callback : registry.callbacks) {
      for (const std::string* name : destroyed) {
        if (callback.type == *name) (*callback.function)();
      }
    }
    for (const std::string* name : destroyed) creators.push_back(registry.entries.at(*name).creator);
  }
  if (ModuleUnloadObserver observer = registry.observer.load()) {
    for (const std::type_index& type : creators) observer(type, key);
  }
}

void SingletonLibrary::SetModuleUnloadObserver(ModuleUnloadObserver observer) noexcept {
  TheRegistry().observer.store(observer);
}

}  // namespace QelUtils
