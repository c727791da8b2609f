// OSTREL_POPCOUNT_CLONES, put on a function whose loops count bits, builds it
// also for CPUs with a popcount instruction, picked at load time: the
// portable build counts bits in software (a libgcc call for the builtin),
// which bitmap walks feel.
// Not under ThreadSanitizer: its runtime is not up yet when the loader
// resolves the clone, and the process dies before main.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OSTREL_NO_CLONES 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define OSTREL_NO_CLONES 1
#endif
#if defined(__x86_64__) && defined(__linux__) && !defined(OSTREL_NO_CLONES)
#define OSTREL_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define OSTREL_POPCOUNT_CLONES
#endif
