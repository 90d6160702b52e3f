/*
 * Detects Wine by the export wine_get_version in ntdll.dll, which Windows' own ntdll.dll lacks.
 */
#include "tests/support/under_wine.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace vantrel::testing {

bool UnderWine() {
#ifdef _WIN32
  return ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace vantrel::testing
