// What the library exports.
//
// The library is built with hidden visibility (-fvisibility=hidden and
// -fvisibility-inlines-hidden), so a shared build exports only what is
// marked here: every public header puts its declarations between
// KORVAST_HAR_PUBLIC_BEGIN and KORVAST_HAR_PUBLIC_END, and a single
// declaration elsewhere can be marked KORVAST_HAR_EXPORT. Helpers that no
// installed header declares stay inside the library. A static build is
// unaffected.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define KORVAST_HAR_EXPORT __attribute__((visibility("default")))
#define KORVAST_HAR_PUBLIC_BEGIN _Pragma("GCC visibility push(default)")
#define KORVAST_HAR_PUBLIC_END _Pragma("GCC visibility pop")
#else
#define KORVAST_HAR_EXPORT
#define KORVAST_HAR_PUBLIC_BEGIN
#define KORVAST_HAR_PUBLIC_END
#endif
