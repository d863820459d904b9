#pragma once

#include "exchange/RZDelimitedColumnsParser.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class RZStudyArchiveParser;

// What the study-archive parser reports, each on the thread that called parse(), before it
// returns. Facet numbers count from 1.
class RZStudyArchiveParserDelegate
{
public:
    virtual ~RZStudyArchiveParserDelegate() = default;

    virtual void delimitedColumnsArchiveParserDidBegin(RZStudyArchiveParser *) { }
    virtual void delimitedColumnsArchiveParserDidFinish(RZStudyArchiveParser *) { }
    virtual void delimitedColumnsArchiveParserDidBeginGroup(RZStudyArchiveParser *, const QString &) { }
    virtual void delimitedColumnsArchiveParserDidFinishGroup(RZStudyArchiveParser *, const QString &) { }
    // The stack's name; null for the notes of no stack.
    virtual void delimitedColumnsArchiveParserDidBeginDocument(RZStudyArchiveParser *, const QString &) { }
    virtual void delimitedColumnsArchiveParserDidFinishDocument(RZStudyArchiveParser *, const QString &) { }
    virtual void delimitedColumnsArchiveParserDidBeginNote(RZStudyArchiveParser *) { }
    virtual void delimitedColumnsArchiveParserDidFinishNote(RZStudyArchiveParser *) { }
    virtual void delimitedColumnsArchiveParserDidParseText(RZStudyArchiveParser *, const QString &, int) { }
    virtual void delimitedColumnsArchiveParserDidParseHTML(RZStudyArchiveParser *, const QString &, int) { }
    // The full path of a media file inside the stack's folder.
    virtual void delimitedColumnsArchiveParserDidParseImageFile(RZStudyArchiveParser *, const QString &, int) { }
    virtual void delimitedColumnsArchiveParserDidParseAudioFile(RZStudyArchiveParser *, const QString &, int) { }
    virtual void delimitedColumnsArchiveParserDidParseVideoFile(RZStudyArchiveParser *, const QString &, int) { }
    // The parser's parserError() tells why.
    virtual void delimitedColumnsArchiveParserDidFail(RZStudyArchiveParser *) { }
};

// Walks a study archive and reports what it finds.
//
// The archive is a zip of "Archive/Groups", where each folder is a stack when it holds a data
// file ("Data.csv", comma-separated, or "Data.tsv", tab-separated) and a group otherwise, and
// "Archive/Ungrouped", whose data file holds notes of no stack. Folders are walked in name
// order. A data file's first row is its header: one column per field, each a facet number
// from 1 to kMaximumFacetNumber and a kind word (text, html, image, audio or video, in any
// case; other words make columns that are ignored). Every further row is one note; a row
// with more fields than the header is skipped, and a media field names a file beside the data
// file, missing files being left out.
//
// Each parse unpacks the archive into a private folder of its own, removed when it ends.
class RZStudyArchiveParser : private RZDelimitedColumnsParserDelegate
{
public:
    static constexpr int kMaximumFacetNumber = 512;

    explicit RZStudyArchiveParser(QString path);

    const QString &path() const { return m_path; }
    // Not owned; set before parsing.
    RZStudyArchiveParserDelegate *delegate() const { return m_delegate; }
    void setDelegate(RZStudyArchiveParserDelegate *delegate) { m_delegate = delegate; }
    const ns::Error &parserError() const { return m_parserError; }

    // True when the whole archive was read; false, with error 302, when it cannot be unpacked
    // or a data file cannot be read, has a bad header or was stopped.
    bool parse();
    // For the delegate, from a callback: ends the parse after the current row.
    void stopParsing();

private:
    bool parseDirectory(const QString &directory);
    bool parseDataInDirectory(const QString &directory, const QString &documentName);
    static QString dataFileInDirectory(const QString &directory);
    bool readHeader(const QStringList &columns);
    void readNote(const QStringList &columns);
    void setAndReportParseError(const ns::Error &underlying);

    void delimitedColumnsParserDidParseColumns(RZDelimitedColumnsParser *parser, const QStringList &columns) override;

    QString m_path;
    RZStudyArchiveParserDelegate *m_delegate = nullptr;
    ns::Error m_parserError;
    bool m_parseShouldEnd = false;
    // Per parse.
    QString m_groupsDirectory;
    QString m_currentDirectory;
    RZDelimitedColumnsParser *m_currentColumnsParser = nullptr;
    std::optional<QList<int>> m_columnFacetIds;
    QStringList m_columnMediaTypes;
    ns::Error m_headerError;
};
