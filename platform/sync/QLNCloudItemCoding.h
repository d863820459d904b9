#pragma once

#include "platform/foundation/KeyedArchive.h"
#include "platform/sync/QLNCloudFileSystem.h"

// A listing entry in a keyed archive, under the class name "QLNCloudFile" or
// "QLNCloudDirectory" with the keys "name", "path" and, for a file, "size".
class QLNCloudItemCoding final : public ns::Coding
{
public:
    static inline const QString kFileClassName = QStringLiteral("QLNCloudFile");
    static inline const QString kDirectoryClassName = QStringLiteral("QLNCloudDirectory");

    explicit QLNCloudItemCoding(QLNCloudItem item);

    // Makes both classes decodable; safe to call more than once, from any thread.
    static void registerClasses();

    const QLNCloudItem &item() const { return m_item; }

    QString className() const override;
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;

private:
    QLNCloudItem m_item;
};
