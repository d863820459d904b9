/*
 * Finds help pages in the Help folder of a bundle, picks the file that suits the device, and
 * returns page text with its placeholders filled in. Topics pass through loadTopics, which drops
 * those that devicePathForFilename cannot resolve, and the result goes to createIndex, which
 * resolves them again as keys. Page text comes through resourceText, so a missing, oversized or
 * unreadable page ends up as an empty string. The bundle is held by reference and must outlive
 * this object.
 */
#include "app/RZHelpPages.h"

#include "app/AppLogging.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace
{

// Help pages are small; anything larger is not one of ours.
constexpr qint64 kMaximumPageBytes = 4 * 1024 * 1024;

QString decodedText(const QByteArray &data)
{
    std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForHtml(data);
    // The HTML lookup gives no value when the page declares a charset Qt's converter does not
    // support; the bytes are then examined, and UTF-8 is the last resort.
    if (!encoding)
        encoding = QStringConverter::encodingForData(data);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    return decoder.decode(data);
}

} // namespace

RZHelpPages::RZHelpPages(const ns::Bundle &bundle, ui::Device::Idiom idiom)
    : m_bundle(bundle)
    , m_idiom(idiom)
{
}

QString RZHelpPages::devicePathForFilename(const QString &baseName) const
{
    // Every idiom other than Pad takes the phone suffix.
    const QString suffix = m_idiom == ui::Device::Idiom::Pad ? QStringLiteral("~iPad") : QStringLiteral("~iPhone");
    const QString html = QStringLiteral("html");
    if (!m_bundle.pathForResource(baseName + suffix, html, kFolder).isEmpty())
        return baseName + suffix;
    if (!m_bundle.pathForResource(baseName, html, kFolder).isEmpty())
        return baseName;
    return {};
}

QList<RZHelpSection> RZHelpPages::loadTopics() const
{
    const QString path = m_bundle.pathForResource(QStringLiteral("HelpTopics"), QStringLiteral("plist"), kFolder);
    if (path.isEmpty())
        return {};
    ns::Error error;
    const QVariant root = ns::PropertyList::readFile(path, nullptr, &error);
    if (error) {
        qCWarning(lcApp).noquote() << "Could not read the help topics:" << error.debugDescription();
        return {};
    }
    QList<RZHelpSection> sections;
    // A root that is not a list converts to an empty one, so it yields no sections and no warning.
    for (const QVariant &sectionValue : root.toList()) {
        const QVariantMap section = sectionValue.toMap();
        RZHelpSection read { section.value(QStringLiteral("sectionTitle")).toString(), {} };
        for (const QVariant &topicValue : section.value(QStringLiteral("topics")).toList()) {
            const QVariantMap topic = topicValue.toMap();
            RZHelpTopic entry { topic.value(QStringLiteral("topicTitle")).toString(),
                topic.value(QStringLiteral("filename")).toString() };
            // The entry keeps its base name, so callers resolve the variant again.
            if (!entry.filename.isEmpty() && !devicePathForFilename(entry.filename).isEmpty())
                read.topics.append(entry);
        }
        // Empty sections are kept so that section numbers still match the topics file.
        sections.append(read);
    }
    return sections;
}

QHash<QString, ns::IndexPath> RZHelpPages::createIndex(const QList<RZHelpSection> &sections) const
{
    QHash<QString, ns::IndexPath> index;
    index.reserve(100);
    for (qsizetype s = 0; s < sections.size(); ++s) {
        const QList<RZHelpTopic> &topics = sections.at(s).topics;
        // Inserting replaces an earlier entry, so a page listed twice is found at its last place.
        for (qsizetype r = 0; r < topics.size(); ++r)
            index.insert(devicePathForFilename(topics.at(r).filename), ns::IndexPath::indexPathForRow(r, s));
    }
    return index;
}

QString RZHelpPages::resourceText(const QString &name, const QString &type) const
{
    const QString path = m_bundle.pathForResource(name, type, kFolder);
    QFile file(path);
    // The size is checked before reading; a file of exactly the maximum still passes.
    if (path.isEmpty() || QFileInfo(path).size() > kMaximumPageBytes || !file.open(QIODevice::ReadOnly))
        return {};
    return decodedText(file.readAll());
}

QString RZHelpPages::topicPageHTML(const QString &filename) const
{
    const QFileInfo name(filename);
    // Splits at the last dot: "PadOnly~iPad.html" gives "PadOnly~iPad" and "html". No variant is
    // chosen here, so the name must already carry its suffix.
    const QString page = resourceText(name.completeBaseName(), name.suffix());
    const QString pageTemplate = resourceText(QStringLiteral("TopicPageTemplate"), QStringLiteral("html"));
    if (page.isEmpty() || pageTemplate.isEmpty()) {
        qCWarning(lcApp).noquote() << "Could not find help page:" << filename;
        return {};
    }
    // Inserted text is not searched again, so a placeholder inside the page itself survives.
    return QString(pageTemplate).replace(kContentPlaceholder, page);
}

QString RZHelpPages::acknowledgementsHTML(const QString &version) const
{
    return resourceText(QStringLiteral("Acknowledgements"), QStringLiteral("html"))
        .replace(kVersionPlaceholder, version);
}

QString RZHelpPages::licensesHTML() const
{
    return resourceText(QStringLiteral("Licenses"), QStringLiteral("html"));
}

QString RZHelpPages::folderPath(const QString &name) const
{
    return m_bundle.pathForResource(name, QString(), kFolder);
}

QString RZHelpPages::helpResourcesPath() const
{
    return folderPath(QStringLiteral("HelpResources"));
}

QString RZHelpPages::acknowledgementResourcesPath() const
{
    return folderPath(QStringLiteral("AcknowledgementResources"));
}

QString RZHelpPages::licensesResourcesPath() const
{
    return folderPath(QStringLiteral("LicensesResources"));
}
