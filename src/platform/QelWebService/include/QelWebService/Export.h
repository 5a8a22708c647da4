/*
 * Chooses export or import for QELWEBSERVICE_API, depending on whether QELWEBSERVICE_BUILD is
 * defined.
 */
#pragma once
#include <QelPlatform/Export.h>

#if defined(QELWEBSERVICE_BUILD)
#define QELWEBSERVICE_API QEL_EXPORT_SYMBOL
#else
#define QELWEBSERVICE_API QEL_IMPORT_SYMBOL
#endif
