// The library's entry point. Loading runs no library code of its own: the log stream is
// set to standard error by its static initializer (common.cpp) before any call can come
// in, and attaching or detaching a process or thread changes nothing.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
