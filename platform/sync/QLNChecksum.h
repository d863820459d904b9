#pragma once

#include <QByteArray>
#include <QString>

// The engine's checksum of data: MD5 as lower-case hexadecimal text.
QString qlnMd5Checksum(const QByteArray &data);
