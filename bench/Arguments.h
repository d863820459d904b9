#pragma once

// The one argument the benchmarks over a library take: how many notes to work with.

#include <QString>

#include <cstdio>

namespace bench
{

// The number of notes the first argument asks for, or `defaultCount` without one; 0, after
// saying why, for an argument that is no positive whole number.
inline int noteCountArgument(int argc, char **argv, int defaultCount)
{
    if (argc < 2)
        return defaultCount;
    bool isNumber = false;
    const int count = QString::fromLocal8Bit(argv[1]).toInt(&isNumber);
    if (isNumber && count > 0)
        return count;
    std::fprintf(stderr, "%s: the number of notes must be a positive whole number, not \"%s\"\n", argv[0], argv[1]);
    return 0;
}

} // namespace bench
