/*
 * Sets QELGENAI_API to export symbols when building this library (or its test build), and to
 * import them otherwise.
 */
#pragma once
#include <QelPlatform/Export.h>

#if defined(QELGENAI_BUILD) || defined(QELGENAI_STATIC_FOR_TESTS)
#define QELGENAI_API QEL_EXPORT_SYMBOL
#else
#define QELGENAI_API QEL_IMPORT_SYMBOL
#endif
