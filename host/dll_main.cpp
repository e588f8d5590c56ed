// The library's load entry on Windows. Loading and unloading do nothing of the
// library's own beyond what the tool chain's start-up code runs (the device
// modules' registration); thread creation and exit need no notice at all.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
