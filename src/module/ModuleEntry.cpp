// The module's entry point does no work of its own: constant strings are
// built by static initialisation, and teardown runs from the module's own
// exit list (see the singleton).
#if defined(_WIN32)
#include <windows.h>
BOOL APIENTRY DllMain(HMODULE, DWORD, LPVOID) { return TRUE; }
#endif
