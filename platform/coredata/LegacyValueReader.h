#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Values that stores of earlier versions wrote in Qt's data-stream form (Qt 6's default
// stream version): a transformable attribute as one QVariant, the free metadata as one
// QVariantMap. Store files come from outside, so these are read here with checks and never
// with the stream's own QVariant reader, which builds any registered type from the bytes.
// Only the kinds those stores could have written are accepted: nil, booleans, integers,
// reals, strings, string lists, data, dates and times, RGB colours (when the GUI library is
// loaded), and lists and maps of these nested at most kMaximumDepth deep; the bytes must
// hold exactly one value. Anything else is refused with a reason.
namespace ns::legacy
{

constexpr int kMaximumDepth = 64;

bool readVariant(const QByteArray &bytes, QVariant *value, QString *reason);
bool readVariantMap(const QByteArray &bytes, QVariantMap *map, QString *reason);

} // namespace ns::legacy
