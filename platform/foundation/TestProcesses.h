#pragma once

// Helpers for tests that start this program again as a child process and kill it.

#include <QFile>
#include <cstdio>
#include <cstdlib>

namespace testprocesses
{

// How long a parent waits for its child to reach a point or to end before the test fails: many
// times what a child takes on a machine that runs many sanitized tests at once.
constexpr int kChildWaitMilliseconds = 5 * 60 * 1000;

// Blocks the child until the parent kills it, which needs no clock: nothing ever comes on its
// input. Should the parent die first, its end of the input closes and the child ends here
// without finishing what it was doing.
[[noreturn]] inline void waitToBeKilled()
{
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    input.readAll();
    std::_Exit(3);
}

} // namespace testprocesses
