/*
 * Hashes the bytes in one call; the 16-byte digest becomes 32 characters.
 */
#include "platform/sync/QLNChecksum.h"

#include <QCryptographicHash>

QString qlnMd5Checksum(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}
