/*
 * Writes a listing entry to a keyed archive and rebuilds it. The variant's alternative selects the
 * class name, and that name selects the factory that decodes the entry, so registerClasses() has
 * to run before decoding.
 */
#include "platform/sync/QLNCloudItemCoding.h"

namespace
{

// Both directions use these keys, and they are part of the stored format: with one changed,
// entries archived earlier no longer decode in full.
const QString kNameKey = QStringLiteral("name");
const QString kPathKey = QStringLiteral("path");
const QString kSizeKey = QStringLiteral("size");

using Presence = ns::KeyedUnarchiver::Presence;

} // namespace

QLNCloudItemCoding::QLNCloudItemCoding(QLNCloudItem item)
    : m_item(std::move(item))
{
}

void QLNCloudItemCoding::registerClasses()
{
    ns::KeyedArchive::registerClass(kFileClassName, [](ns::KeyedUnarchiver &unarchiver) -> std::unique_ptr<Coding> {
        QLNCloudFile file;
        file.name = unarchiver.decodeString(kNameKey, Presence::Required).value_or(QString());
        file.path = unarchiver.decodeString(kPathKey, Presence::Required).value_or(QString());
        // Undoes the cast made when encoding; an absent size reads as 0.
        file.size = quint64(unarchiver.decodeInt64(kSizeKey, 0).value_or(0));
        return std::make_unique<QLNCloudItemCoding>(file);
    });
    ns::KeyedArchive::registerClass(
        kDirectoryClassName, [](ns::KeyedUnarchiver &unarchiver) -> std::unique_ptr<Coding> {
            QLNCloudDirectory directory;
            directory.name = unarchiver.decodeString(kNameKey, Presence::Required).value_or(QString());
            directory.path = unarchiver.decodeString(kPathKey, Presence::Required).value_or(QString());
            return std::make_unique<QLNCloudItemCoding>(directory);
        });
}

QString QLNCloudItemCoding::className() const
{
    // Must pick the same alternative as encodeWithCoder(), or the keys written would not match the
    // factory that reads them.
    return std::holds_alternative<QLNCloudFile>(m_item) ? kFileClassName : kDirectoryClassName;
}

void QLNCloudItemCoding::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    if (const auto *file = std::get_if<QLNCloudFile>(&m_item)) {
        archiver.encodeString(file->name, kNameKey);
        archiver.encodeString(file->path, kPathKey);
        // Sizes beyond the signed range do not occur for files on disk.
        archiver.encodeInt64(qint64(file->size), kSizeKey);
    } else {
        // With two alternatives, not a file means a directory; a third would make this get throw.
        const auto &directory = std::get<QLNCloudDirectory>(m_item);
        archiver.encodeString(directory.name, kNameKey);
        archiver.encodeString(directory.path, kPathKey);
    }
}
