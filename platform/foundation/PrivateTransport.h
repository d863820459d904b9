#pragma once

#include <QString>
#include <QUrl>

namespace ns
{

// Whether a host names this machine: "localhost", or an address in the loopback range.
bool isLoopbackHost(const QString &host);

// Whether what is sent to the URL is kept from the network: over TLS ("https"), or in plain
// HTTP only to this machine, where it never leaves it. Any other scheme, and a URL without a
// host, is refused.
bool carriesPrivately(const QUrl &url);

} // namespace ns
