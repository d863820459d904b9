#include "model/RZDataToFileValueTransformer.h"

#include "model/ModelLogging.h"
#include "model/extensions/RZStringExtensions.h"

#include <QDir>
#include <QFile>
#include <QtDebug>

RZDataToFileValueTransformer::RZDataToFileValueTransformer(QString directoryPath)
    : m_directoryPath(std::move(directoryPath))
{
}

bool RZDataToFileValueTransformer::isBareFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QVariant RZDataToFileValueTransformer::transformedValue(const QVariant &value) const
{
    if (!value.isValid())
        return {};
    if (value.metaType().id() != QMetaType::QByteArray) {
        qCWarning(lcModel) << "RZDataToFileValueTransformer: not data:" << value.metaType().name();
        return {};
    }
    if (m_directoryPath.isEmpty()) {
        qCWarning(lcModel) << "RZDataToFileValueTransformer: no folder to write media data to";
        return {};
    }
    // The files only travel beside a list about to be packed or pasted, and nothing names one
    // before it is whole, so a file is not synced to disk: an archive of many images would
    // wait on the disk once for each. A fresh name is never an existing file, and a file that
    // failed part-way is removed.
    const QString name = rz::uuidString();
    QFile file(QDir(m_directoryPath).filePath(name));
    const QByteArray data = value.toByteArray();
    const bool opened = file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    if (!opened || file.write(data) != data.size() || !file.flush()) {
        qCWarning(lcModel) << "RZDataToFileValueTransformer: could not write" << file.fileName() << file.errorString();
        if (opened)
            file.remove();
        return {};
    }
    return name;
}

QVariant RZDataToFileValueTransformer::reverseTransformedValue(const QVariant &value) const
{
    if (!value.isValid() || m_directoryPath.isEmpty())
        return {};
    const QString name = value.toString();
    if (value.metaType().id() != QMetaType::QString || !isBareFileName(name)) {
        qCWarning(lcModel) << "RZDataToFileValueTransformer: refused media file name" << value;
        return {};
    }
    QFile file(QDir(m_directoryPath).filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcModel) << "RZDataToFileValueTransformer: could not read" << file.fileName() << file.errorString();
        return {};
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        qCWarning(lcModel) << "RZDataToFileValueTransformer: could not read" << file.fileName() << file.errorString();
        return {};
    }
    return data;
}
