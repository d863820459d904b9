/*
 * Checks the archive's exporter and importer against each other and against archives built by
 * hand. The fixture wraps one import and one export with checks that hold for each of them, such
 * as an error being set exactly when an import fails, and it zips files given as bytes. The tests
 * then go through a round trip, the written list itself, a cancel and a damaged list, note lists
 * that name foreign objects, the bundled sample, and files of other kinds. Where the library is
 * compared before and after, the setup is saved first, so that differences come from the import.
 */
#include "exchange/ExchangeTestSupport.h"
#include "exchange/RZTavloraArchiveExporter.h"
#include "exchange/RZTavloraArchiveImporter.h"
#include "model/RZNoteTemplate.h"
#include "model/RZNoteTreeTestSupport.h"
#include "model/RZSmartCase.h"
#include "model/RZStudyEvent.h"
#include "model/RZTag.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/zip/Unzip.h"

#include <QXmlStreamReader>

using namespace exchangetest;

namespace
{

// A reader of XML property lists of its own, so that what the exporter writes is checked
// against the format rather than against the library that wrote it.
QVariant readPlistValue(QXmlStreamReader &xml)
{
    // Called with the reader on a start element, and returns with it on the matching end element.
    // The loops over dictionaries and arrays rely on this: otherwise readNextStartElement() would
    // go on from the wrong depth. The name is copied because xml.name() changes as soon as reading
    // goes on.
    const QString element = xml.name().toString();
    if (element == QLatin1String("dict")) {
        QVariantMap map;
        QString key;
        // Keys and values are siblings in the XML, so a key is held until the next element brings
        // its value. The map sorts its keys itself, so the order in which they were written is not
        // checked by this reader.
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("key"))
                key = xml.readElementText();
            else
                map.insert(key, readPlistValue(xml));
        }
        return map;
    }
    if (element == QLatin1String("array")) {
        QVariantList list;
        while (xml.readNextStartElement())
            list.append(readPlistValue(xml));
        return list;
    }
    if (element == QLatin1String("true") || element == QLatin1String("false")) {
        // The element has to be left even though it holds nothing, to keep to the rule that each
        // call ends on its end element.
        xml.skipCurrentElement();
        return element == QLatin1String("true");
    }
    const QString text = xml.readElementText();
    if (element == QLatin1String("integer"))
        return text.toLongLong();
    if (element == QLatin1String("real"))
        return text.toDouble();
    // Base64 in a property list may be broken into indented lines. simplified() reduces each run
    // of white space to one blank, and fromBase64() passes over the blanks that remain.
    if (element == QLatin1String("data"))
        return QByteArray::fromBase64(text.simplified().toLatin1());
    return text;
}

QVariant readPlist(const QByteArray &bytes)
{
    QXmlStreamReader xml(bytes);
    // Whatever is not a plist with a value inside gives an invalid variant. Its toMap() is empty,
    // so a test sees missing keys rather than a crash.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist") || !xml.readNextStartElement())
        return {};
    return readPlistValue(xml);
}

class TavloraArchiveTest : public ExchangeTest
{
protected:
    // Runs one import with a fresh importer. Success and a null error have to go together, and the
    // media directory must be cleared whether or not the import succeeded.
    bool import(const QString &path, ns::Error *error = nullptr)
    {
        RZTavloraArchiveImporter importer;
        ns::Error importError;
        const bool imported = importer.importFromPath(path, library(), &importError);
        EXPECT_EQ(imported, importError.isNull());
        EXPECT_TRUE(importer.mediaDirectory().isEmpty());
        if (error)
            *error = importError;
        return imported;
    }

    // Exports to a new file and returns its path. The progress is collected from the first report
    // on, so the check covers the whole run and not just its end.
    QString exportCases(const QList<RZCase *> &cases)
    {
        RZTavloraArchiveExporter exporter;
        QList<float> progress;
        exporter.setProgressUpdateBlock([&](float fraction) { progress.append(fraction); });
        const QString path = filePath(QStringLiteral("export-%1.tavlora").arg(++m_exports));
        ns::Error error;
        EXPECT_TRUE(exporter.exportCases(cases, context(), path, &error)) << error.debugDescription().toStdString();
        EXPECT_TRUE(risesFromStartToEnd(progress));
        return path;
    }

    // A zip of the files, given by their paths inside it.
    QString makeArchive(const QMap<QString, QByteArray> &files)
    {
        // The counter is raised once and used for both names, so a call that brings it to 3 makes
        // source-3 and made-3.zip. It is shared with exportCases(), whose files have another
        // prefix.
        const QString source = filePath(QStringLiteral("source-%1").arg(++m_exports));
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            testfiles::writeFile(source + QLatin1Char('/') + file.key(), file.value());
        const QString path = filePath(QStringLiteral("made-%1.zip").arg(m_exports));
        zipFolder(source, path);
        return path;
    }

    int m_exports = 0;
};

// What the archive carries of a facet.
QString describeFacet(RZNoteFacet *facet)
{
    // All the properties go into one string, so that two facets compare with a single check and a
    // failure prints what differs.
    QStringList parts { facet->role(), facet->plainString(), facet->htmlString(), facet->fontFamily(),
        QString::number(facet->scale()), QString::number(facet->alignment()), facet->textColor().name(QColor::HexArgb),
        facet->backgroundColor().name(QColor::HexArgb), QString::number(facet->canBePrompt()),
        QString::number(facet->isFactual()) };
    for (RZMediaFile *media : { facet->imageMediaFile(), facet->imageThumbnailMediaFile(), facet->audioMediaFile() }) {
        // A medium is described by its type, its size and the first 40 characters of its base64,
        // which stand for 30 bytes. That keeps a failure readable, and the size still tells apart
        // longer blobs with the same beginning. A missing medium becomes "-", so the columns stay
        // in place.
        parts.append(media ? QStringLiteral("%1:%2:%3")
                                 .arg(media->type())
                                 .arg(media->data().size())
                                 .arg(QString::fromLatin1(media->data().toBase64().left(40)))
                           : QStringLiteral("-"));
    }
    return parts.join(QLatin1Char('|'));
}

// One string for each note, in the order of the case, so comparing two such lists also compares
// the order of notes, facets and tags. Flags and schedules are not part of it and need checks of
// their own.
QStringList describeNotes(RZCase *aCase)
{
    QStringList notes;
    for (RZNote *note : aCase->orderedNotes()) {
        QStringList facets;
        for (RZNoteFacet *facet : note->noteFacets())
            facets.append(describeFacet(facet));
        QStringList tags;
        for (RZTag *tag : note->orderedTags())
            tags.append(tag->label());
        notes.append(facets.join(QStringLiteral(" / ")) + QStringLiteral(" tags ") + tags.join(QLatin1Char(',')));
    }
    return notes;
}

TEST_F(TavloraArchiveTest, ExportThenImportGivesTheSameCasesNotesAndMedia)
{
    // Stays out of the export; it is here to show that imported roots are put after the ones
    // already in the library.
    RZManualCase *existing = addStack(QStringLiteral("Existing"));
    RZCollectionCase *group = addGroup(QStringLiteral("Library"));
    RZManualCase *words = addStack(QStringLiteral("Words"), group);
    RZNote *rich = addNote(words, { QStringLiteral("aller"), QStringLiteral("to go") });
    RZNoteFacet *first = rich->noteFacets().first();
    first->setRole(QStringLiteral("French"));
    first->setFontFamily(QStringLiteral("Serif"));
    first->setScale(400);
    first->setAlignment(2);
    first->setTextColor(QColor(200, 10, 10));
    first->setBackgroundColor(QColor(250, 250, 200));
    first->addImageFileAtPath(writeFile(QStringLiteral("pic.png"), pngBytes(Qt::red, 8)));
    rich->noteFacets().at(1)->addAudioFileAtPath(writeFile(QStringLiteral("sound.m4a"), "not really a sound"), 1.5);
    rich->addTag(RZTag::tagWithLabel(QStringLiteral("verb"), context(), library()->syncedStore()));
    // This is what brings the note into the flagged smart case exported below.
    rich->setIsFlagged(true);
    addNote(words, { QStringLiteral("<b>bold</b> & plain") });
    // A stack without a title inside a nested group: it covers the empty title and a second level
    // of the tree at once.
    RZManualCase *inner = addStack(QString(), addGroup(QStringLiteral("Inner"), group));
    addNote(inner, { QStringLiteral("deep") });
    // What the archive does not carry: the stack's template and schedule.
    auto *userTemplate = context()->insertNewObject<RZNoteTemplate>(QStringLiteral("RZNoteTemplate"));
    userTemplate->setTitle(QStringLiteral("Mine"));
    words->setNoteTemplate(userTemplate);
    words->setStudyScheduler(std::make_shared<RZLongTermStudyScheduler>());
    save();
    // Counted before the export, with the three notes made above.
    const qsizetype notesBefore = m_fixture.count(QStringLiteral("RZNote"));

    RZSmartCase *flagged = RZSmartCase::flaggedCaseInManagedObjectContext(context());
    ASSERT_TRUE(flagged);
    // The stack with its group is written once, under the group.
    const QString path = exportCases({ group, words, flagged });
    ASSERT_TRUE(import(path));
    save();

    const QList<RZCase *> roots = rootUserCases();
    // The four are the existing stack, the original group, its copy and the stack made from the
    // smart case. The copy of "Words" is not among them, although "Words" was selected next to its
    // group.
    ASSERT_EQ(roots.size(), 4);
    EXPECT_EQ(roots.at(0), existing);
    EXPECT_EQ(roots.at(1), group);
    auto *copy = dynamic_cast<RZCollectionCase *>(roots.at(2));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->title(), QStringLiteral("Library"));
    const QList<RZCase *> children = copy->orderedCases();
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children.at(0)->title(), QStringLiteral("Words"));
    // Holds for text, style, media and tags together, and for the order of the two notes.
    EXPECT_EQ(describeNotes(children.at(0)), describeNotes(words));
    auto *innerCopy = dynamic_cast<RZCollectionCase *>(children.at(1));
    ASSERT_TRUE(innerCopy);
    ASSERT_EQ(innerCopy->orderedCases().size(), 1);
    EXPECT_EQ(innerCopy->orderedCases().first()->title(), QString(""));
    EXPECT_EQ(describeNotes(innerCopy->orderedCases().first()), describeNotes(inner));

    // The smart case comes back as a stack with the notes it showed.
    auto *fromSmartCase = dynamic_cast<RZManualCase *>(roots.at(3));
    ASSERT_TRUE(fromSmartCase);
    EXPECT_EQ(fromSmartCase->title(), flagged->title());
    // Of the two notes in "Words" only the first was flagged, so the smart case showed just that
    // one.
    EXPECT_EQ(describeNotes(fromSmartCase), QStringList { describeNotes(words).first() });

    // The original has a template of its own and another scheduler; the copy must show neither of
    // them.
    auto *wordsCopy = dynamic_cast<RZManualCase *>(children.at(0));
    EXPECT_EQ(wordsCopy->noteTemplate(), RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(context()));
    EXPECT_EQ(wordsCopy->studyMode(), 0);
    // Two notes of "Words", one of the inner stack and a second copy of the flagged note from the
    // smart case make four.
    EXPECT_EQ(m_fixture.count(QStringLiteral("RZNote")), notesBefore + 4);
    for (RZNote *note : wordsCopy->orderedNotes())
        EXPECT_TRUE(note->wasInLastImport());
    // The mark belongs to the new notes; the note they were copied from must not get it.
    EXPECT_FALSE(rich->wasInLastImport());
    // Neither the export nor the import may leave its work folder behind.
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

TEST_F(TavloraArchiveTest, DataPlistHoldsTheTreeAndNamesTheMediaFiles)
{
    RZCollectionCase *group = addGroup(QStringLiteral("Group"));
    RZManualCase *stack = addStack(QStringLiteral("Stack"), group);
    RZNote *note = addNote(stack, { QStringLiteral("Q"), QStringLiteral("A") });
    // The image goes to the second facet, so the check further down also shows that media stay
    // with the facet they belong to.
    note->noteFacets().at(1)->addImageFileAtPath(writeFile(QStringLiteral("pic.png"), pngBytes(Qt::blue)));
    // An empty stack without a title still has to appear in the list, as the second child.
    addStack(QString(), group);
    save();
    const QString unpacked = filePath(QStringLiteral("unpacked"));
    ns::Error error;
    ASSERT_TRUE(zip::unzip(exportCases({ group }), unpacked, {}, &error));

    const QVariantMap root = readPlist(testfiles::readFile(unpacked + QStringLiteral("/Archive/Data.plist"))).toMap();
    // The reader above turns an integer element into a qint64, so this also fails if the version
    // were written as text.
    EXPECT_EQ(root.value(QStringLiteral("propertyListVersion")), QVariant(qint64(1)));
    const QVariantList cases = root.value(QStringLiteral("cases")).toList();
    ASSERT_EQ(cases.size(), 1);
    const QVariantMap groupList = cases.first().toMap();
    EXPECT_EQ(groupList.value(QStringLiteral("title")).toString(), QStringLiteral("Group"));
    // A group has "cases" and no "notes", and the stack below the reverse. The importer decides by
    // these keys which kind of case to make.
    EXPECT_FALSE(groupList.contains(QStringLiteral("notes")));
    const QVariantList children = groupList.value(QStringLiteral("cases")).toList();
    ASSERT_EQ(children.size(), 2);
    // Compared as a variant: a title left out of the list would be an invalid variant, which
    // differs from an empty string.
    EXPECT_EQ(children.at(1).toMap().value(QStringLiteral("title")), QVariant(QString("")));
    const QVariantMap stackList = children.first().toMap();
    EXPECT_FALSE(stackList.contains(QStringLiteral("cases")));
    const QVariantList notes = stackList.value(QStringLiteral("notes")).toList();
    ASSERT_EQ(notes.size(), 1);
    const QVariantList facets = notes.first().toMap().value(QStringLiteral("noteFacets")).toList();
    ASSERT_EQ(facets.size(), 2);
    // The text of a facet is nested in a dictionary of its own instead of standing in the facet's
    // list.
    EXPECT_EQ(facets.first().toMap().value(QStringLiteral("scalableText")).toMap().value(QStringLiteral("plainString")),
        QVariant(QStringLiteral("Q")));

    // Every media blob is a file of Archive/Media named in the list, and nothing else is there.
    QStringList named;
    for (const QString &key : { QStringLiteral("imageMediaFile"), QStringLiteral("imageThumbnailMediaFile") }) {
        // In the list "data" is the name of a file and not the blob itself. The thumbnail is
        // expected as well, although the test added just the image.
        const QString name = facets.at(1).toMap().value(key).toMap().value(QStringLiteral("data")).toString();
        ASSERT_FALSE(name.isEmpty()) << key.toStdString();
        named.append(name);
    }
    // The first name is still the full image here, because the loop took that key first; sorting
    // the names below gives up that order.
    EXPECT_EQ(testfiles::readFile(unpacked + QStringLiteral("/Archive/Media/") + named.first()),
        note->noteFacets().at(1)->imageMediaFile()->data());
    named.sort();
    // Equality works both ways: a blob that was not written and a file that no list names would
    // both fail here.
    EXPECT_EQ(QDir(unpacked + QStringLiteral("/Archive/Media")).entryList(QDir::Files, QDir::Name), named);
    EXPECT_EQ(
        QDir(unpacked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { QStringLiteral("Archive") });
}

// The list is read as its notes are made, never parsed whole first: a cancel is heard
// part-way, before the reader has come to damage near the list's end, which a reader of the
// whole list would have refused first; without the cancel the damage is found there, and
// the notes made before it go too.
TEST_F(TavloraArchiveTest, ACancelIsHeardWhileTheListIsReadAndLateDamageLeavesNothing)
{
    RZManualCase *stack = addStack(QStringLiteral("Many"));
    // Enough notes for several progress reports, one in twenty notes, and for several batches of
    // 50.
    for (int i = 0; i < 200; ++i)
        addNote(stack, { QStringLiteral("question %1").arg(i), QStringLiteral("answer %1").arg(i) });
    save();
    const QString unpacked = filePath(QStringLiteral("unpacked"));
    ns::Error error;
    ASSERT_TRUE(zip::unzip(exportCases({ stack }), unpacked, {}, &error));
    // The list comes from a real export and is then cut, so that everything before the cut is as
    // the exporter writes it and the importer has nothing to refuse early on.
    QByteArray list = testfiles::readFile(unpacked + QStringLiteral("/Archive/Data.plist"));
    // Its last note's facets left open.
    list.truncate(list.lastIndexOf("</array>"));
    const QString damaged = makeArchive({ { "Archive/Data.plist", list } });
    // The exported stack goes before the snapshots are taken, so that a note left behind by an
    // import could not be mistaken for an original.
    context()->deleteObject(stack);
    save();
    const QStringList before = librarySnapshot();
    const QStringList storedBefore = storedContents(context());

    // Both rounds read the same damaged file, which shows that the cancel alone makes the
    // difference between the two errors.
    for (const bool cancelling : { true, false }) {
        SCOPED_TRACE(cancelling ? "cancelled" : "read to the damage");
        RZTavloraArchiveImporter importer;
        // Several batches are saved before the reader comes to the damage, so the second round
        // also shows that notes from saved batches are taken back.
        importer.setNotesPerBatch(50);
        QList<float> reported;
        importer.setImportProgressBlock([&](float fraction) {
            reported.append(fraction);
            // The report of 0 at the start is let through. The first one above it comes with the
            // 20th note, in the middle of the list and of a batch.
            if (cancelling && fraction > 0.0f)
                importer.cancel();
        });
        EXPECT_FALSE(importer.importFromPath(damaged, library(), &error));
        if (cancelling) {
            EXPECT_EQ(error.code(), RZUserCancelledErrorCode);
            // The report at the start and the one at note 20: a third would mean that the import
            // read on for at least 20 notes after the cancel.
            EXPECT_EQ(reported.size(), 2);
        } else {
            EXPECT_EQ(error.localizedDescription(), QStringLiteral("Tavlora could not read the archive."));
            // More than the start and one further report, so the notes before the damage were
            // being imported when it was met.
            EXPECT_GT(reported.size(), 2);
        }
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_EQ(storedContents(context()), storedBefore);
    }
}

// A note list of another version than the one written today is read by the generic reader,
// which makes whatever object the list names. Such a list, and the media lists of a current
// one, name objects beyond the note: its stack, a facet's note, a medium's facet, its prompts
// and study events. What the archive brings is its tree: each note with its facets, their
// media and its tags, in the stack that holds it, and nothing else, also once reopened.
TEST_F(TavloraArchiveTest, NoteListsOfAnyVersionBringTheirNoteAndNothingBesideIt)
{
    // Something to keep: the counts below are compared with a library that is not empty.
    addNote(addStack(QStringLiteral("Existing")), { QStringLiteral("kept") });
    save();
    const qsizetype stacksBefore = m_fixture.count(QStringLiteral("RZManualCase"));
    const qsizetype notesBefore = m_fixture.count(QStringLiteral("RZNote"));

    // A stack named by the older note. Were it made, the count of stacks would rise by two instead
    // of one.
    const QVariantMap elsewhere { { "propertyListVersion", 0 }, { "title", "Elsewhere" } };
    // A whole note hidden in other objects' lists. It is named by a facet and by a tag of the
    // older note, and by a medium's facet in the current one; each time it was made would raise
    // the count of notes.
    const QVariantMap strayNote { { "propertyListVersion", 0 },
        { "noteFacets", QVariantList { QVariantMap { { "plainString", "stray" } } } } };
    // The shape of version 0: the text stands directly in the facet's list, without the nested
    // dictionary. The note also names a stack, prompts and study events, which carry "stale" so
    // that they can be recognised later.
    const QVariantMap olderNote { { "propertyListVersion", 0 }, { "isFlagged", true }, { "manualCase", elsewhere },
        { "noteFacets",
            QVariantList {
                QVariantMap { { "propertyListVersion", 0 }, { "plainString", "front" }, { "note", strayNote },
                    { "imageMediaFile",
                        QVariantMap { { "data", "pic" }, { "type", "png" },
                            { "noteFacetOfAudio", QVariantMap { { "plainString", "stray facet" } } } } } },
                QVariantMap { { "propertyListVersion", 0 }, { "plainString", "back" },
                    { "promptFacetPermutation", QVariantMap { { "promptFacetIdentifier", "stale" } } } } } },
        { "facetPermutations", QVariantList { QVariantMap { { "promptFacetIdentifier", "stale" } } } },
        { "studyEvents",
            QVariantList { QVariantMap { { "promptFacetIdentifier", "stale" }, { "answeredCorrectly", true } } } },
        { "tags", QVariantList { QVariantMap { { "label", "older" }, { "notes", QVariantList { strayNote } } } } } };
    // The shape of version 1, with the text nested. Its stray objects hang below the image, so the
    // limits of the import are tested inside media lists too.
    const QVariantMap currentNote { { "propertyListVersion", 1 }, { "appearsInSlideshows", true },
        { "noteFacets",
            QVariantList { QVariantMap { { "propertyListVersion", 1 }, { "orderIndex", 0 },
                { "appearsInSlideshows", true }, { "isFactual", true }, { "canBePrompt", true },
                { "scalableText", QVariantMap { { "plainString", "current" } } },
                { "imageMediaFile",
                    QVariantMap { { "propertyListVersion", 1 }, { "data", "pic" }, { "type", "png" },
                        { "noteFacetOfImage",
                            QVariantMap { { "plainString", "stray" }, { "note", strayNote } } } } } } } } };
    // Both versions go into one stack, which shows that the version is looked at note by note and
    // not once for the archive.
    const QVariantMap root { { "propertyListVersion", 1 },
        { "cases",
            QVariantList { QVariantMap { { "title", "Older" }, { "propertyListVersion", 1 },
                { "notes", QVariantList { olderNote, currentNote } } } } } };
    ns::Error error;
    // The list is input here and not what is being tested, so the program's own writer may make
    // it.
    const QByteArray list = ns::PropertyList::write(root, ns::PropertyList::Format::Xml, &error);
    ASSERT_FALSE(list.isEmpty()) << error.debugDescription().toStdString();
    // Both notes name the same file "pic", so one file has to serve two media.
    ASSERT_TRUE(
        import(makeArchive({ { "Archive/Data.plist", list }, { "Archive/Media/pic", pngBytes(Qt::green) } }), &error))
        << error.debugDescription().toStdString();
    save();

    // The first round looks at the objects as the import left them, the second at what is read
    // back from the store. An object that was saved but is not reachable in the first round would
    // still show up in the second.
    for (const bool reopened : { false, true }) {
        SCOPED_TRACE(reopened ? "reopened" : "imported");
        if (reopened) {
            // The library is let go before a new one is made on the same fixture, so that the
            // second round cannot see objects still in memory.
            m_fixture.library.reset();
            ASSERT_TRUE(m_fixture.make());
            ASSERT_EQ(m_fixture.load(), 1);
        }
        // One new stack and two new notes, although the lists name another stack and the stray
        // note several times over.
        EXPECT_EQ(m_fixture.count(QStringLiteral("RZManualCase")), stacksBefore + 1);
        EXPECT_EQ(m_fixture.count(QStringLiteral("RZNote")), notesBefore + 2);
        EXPECT_EQ(objectsOutsideTheTree(*m_fixture.context()), QStringList());
        const QList<RZCase *> roots = rootUserCases();
        ASSERT_EQ(roots.size(), 2);
        EXPECT_EQ(roots.last()->title(), QStringLiteral("Older"));
        const QList<RZNote *> notes = roots.last()->orderedNotes();
        ASSERT_EQ(notes.size(), 2);
        // The two facets given an image, "front" and "current", are the ones marked true; "back"
        // has none. The stray texts must not appear among them.
        EXPECT_EQ(facetsOf(notes.at(0)), (QList<FacetSummary> { { "front", true }, { "back" } }));
        EXPECT_EQ(facetsOf(notes.at(1)), (QList<FacetSummary> { { "current", true } }));
        // What the older list holds of the note itself is still read.
        EXPECT_TRUE(notes.at(0)->isFlagged());
        QStringList tags;
        for (RZTag *tag : notes.at(0)->orderedTags())
            tags.append(tag->label());
        EXPECT_EQ(tags, QStringList { QStringLiteral("older") });
        // Their schedules start anew in the stack, with nothing of the history the list names.
        for (RZNote *note : notes) {
            // The prompts have to be made from the facets in the stack, as the ones named in the
            // list are not taken over.
            EXPECT_TRUE(hasPromptsOfAllFacets(note));
            // Resetting a schedule leaves events of its own, so the list of events need not be
            // empty; an answered one could have come only from the archive. On a failure the
            // identifier is printed, which would be "stale" for such an event.
            for (RZStudyEvent *event : note->studyEvents())
                EXPECT_TRUE(event->isResetEvent()) << event->promptFacetIdentifier().toStdString();
        }
    }
}

TEST_F(TavloraArchiveTest, TheSampleArchiveImports)
{
    const QString sample
        = ns::Bundle::main().pathForResource(QStringLiteral("RZSampleData"), QStringLiteral("tavlora"));
    ASSERT_FALSE(sample.isEmpty());
    ns::Error error;
    ASSERT_TRUE(import(sample, &error)) << error.debugDescription().toStdString();
    save();
    const QList<RZCase *> roots = rootUserCases();
    // The test adds no cases itself, so the one root is the sample's group.
    ASSERT_EQ(roots.size(), 1);
    auto *group = dynamic_cast<RZCollectionCase *>(roots.first());
    ASSERT_TRUE(group);
    EXPECT_EQ(group->title(), QStringLiteral("Sample Notes"));
    QStringList stacks;
    qsizetype notes = 0;
    qsizetype images = 0;
    for (RZCase *child : group->orderedCases()) {
        stacks.append(child->title());
        for (RZNote *note : child->orderedNotes()) {
            ++notes;
            // An image counts only when its blob has bytes, so a media file missing from the
            // sample lowers the sum below 3 instead of passing unseen.
            for (RZNoteFacet *facet : note->noteFacets())
                images += facet->hasImage() && !facet->imageMediaFile()->data().isEmpty() ? 1 : 0;
        }
    }
    // The order matters as well: it is the order in which the archive lists the stacks.
    EXPECT_EQ(stacks, QStringList({ "Welcome", "World Capitals", "Colours" }));
    EXPECT_EQ(notes, 12);
    EXPECT_EQ(images, 3);
}

TEST_F(TavloraArchiveTest, WhatIsNotAWholeLibraryArchiveIsReportedOrReadAsAStudyArchive)
{
    // The file that is no zip makes the importer log this warning, which the test declares
    // beforehand; the other archives below can be unzipped.
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("Could not unzip archive: Error Domain=ZipErrorDomain Code"));
    // With a note already in the library, the comparison with the snapshot can also show that
    // existing content is left alone.
    addNote(addStack(QStringLiteral("Existing")), { QStringLiteral("kept") });
    save();
    const QStringList before = librarySnapshot();
    struct Case {
        const char *what;
        QString path;
        qint64 code;
        QString description;
    };
    // Each entry stops at another point: at the unzipping, at the look for the two known layouts,
    // at a dictionary that is left open, and at a list that can be read but starts with an array.
    // The last two give the user the same message.
    const Case cases[] = {
        { "not a zip", writeFile(QStringLiteral("text.tavlora"), "plain text"), RZErrorCodeUnexpectedFailure,
            QStringLiteral("Tavlora could not unzip the archive.") },
        { "a zip of something else", makeArchive({ { "Notes/readme.txt", "hello" } }),
            RZErrorCodeNotFetchedOrUnsupported, QStringLiteral("Data format is not supported.") },
        { "a Data.plist that is no property list", makeArchive({ { "Archive/Data.plist", "<plist><dict>" } }),
            RZErrorCodeUnexpectedFailure, QStringLiteral("Tavlora could not read the archive.") },
        { "a Data.plist that is no dictionary",
            makeArchive({ { "Archive/Data.plist",
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>" } }),
            RZErrorCodeUnexpectedFailure, QStringLiteral("Tavlora could not read the archive.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ns::Error error;
        EXPECT_FALSE(import(c.path, &error));
        EXPECT_EQ(error.domain(), RZErrorDomain);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.localizedDescription(), c.description);
        // A refused archive must leave nothing waiting in the library's context, where the next
        // save would store it.
        EXPECT_FALSE(context()->hasChanges());
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }

    // A study archive under the name of a zip is read as one.
    ASSERT_TRUE(import(makeArchive({ { "Archive/Groups/Study/Data.csv", "1 Text\nfrom a study archive\n" } })));
    save();
    // The name of the folder below "Groups" becomes the title, and the new case stands last,
    // behind "Existing".
    EXPECT_EQ(rootUserCases().last()->title(), QStringLiteral("Study"));
    // The first line of the file names the column, so the second is the first note.
    EXPECT_EQ(
        facetsOf(rootUserCases().last()->orderedNotes().first()), QList<FacetSummary> { { "from a study archive" } });
}

} // namespace
