/*
 * Provides a check that, unlike assert, still runs when NDEBUG is defined, and writes the failed
 * condition's source text and a printf-style message to stderr.
 */
#pragma once
// A broken promise in a fuzz target: say which, and abort so that libFuzzer
// keeps the input.
#include <cstdio>
#include <cstdlib>

// The condition runs exactly once, so it may do work, but the message arguments are evaluated only
// on failure. The do/while (0) makes it one statement, usable under an unbraced if or for.
#define FUZZ_CHECK(condition, ...)                                                                           \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "fuzz check failed: %s: ", #condition);                                   \
            std::fprintf(stderr, __VA_ARGS__);                                                               \
            std::fprintf(stderr, "\n");                                                                      \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)
