#pragma once

// The process's memory and processor time as the kernel counts them, for the benchmarks that
// print a peak, or the processor time beside a wall-clock figure.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <ctime>

namespace bench
{

// The kernel's peak of resident memory starts again from the present size.
inline void resetPeakResidentMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A memory figure of the process from the kernel's status ("VmHWM:" the peak, "VmRSS:" the
// present size), in megabytes; -1 when it cannot be read.
inline long statusMegabytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLong() / 1024;
    }
    return -1;
}

// Peak resident memory of the process in megabytes, as the kernel counts it.
inline long peakResidentMegabytes()
{
    return statusMegabytes("VmHWM:");
}

// Resident memory of the process now, in megabytes.
inline long residentMegabytes()
{
    return statusMegabytes("VmRSS:");
}

// Processor time of the whole process, all threads, in milliseconds: beside a wall-clock
// figure, it tells how much of it was waiting for a busy machine.
inline double processorMilliseconds()
{
    timespec time {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return double(time.tv_sec) * 1000.0 + double(time.tv_nsec) / 1e6;
}

} // namespace bench
