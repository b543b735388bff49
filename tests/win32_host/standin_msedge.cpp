// The stand-in runtime's msedge.dll: only its version resource matters (the
// runtime discovery looks for this file); it has no code of its own.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
