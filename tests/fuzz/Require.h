#pragma once

#include <cstdio>
#include <cstdlib>

// A fuzz target's invariant: when it breaks, say which one and stop, so that libFuzzer keeps
// the input that broke it.
inline void require (bool condition, const char* what)
{
    if (condition)
        return;

    std::fprintf (stderr, "broken: %s\n", what);
    std::abort();
}
