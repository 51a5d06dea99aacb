// The x86 vector intrinsics for the driver's total (driver_total.cpp,
// driver_lanes.cpp), included once with g++ 12's false warnings silenced.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#if defined(__clang__)
#include <immintrin.h>
#else
// The header's "undefined" vectors read as uninitialized to g++ 12 once inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
#endif
