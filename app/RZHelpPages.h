#pragma once

#include "platform/foundation/IndexPath.h"
#include "platform/ui/Device.h"

#include <QHash>
#include <QList>
#include <QString>

namespace ns
{
class Bundle;
}

struct RZHelpTopic {
    QString topicTitle;
    // The page's base name, without extension and without the device suffix.
    QString filename;
};

struct RZHelpSection {
    QString sectionTitle;
    QList<RZHelpTopic> topics;
};

// The help pages, the contributions page and the component licences page as the program
// carries them in its resources (the "Help" folder): the topic index, the device variant of
// each page and the pages filled into their template.
class RZHelpPages
{
public:
    static inline const QString kFolder = QStringLiteral("Help");
    static inline const QString kContentPlaceholder = QStringLiteral("%%content%%");
    static inline const QString kVersionPlaceholder = QStringLiteral("%%version%%");

    RZHelpPages(const ns::Bundle &bundle, ui::Device::Idiom idiom);

    // The name of the page for this device: the base name with "~iPad" or "~iPhone" when that
    // variant exists, else the base name when that page exists, else empty.
    QString devicePathForFilename(const QString &baseName) const;
    // The sections of the topics file in order, without the topics that have no page for the
    // device; a section left without topics stays. Empty when the file is missing or is not
    // a list of sections.
    QList<RZHelpSection> loadTopics() const;
    // The device page name of every topic, to its [section, row].
    QHash<QString, ns::IndexPath> createIndex(const QList<RZHelpSection> &sections) const;

    // The page `filename` (with its extension) poured into the page template; empty when the
    // page or the template cannot be read.
    QString topicPageHTML(const QString &filename) const;
    // The contributions page with the program's version wherever the placeholder stands.
    QString acknowledgementsHTML(const QString &version) const;
    QString licensesHTML() const;

    // The folders that relative links of each kind of page resolve against.
    QString helpResourcesPath() const;
    QString acknowledgementResourcesPath() const;
    QString licensesResourcesPath() const;

private:
    QString resourceText(const QString &name, const QString &type) const;
    QString folderPath(const QString &name) const;

    const ns::Bundle &m_bundle;
    ui::Device::Idiom m_idiom;
};
