#pragma once

#include "exchange/RZExporter.h"

#include <QSet>

// Writes the chosen cases as a study archive (see RZStudyArchiveParser): a folder per case
// under "Archive/Groups", named by its title, and for each stack a "Data.csv" with a header
// row and one row per note, beside copies of the stack's media files. "Archive/Ungrouped" is
// written empty.
//
// The columns are, for each facet number up to the most facets a note of the stack has, the
// kinds the stack holds: Text, HTML (with text, when includeHTML is set), Image, Audio and
// Video. A note's row holds the columns of its own facets only. A stack without notes, or
// whose facets hold nothing, leaves an empty folder.
class RZStudyArchiveExporter : public RZExporter
{
public:
    static QStringList exportTypes();
    QString exportType() const override;

    bool includeHTML() const { return m_includeHTML; }
    void setIncludeHTML(bool include) { m_includeHTML = include; }

    bool exportCases(const QList<RZCase *> &cases, ns::ManagedObjectContext *context, const QString &path,
        ns::Error *error) override;

    // A name for a new folder in `directory` made from the title: "Untitled" for none, "/"
    // as ":", and, when the name is taken, the forms "%1 - %2" with 1, 2, 3 and so on.
    static QString uniqueDirectoryInDirectory(const QString &directory, const QString &title);

private:
    bool exportSelectedDescendentsOfCase(
        RZCase *aCase, const QString &parentDirectory, const QSet<RZCase *> &selectedCases, ns::Error *error);
    bool exportNotes(const QList<RZNote *> &notes, const QString &directory, ns::Error *error);

    bool m_includeHTML = false;
};
