/*
 * Unpacks a zip into a work folder, walks the folders inside and turns the rows of their data
 * files into delegate calls. parse() reads Ungrouped first, then recurses through Groups;
 * parseDataInDirectory runs a columns parser on a folder's data file, and the rows come back
 * through delimitedColumnsParserDidParseColumns, the first as header and later ones as notes.
 * m_columnFacetIds decides which of the two a row is, so it is reset for each folder. A failure
 * climbs as a false return with its cause in m_headerError or m_parserError, until parse() wraps
 * that cause in one error and reports it.
 */
#include "exchange/RZStudyArchiveParser.h"

#include "exchange/ExchangeLogging.h"
#include "exchange/RZImportFiles.h"
#include "platform/foundation/LocalizedString.h"

#include <QDir>
#include <QFileInfo>

namespace
{

// In lower case because headerColumn lowers the word it reads and readNote compares exactly.
const QString kText = QStringLiteral("text");
const QString kHTML = QStringLiteral("html");
const QString kImage = QStringLiteral("image");
const QString kAudio = QStringLiteral("audio");
const QString kVideo = QStringLiteral("video");

bool isBlank(QChar character)
{
    return character == QLatin1Char('\t') || character.category() == QChar::Separator_Space;
}

// A header field: an integer after optional blanks, then one word, then blanks only.
std::optional<std::pair<int, QString>> headerColumn(const QString &field)
{
    // One pass with a single index: " 2   TEXT" gives 2 and "text". Blanks between number and word
    // are optional, so "1Text" is read like "1 Text".
    qsizetype at = 0;
    const qsizetype length = field.size();
    while (at < length && isBlank(field.at(at)))
        ++at;
    const qsizetype numberStart = at;
    // A sign is read as part of the number, so "-1 Text" is refused by the range check below and
    // "+2 Text" counts as 2.
    if (at < length && (field.at(at) == QLatin1Char('-') || field.at(at) == QLatin1Char('+')))
        ++at;
    while (at < length && field.at(at).isDigit())
        ++at;
    bool isNumber = false;
    // Fails for no digits at all, as in "Text", and for a number beyond 64 bits.
    const qint64 number = field.mid(numberStart, at - numberStart).toLongLong(&isNumber);
    if (!isNumber)
        return std::nullopt;
    while (at < length && isBlank(field.at(at)))
        ++at;
    const qsizetype wordStart = at;
    while (at < length && !isBlank(field.at(at)))
        ++at;
    const QString word = field.mid(wordStart, at - wordStart);
    while (at < length && isBlank(field.at(at)))
        ++at;
    // "1 Text Image" stops after "Text" with characters left over, and is refused here.
    if (word.isEmpty() || at < length)
        return std::nullopt;
    // Checked while still 64 bits wide; only a number within the range is narrowed to int.
    if (number < 1 || number > RZStudyArchiveParser::kMaximumFacetNumber)
        return std::nullopt;
    return std::make_pair(int(number), word.toLower());
}

QStringList subfolders(const QString &directory)
{
    // Following a symbolic link could lead the recursion out of the unpacked tree or round in a
    // circle. Sorting by name fixes the order of the reports.
    return QDir(directory).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
}

} // namespace

RZStudyArchiveParser::RZStudyArchiveParser(QString path)
    : m_path(std::move(path))
{
}

bool RZStudyArchiveParser::parse()
{
    m_parseShouldEnd = false;
    m_parserError = {};
    m_headerError = {};
    if (m_delegate)
        m_delegate->delimitedColumnsArchiveParserDidBegin(this);

    // Owns the unpacked files until parse() returns, so a delegate has to use the media paths it
    // is given before then.
    const std::unique_ptr<rz::WorkFolder> work = rz::makeWorkFolder();
    ns::Error unzipError;
    if (!work || !rz::unzipImportedArchive(m_path, work->path(), &unzipError)) {
        // When no work folder could be made, unzipError is still null and the report carries no
        // underlying error.
        setAndReportParseError(unzipError);
        return false;
    }
    const QString archive = QDir(work->path()).filePath(QStringLiteral("Archive"));
    const QString ungrouped = QDir::cleanPath(archive + QStringLiteral("/Ungrouped"));
    m_groupsDirectory = QDir::cleanPath(archive + QStringLiteral("/Groups"));

    // Either folder may be absent: an archive with neither still succeeds, with only the begin and
    // finish reports.
    bool parsed = true;
    if (QFileInfo(ungrouped).isDir())
        parsed = parseDataInDirectory(ungrouped, QString());
    if (parsed && QFileInfo(m_groupsDirectory).isDir())
        parsed = parseDirectory(m_groupsDirectory);
    // Cleared only after the walk, since parseDirectory holds a reference to it and compares each
    // folder with it.
    m_groupsDirectory.clear();
    m_currentDirectory.clear();
    if (!parsed) {
        // A refused header also stops the columns parser, which leaves an error of its own in
        // m_parserError; the header's error comes first because it names the field.
        setAndReportParseError(m_headerError ? m_headerError : m_parserError);
        return false;
    }
    if (m_delegate)
        m_delegate->delimitedColumnsArchiveParserDidFinish(this);
    return true;
}

void RZStudyArchiveParser::stopParsing()
{
    // The flag ends the walk between folders, while the call below ends the data file being read,
    // if there is one.
    m_parseShouldEnd = true;
    if (m_currentColumnsParser)
        m_currentColumnsParser->stopParsing();
}

bool RZStudyArchiveParser::parseDirectory(const QString &directory)
{
    // The root is neither stack nor group: a data file lying directly in Groups is ignored. A
    // folder taken as a stack is not searched for further folders.
    const bool isGroupsDirectory = directory == m_groupsDirectory;
    if (!isGroupsDirectory && !dataFileInDirectory(directory).isEmpty())
        return parseDataInDirectory(directory, QFileInfo(directory).fileName());

    const QString name = QFileInfo(directory).fileName();
    if (!isGroupsDirectory && m_delegate)
        m_delegate->delimitedColumnsArchiveParserDidBeginGroup(this, name);
    // A false return leaves at once, so groups still open get no finish report.
    for (const QString &child : subfolders(directory)) {
        // Joined by hand: QDir takes a name that begins with ":" for a path of its own.
        if (m_parseShouldEnd || !parseDirectory(directory + QLatin1Char('/') + child))
            return false;
    }
    if (!isGroupsDirectory && m_delegate)
        m_delegate->delimitedColumnsArchiveParserDidFinishGroup(this, name);
    return true;
}

bool RZStudyArchiveParser::parseDataInDirectory(const QString &directory, const QString &documentName)
{
    // Media names are looked up in this folder, and a header error quotes it.
    m_currentDirectory = directory;
    if (m_delegate)
        m_delegate->delimitedColumnsArchiveParserDidBeginDocument(this, documentName);
    // Makes the next row a header again; otherwise this file's header would be read as a note
    // under the previous file's columns.
    m_columnFacetIds.reset();
    m_columnMediaTypes.clear();

    const QString dataFile = dataFileInDirectory(directory);
    // parseDirectory comes here only with a data file present, so the empty case is an Ungrouped
    // folder without one, reported as a document without notes.
    if (!dataFile.isEmpty()) {
        RZDelimitedColumnsParser columnsParser(dataFile);
        columnsParser.setDelimiter(
            QFileInfo(dataFile).suffix() == QLatin1String("csv") ? QLatin1Char(',') : QLatin1Char('\t'));
        columnsParser.setDelegate(this);
        // Lets stopParsing() reach the local parser from a callback; it must be null again before
        // that parser goes out of scope.
        m_currentColumnsParser = &columnsParser;
        const bool parsed = columnsParser.parse();
        m_currentColumnsParser = nullptr;
        if (!parsed) {
            m_parserError = columnsParser.parserError();
            return false;
        }
    }
    if (m_delegate)
        m_delegate->delimitedColumnsArchiveParserDidFinishDocument(this, documentName);
    return true;
}

QString RZStudyArchiveParser::dataFileInDirectory(const QString &directory)
{
    // Data.csv wins when both are there.
    for (const QString &name : { QStringLiteral("Data.csv"), QStringLiteral("Data.tsv") }) {
        const QString path = QDir(directory).filePath(name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

void RZStudyArchiveParser::delimitedColumnsParserDidParseColumns(
    RZDelimitedColumnsParser *parser, const QStringList &columns)
{
    // Tests whether a header was read, not whether it has columns: after a blank first line the
    // list is set but empty, and later rows with fields are skipped.
    if (!m_columnFacetIds) {
        if (!readHeader(columns))
            parser->stopParsing();
        return;
    }
    // readNote uses a field's position as index into both header lists, so a longer row would run
    // past their ends. A shorter one just leaves its last columns out.
    if (columns.size() <= m_columnFacetIds->size())
        readNote(columns);
}

bool RZStudyArchiveParser::readHeader(const QStringList &columns)
{
    // Collected locally and stored only once each field has passed. "1 Text,1 Image" gives 1, 1
    // and "text", "image"; a facet number may repeat.
    QList<int> facetIds;
    QStringList mediaTypes;
    for (const QString &field : columns) {
        const auto column = headerColumn(field);
        if (!column) {
            m_headerError = ns::Error::withDescription(RZErrorDomain, RZErrorCodeStudyArchiveUnreadable,
                QStringLiteral("The header field \"%1\" of %2 is not a facet number from 1 to %3 and a kind.")
                    .arg(field, m_currentDirectory)
                    .arg(kMaximumFacetNumber));
            return false;
        }
        facetIds.append(column->first);
        mediaTypes.append(column->second);
    }
    m_columnFacetIds = facetIds;
    m_columnMediaTypes = mediaTypes;
    return true;
}

void RZStudyArchiveParser::readNote(const QStringList &columns)
{
    if (m_delegate)
        m_delegate->delimitedColumnsArchiveParserDidBeginNote(this);
    bool incomplete = false;
    for (qsizetype k = 0; k < columns.size(); ++k) {
        const QString &field = columns.at(k);
        // A row of empty fields thus reports a note that begins and finishes with nothing between.
        if (field.isEmpty())
            continue;
        const int facet = m_columnFacetIds->at(k);
        const QString &kind = m_columnMediaTypes.at(k);
        if (kind == kText) {
            if (m_delegate)
                m_delegate->delimitedColumnsArchiveParserDidParseText(this, field, facet);
        } else if (kind == kHTML) {
            if (m_delegate)
                m_delegate->delimitedColumnsArchiveParserDidParseHTML(this, field, facet);
        } else if (kind == kImage || kind == kAudio || kind == kVideo) {
            const QString path = rz::importedFileInFolder(m_currentDirectory, field);
            // Noted before the delegate is looked at, so the warning below is logged without a
            // delegate too.
            if (path.isEmpty())
                incomplete = true;
            else if (!m_delegate)
                continue;
            else if (kind == kImage)
                m_delegate->delimitedColumnsArchiveParserDidParseImageFile(this, path, facet);
            else if (kind == kAudio)
                m_delegate->delimitedColumnsArchiveParserDidParseAudioFile(this, path, facet);
            else
                m_delegate->delimitedColumnsArchiveParserDidParseVideoFile(this, path, facet);
        }
    }
    if (incomplete) {
        qCWarning(lcExchange).noquote() << QStringLiteral(
            "Failed to locate media for one or more columns in study archive parser. Note will be "
            "incomplete. Columns: %1")
                                               .arg(columns.join(QStringLiteral(", ")));
    }
    if (m_delegate)
        m_delegate->delimitedColumnsArchiveParserDidFinishNote(this);
}

void RZStudyArchiveParser::setAndReportParseError(const ns::Error &underlying)
{
    // parse() passes m_headerError or m_parserError itself by reference, so it must be copied into
    // userInfo before both members are overwritten below.
    QVariantMap userInfo;
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    m_parserError = ns::Error::withDescription(RZErrorDomain, RZErrorCodeStudyArchiveUnreadable,
        RZLocalizedString(QStringLiteral("Could not unzip or import the archive.")),
        RZLocalizedString(QStringLiteral(
            "Check that the file is a valid zip archive, and has the required directory structure. Also check that "
            "the CSV/TSV data files are correctly formatted, and have the right number of columns.")),
        userInfo);
    m_headerError = {};
    if (m_delegate)
        m_delegate->delimitedColumnsArchiveParserDidFail(this);
}
