#pragma once

// The library is built with hidden visibility; only what carries this mark is
// part of its binary interface.
#if defined(TIRNELO_CORE_BUILDING)
#define TIRNELO_CORE_EXPORT __attribute__((visibility("default")))
#else
#define TIRNELO_CORE_EXPORT
#endif
