// Marking memory that must not be touched, for AddressSanitizer; nothing in
// other builds. Not part of the public headers.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define HAR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HAR_ASAN 1
#endif
#endif

#ifdef HAR_ASAN
#include <sanitizer/asan_interface.h>
#define HAR_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define HAR_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define HAR_POISON(p, n) ((void)(p), (void)(n))
#define HAR_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
