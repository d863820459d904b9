#include "model/RZColorToRGBAValueTransformer.h"
#include "model/ModelLogging.h"

#include <QStringDecoder>
#include <QStringList>
#include <QtDebug>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>

namespace
{

const QString kColorWithoutComponents = QStringLiteral("0 0 0 1");

// The stores look the colour attributes' transformer up by name, so it must be there before
// any library is opened.
[[maybe_unused]] const bool kColorTransformersRegistered
    = (RZColorToRGBAValueTransformer::registerColorValueTransformers(), true);

double componentFromPart(const QString &part)
{
    bool ok = false;
    const double component = part.toDouble(&ok);
    return ok && std::isfinite(component) ? component : 0.0;
}

// Every facet read from the library brings two colours, nearly always four plain numbers as
// this transformer writes them: those are read straight from the bytes. Anything else (a
// part that is not a number, say) is left to the text path and its rules.
std::optional<QColor> plainColorFromData(const QByteArray &data)
{
    std::array<double, 4> components {};
    const char *cursor = data.constData();
    const char *const end = cursor + data.size();
    for (size_t index = 0; index < components.size(); ++index) {
        const bool last = index + 1 == components.size();
        const char *const stop = last ? end : std::find(cursor, end, ' ');
        if (stop == end && !last)
            return std::nullopt;
        const auto [parsed, failure] = std::from_chars(cursor, stop, components[index]);
        if (failure != std::errc() || parsed != stop || !std::isfinite(components[index]))
            return std::nullopt;
        cursor = last ? end : stop + 1;
    }
    return QColor::fromRgbF(float(components[0]), float(components[1]), float(components[2]), float(components[3]));
}

QString formattedColor(const QColor &color)
{
    // asprintf formats in the C locale, so the text reads the same on every machine.
    return QString::asprintf("%f %f %f %f", color.redF(), color.greenF(), color.blueF(), color.alphaF());
}

// Saving many new facets writes the same few colours (black text on white) over and over,
// and formatting them cost more than the rest of a facet's values. The texts of the last
// colours written are kept per thread, for colours held as red, green and blue only: their
// 16-bit components fix the text exactly, where colours of the other models may compare
// equal with components that differ.
struct FormattedColor {
    quint64 components = 0;
    QString text;
    QByteArray utf8;
};

const FormattedColor *recentlyFormattedColor(const QColor &color)
{
    constexpr size_t kRemembered = 4;
    thread_local std::array<std::optional<FormattedColor>, kRemembered> remembered;
    thread_local size_t next = 0;
    if (color.spec() != QColor::Rgb)
        return nullptr;
    const quint64 components = color.rgba64();
    for (const std::optional<FormattedColor> &entry : remembered) {
        if (entry && entry->components == components)
            return &*entry;
    }
    std::optional<FormattedColor> &entry = remembered[next];
    next = (next + 1) % kRemembered;
    const QString text = formattedColor(color);
    entry = FormattedColor { components, text, text.toUtf8() };
    return &*entry;
}

} // namespace

QString RZColorToRGBAValueTransformer::stringFromColor(const QColor &color)
{
    if (!color.isValid())
        return kColorWithoutComponents;
    if (const FormattedColor *formatted = recentlyFormattedColor(color))
        return formatted->text;
    return formattedColor(color);
}

QColor RZColorToRGBAValueTransformer::colorFromString(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() != 4)
        return {};
    return QColor::fromRgbF(float(componentFromPart(parts[0])), float(componentFromPart(parts[1])),
        float(componentFromPart(parts[2])), float(componentFromPart(parts[3])));
}

QVariant RZColorToRGBAValueTransformer::transformedValue(const QVariant &value) const
{
    if (!value.isValid())
        return {};
    if (value.metaType().id() != QMetaType::QColor) {
        qCWarning(lcModel) << "RZColorToRGBAValueTransformer: not a colour:" << value;
        return {};
    }
    return stringFromColor(value.value<QColor>());
}

QVariant RZColorToRGBAValueTransformer::reverseTransformedValue(const QVariant &value) const
{
    if (!value.isValid() || value.metaType().id() != QMetaType::QString)
        return {};
    const QColor color = colorFromString(value.toString());
    return color.isValid() ? QVariant(color) : QVariant();
}

void RZColorToRGBAValueTransformer::registerColorValueTransformers()
{
    ns::ValueTransformer::setValueTransformer(std::make_shared<RZColorToRGBAValueTransformer>(), kName);
    ns::ValueTransformer::setValueTransformer(
        std::make_shared<RZColorToRGBADataValueTransformer>(), RZColorToRGBADataValueTransformer::kName);
}

QVariant RZColorToRGBADataValueTransformer::transformedValue(const QVariant &value) const
{
    if (value.metaType().id() == QMetaType::QColor) {
        if (const FormattedColor *formatted = recentlyFormattedColor(*static_cast<const QColor *>(value.constData())))
            return formatted->utf8;
    }
    const QVariant text = RZColorToRGBAValueTransformer().transformedValue(value);
    return text.isValid() ? QVariant(text.toString().toUtf8()) : QVariant();
}

QVariant RZColorToRGBADataValueTransformer::reverseTransformedValue(const QVariant &value) const
{
    // A colour stored while this transformer was not yet registered was kept as it was.
    if (value.metaType().id() == QMetaType::QColor)
        return value;
    if (!value.isValid() || value.metaType().id() != QMetaType::QByteArray)
        return {};
    if (const std::optional<QColor> color = plainColorFromData(value.toByteArray()))
        return color->isValid() ? QVariant(*color) : QVariant();
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(value.toByteArray());
    if (decoder.hasError())
        return {};
    return RZColorToRGBAValueTransformer().reverseTransformedValue(text);
}
