/*
 * Judges a URL by its scheme and host text alone, without looking any name up.
 */
#include "platform/foundation/PrivateTransport.h"

#include <QHostAddress>

namespace ns
{

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Text that is no IP address gives a null address, so other host names are refused.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool carriesPrivately(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

} // namespace ns
