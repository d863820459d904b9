#pragma once

#include "platform/coredata/ObjectModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The small model the object graph is tested with: an abstract case tree, notes with
// ordered facets and many-to-many tags.
inline QString testModelPath()
{
    return QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("testdata/TestModel.json"));
}

inline QByteArray testModelJson()
{
    QFile file(testModelPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline std::shared_ptr<const ns::ObjectModel> loadTestModel()
{
    return ns::ObjectModel::modelFromFile(testModelPath(), nullptr);
}
