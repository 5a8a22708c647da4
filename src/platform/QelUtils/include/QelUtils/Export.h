/*
 * Exports symbols while building the library and imports them otherwise.
 */
#pragma once
#include <QelPlatform/Export.h>

#if defined(QELUTILS_BUILD)
#define QELUTILS_API QEL_EXPORT_SYMBOL
#else
#define QELUTILS_API QEL_IMPORT_SYMBOL
#endif
