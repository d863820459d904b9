/*
 * Forwards poster-frame requests to one process-wide function pointer, or reports an error when
 * none is installed.
 */
#include "model/RZVideoPosterFrame.h"

#include <atomic>

namespace
{

std::atomic<RZVideoPosterFrameMaker> g_maker { nullptr };

} // namespace

void RZSetVideoPosterFrameMaker(RZVideoPosterFrameMaker maker)
{
    g_maker.store(maker);
}

QImage RZVideoPosterFrame(const QString &path, ns::Error *error)
{
    // Loaded once, so that the null test and the call use the same maker even if another thread
    // replaces it in between.
    const RZVideoPosterFrameMaker maker = g_maker.load();
    if (!maker) {
        ns::setError(error,
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
                QStringLiteral("No poster frame for %1: the program has no video decoder.").arg(path)));
        return {};
    }
    return maker(path, error);
}
