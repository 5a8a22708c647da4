// One instance of T per process, shared by every module through the
// process-wide registry (SingletonLibrary.h).
//
//   class Service : public QelUtils::Singleton<Service, 0> {
//     friend class QelUtils::Singleton<Service, 0>;
//     Service(); ~Service();
//   };
//   Service& s = Service::GetInstance();
//
// T derives from the template and makes it a friend; its constructor and
// destructor run under the record's lock and must not call back into
// Singleton<T, N>. The module that defines T instantiates the template
// explicitly (and exports it); other modules only declare it extern.
//
// Lifetime: the first GetInstance creates the instance and puts this module's
// finalizer on the module's exit list (std::atexit from code inside the module:
// it runs when the module unloads, or at process exit for the main program).
// The finalizer tells the registry, which destroys the instance while the
// module's code is still loaded. ReleaseInstance destroys it earlier; the next
// GetInstance makes a new one.
//
// Threads: any thread may call the three public statics. Locks are taken in
// the order entry lock, then record lock.
#pragma once

#include <QelUtils/SafeFunction.h>
#include <QelUtils/SingletonLibrary.h>
#include <QelUtils/ThreadLock.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

// What must stay this module's own even where the class is exported: the
// cached entry, the exit-list registration and the module key. On ELF a
// default-visible symbol could be bound to another module's copy (and a
// default-visible function-local static is made process-unique, which also
// keeps the module from ever unloading).
#if defined(_WIN32)
#define QELUTILS_MODULE_LOCAL
#else
#define QELUTILS_MODULE_LOCAL __attribute__((visibility("hidden")))
#endif

namespace QelUtils {

template <class T, int N>
class Singleton {
 public:
  // The instance, created on first use. Throws what creating it throws
  // (std::bad_alloc among them); never returns without an instance.
  static T& GetInstance();
  // True when an instance exists. Never creates anything.
  static bool HasInstance();
  // Destroys the instance if there is one; `bFinal` also marks the record.
  // The caller must not use references to the old instance afterwards.
  static void ReleaseInstance(bool bFinal);

 protected:
  Singleton() = default;
  static T* CreateInstance() { return new T(); }
  static void DeleteInstance(T* instance) { delete instance; }

 private:
  class SingletonData {
   public:
    std::atomic<T*> m_pInstance{nullptr};  // read without the lock by the fast paths
    bool m_bDestroyed = false;
    ThreadLock m_lock;  // guards creation and release of the instance
  };

  QELUTILS_MODULE_LOCAL static SingletonData* GetSingletonData(bool create);
  static void CreateSingletonData(SingletonData& data);
  QELUTILS_MODULE_LOCAL static void RegisterFinalizer();
  QELUTILS_MODULE_LOCAL static void StaticFinalizer();
  QELUTILS_MODULE_LOCAL static void InitSingletonEntry(SingletonLibrary& entry, bool create);
  QELUTILS_MODULE_LOCAL static void DestroySingletonData(void* data);
  QELUTILS_MODULE_LOCAL static uint64_t ModuleKey() noexcept {
    return static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(&StaticFinalizer));
  }
  // Makes the instance; the caller holds data.m_lock and found none.
  QELUTILS_MODULE_LOCAL static void CreateLocked(SingletonData& data);

  // Withdraws and frees the reset function when the module unloads.
  struct ResetEntryDeleter {
    QELUTILS_MODULE_LOCAL void operator()(basic_safe_function* reset) const {
      (*reset)();
      SingletonLibrary::RemoveCallback(typeid(T), static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(reset)));
      delete reset;
    }
  };
};

template <class T, int N>
typename Singleton<T, N>::SingletonData* Singleton<T, N>::GetSingletonData(bool create) {
  static std::atomic<SingletonLibrary*> g_pEntry{nullptr};
  // Made once, safely against concurrent first calls; its destructor goes on
  // this module's exit list now, before any finalizer, so it runs after them.
  static std::unique_ptr<basic_safe_function, ResetEntryDeleter> resetEntry(
      new basic_safe_function([] { g_pEntry.exchange(nullptr); }));

  SingletonLibrary* entry = g_pEntry.load();
  // An entry whose record was destroyed is asked for again when creating.
  if (entry == nullptr || (create && entry->m_pData.load() == nullptr)) {
    entry = SingletonLibrary::GetEntryForType(typeid(T), &InitSingletonEntry, create, resetEntry.get());
    g_pEntry.exchange(entry);
  }
  return entry ? static_cast<SingletonData*>(entry->m_pData.load()) : nullptr;
}

template <class T, int N>
void Singleton<T, N>::CreateLocked(SingletonData& data) {
  // On the exit list before the instance exists, so an instance never lives
  // without the finalizer that destroys it at unload.
  RegisterFinalizer();
  data.m_pInstance.store(CreateInstance());
}

template <class T, int N>
void Singleton<T, N>::InitSingletonEntry(SingletonLibrary& entry, bool create) {
  WriteLock entryHold(entry.m_lock);
  if (!create || entry.m_pData.load() != nullptr) return;
  auto data = std::make_unique<SingletonData>();
  SingletonData& record = *data;
  entry.m_moduleKey = ModuleKey();
  entry.m_bReleased = false;
  entry.m_pfnDestroy = &DestroySingletonData;
  entry.m_pData.store(data.release());
  WriteLock recordHold(record.m_lock);
  if (record.m_pInstance.load() == nullptr) CreateLocked(record);
}

template <class T, int N>
void Singleton<T, N>::CreateSingletonData(SingletonData& data) {
  if (data.m_pInstance.load() != nullptr) return;
  WriteLock hold(data.m_lock);
  if (data.m_pInstance.load() == nullptr) CreateLocked(data);
}

template <class T, int N>
void Singleton<T, N>::RegisterFinalizer() {
  if (std::atexit(&StaticFinalizer) != 0) throw std::bad_alloc();
}

template <class T, int N>
void Singleton<T, N>::StaticFinalizer() {
  SingletonLibrary::NotifySingletonModuleUnloaded(ModuleKey());
}

template <class T, int N>
void Singleton<T, N>::DestroySingletonData(void* data) {
  auto* record = static_cast<SingletonData*>(data);
  if (record == nullptr) return;
  {
    WriteLock hold(record->m_lock);
    record->m_bDestroyed = true;
    if (T* instance = record->m_pInstance.exchange(nullptr)) DeleteInstance(instance);
  }
  delete record;
}

template <class T, int N>
T& Singleton<T, N>::GetInstance() {
  for (;;) {
    SingletonData* data = GetSingletonData(true);
    if (data == nullptr) continue;
    CreateSingletonData(*data);
    // Null only when another thread released it in between: make it again.
    if (T* instance = data->m_pInstance.load()) return *instance;
  }
}

template <class T, int N>
bool Singleton<T, N>::HasInstance() {
  SingletonData* data = GetSingletonData(false);
  return data != nullptr && data->m_pInstance.load() != nullptr;
}

template <class T, int N>
void Singleton<T, N>::ReleaseInstance(bool bFinal) {
  SingletonData* data = GetSingletonData(false);
  if (data == nullptr) return;
  WriteLock hold(data->m_lock);
  if (T* instance = data->m_pInstance.exchange(nullptr)) DeleteInstance(instance);
  if (bFinal) data->m_bDestroyed = true;
}

}  // namespace QelUtils
