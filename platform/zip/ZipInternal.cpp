/*
 * Looks up this layer's texts under one translation context and builds its errors, each carrying
 * the path it concerns.
 */
#include "platform/zip/ZipInternal.h"

#include <QCoreApplication>

namespace zip
{

QString tr(const char *text)
{
    return QCoreApplication::translate("zip", text);
}

ns::Error makeError(ErrorCode code, const QString &description, const QString &path)
{
    return ns::Error::withDescription(ErrorDomain, code, description, {}, { { ns::FilePathErrorKey, path } });
}

} // namespace zip
