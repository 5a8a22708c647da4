// The process-wide singleton registry and its entries.
//
// One entry exists per type (known by its type's name) for the life of the
// process, so every module that asks for the same type finds the same entry
// and through it the same instance. The registry lives in this shared library, hence there is
// one per process. The singleton template (Singleton.h) is its only intended
// client:
//
//   SingletonLibrary* entry = SingletonLibrary::GetEntryForType(typeid(T), &Init, true, &reset);
//   ... at module unload:  SingletonLibrary::NotifySingletonModuleUnloaded(moduleKey);
//
// Entries are owned by the registry and never freed, so a pointer to one stays
// valid until the process ends. Every static here is thread-safe.
#pragma once

#include <QelUtils/Export.h>
#include <QelUtils/SafeFunction.h>
#include <QelUtils/ThreadLock.h>

#include <atomic>
#include <cstdint>
#include <typeindex>

namespace QelUtils {

class QELUTILS_API SingletonLibrary {
 public:
  using InitFunction = void (*)(SingletonLibrary& entry, bool create);
  // Destroys a record made by the module that owns the entry (type-erased).
  using DestroyFunction = void (*)(void* data);
  // Told, after the registry has destroyed a record at a module's unload, the
  // type and the module key. Runs on the unloading thread with no registry lock
  // held; must not unload modules. Meant for diagnostics and tests.
  using ModuleUnloadObserver = void (*)(std::type_index type, uint64_t moduleKey);

  // Fields, written by the init function under m_lock. m_pData is atomic
  // because the singleton reads it without taking m_lock.
  DestroyFunction m_pfnDestroy = nullptr;
  std::atomic<void*> m_pData{nullptr};
  uint64_t m_moduleKey = 0;
  ThreadLock m_lock;
  // True once the registry has destroyed the record at its module's unload.
  bool m_bReleased = false;

  SingletonLibrary() = default;
  SingletonLibrary(const SingletonLibrary&) = delete;
  SingletonLibrary& operator=(const SingletonLibrary&) = delete;

  // The one entry of `type`, made when absent and `create` is true; null when
  // `create` is false and there is none. Calls `init(entry, create)` on the
  // entry with no registry lock held (init takes the entry's own lock), so init
  // may construct objects that use other singletons. When an entry is
  // returned, `reset` (if not null) is kept, keyed by its address, and called
  // when the entry stops being valid: when its record is destroyed at a module
  // unload. `reset` must stay alive until RemoveCallback withdraws it and must
  // not call into the registry.
  static SingletonLibrary* GetEntryForType(std::type_index type, InitFunction init, bool create,
                                           basic_safe_function* reset);

  // Withdraws the reset function with address `key` kept for `type`.
  static void RemoveCallback(std::type_index type, uint64_t key);

  // The module with `key` is unloading: destroys, through its destroy
  // function and while the module's code is still loaded, the record of every
  // entry carrying that key, then calls the reset functions of those types.
  // The same notice may come more than once; later ones find nothing to do.
  static void NotifySingletonModuleUnloaded(uint64_t key);

  // Installs the observer (null removes it).
  static void SetModuleUnloadObserver(ModuleUnloadObserver observer) noexcept;
};

}  // namespace QelUtils
