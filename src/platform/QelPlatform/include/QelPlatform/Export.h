// Symbol export for the shared libraries of this tree.
//
// Each library defines its own API macro from these two, e.g.
//   #if defined(QELUTILS_BUILD) ... QEL_EXPORT_SYMBOL ... #else QEL_IMPORT_SYMBOL
// Everything else stays hidden (-fvisibility=hidden).
#pragma once

#if defined(_WIN32)
#define QEL_EXPORT_SYMBOL __declspec(dllexport)
#define QEL_IMPORT_SYMBOL __declspec(dllimport)
#else
#define QEL_EXPORT_SYMBOL __attribute__((visibility("default")))
#define QEL_IMPORT_SYMBOL __attribute__((visibility("default")))
#endif

#if defined(QELPLATFORM_BUILD)
#define QELPLATFORM_API QEL_EXPORT_SYMBOL
#else
#define QELPLATFORM_API QEL_IMPORT_SYMBOL
#endif
