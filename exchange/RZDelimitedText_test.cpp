/*
 * Takes files through the importer into a library, and notes through the exporter into files, and
 * compares facets, prompts, errors and exact bytes. importIntoNewStack() serves the tests that
 * look only at the facets that come out; the others set up an importer themselves, to give it
 * HTML, a field limit, a cancel or no stack at all. Tests of a refused import take a snapshot of
 * the library first and compare it with the state after each case.
 */
#include "exchange/ExchangeTestSupport.h"
#include "exchange/RZDelimitedTextExporter.h"
#include "exchange/RZDelimitedTextImporter.h"
#include "model/schedulers/RZStudyScheduler.h"
#include "platform/foundation/Clock.h"

#include <QFile>

using namespace exchangetest;

namespace
{

class DelimitedTextTest : public ExchangeTest
{
protected:
    // Imports the file into a new stack; answers the stack's notes as facet summaries.
    QList<QList<FacetSummary>> importIntoNewStack(const QString &path, ns::Error *error = nullptr)
    {
        RZManualCase *stack = addStack(QStringLiteral("Target"));
        // The importer is told of the stack by object ID alone, so the stack is saved before that
        // ID is taken.
        save();
        RZDelimitedTextImporter importer;
        importer.setManualCaseObjectID(stack->objectID());
        ns::Error importError;
        const bool imported = importer.importFromPath(path, library(), &importError);
        if (error)
            *error = importError;
        // Result and error must agree: success leaves the error empty, failure sets it. A failure
        // does not end the helper, so the caller still gets the notes found and the error.
        EXPECT_EQ(imported, !importError) << importError.debugDescription().toStdString();
        QList<QList<FacetSummary>> notes;
        // The stack object is older than the import; its cached values are dropped before its
        // notes are read.
        stack->clearCache();
        for (RZNote *note : stack->orderedNotes()) {
            notes.append(facetsOf(note));
            // Checked here so that each test about facets also covers the prompts made for them.
            EXPECT_TRUE(hasPromptsOfAllFacets(note));
        }
        return notes;
    }
};

TEST_F(DelimitedTextTest, FieldsArePackedIntoFacets)
{
    writeFile(QStringLiteral("picture.png"), pngBytes(Qt::red));
    writeFile(QStringLiteral("sub/inner.png"), pngBytes(Qt::blue));
    // The file exists, so only its extension can be the reason why a field naming it stays text.
    writeFile(QStringLiteral("document.doc"), "not media");
    // Written outside the folder on purpose: the file is there, and only the way out of the folder
    // can keep it from being taken.
    writeFile(QStringLiteral("../outside.png"), pngBytes(Qt::green));
    // ASSERT, because without the link the case would be one of a missing file and would pass
    // without proving anything.
    ASSERT_TRUE(QFile::link(filePath(QStringLiteral("picture.png")), filePath(QStringLiteral("link.png"))));
    // Names an image that the relative form does import, so the case turns on the form of the path
    // alone.
    const QString absolute = filePath(QStringLiteral("picture.png"));

    struct Case {
        const char *what;
        QString row;
        QList<FacetSummary> facets;
    };
    // The true in a summary stands for an image. In picture.png,Q the image opens a facet that has
    // no text yet, so Q joins it; in picture.png,picture.png the second image finds the place
    // taken and opens a facet of its own. In Q,,A three fields give two facets, as the empty one
    // makes none.
    const Case cases[] = {
        { "two texts", "Q,A", { { "Q" }, { "A" } } },
        { "an empty field is swallowed by the next facet", "Q,,A", { { "Q" }, { "A" } } },
        { "a leading delimiter", ",A", { { "A" } } },
        { "an image joins the text before it", "Q,picture.png,A", { { "Q", true }, { "A" } } },
        { "an image first, then its text", "picture.png,Q", { { "Q", true } } },
        { "a second image opens a facet", "picture.png,picture.png", { { "", true }, { "", true } } },
        { "an image in a folder beside the file", "Q,sub/inner.png", { { "Q", true } } },
        { "a missing file is text", "Q,missing.png", { { "Q" }, { "missing.png" } } },
        { "another extension is text", "Q,document.doc", { { "Q" }, { "document.doc" } } },
        { "a name leading out of the folder is text", "Q,../outside.png", { { "Q" }, { "../outside.png" } } },
        { "an absolute path is text", "Q," + absolute, { { "Q" }, { absolute } } },
        { "a symbolic link is text", "Q,link.png", { { "Q" }, { "link.png" } } },
        { "text is trimmed", "\"  Q \n\",A", { { "Q" }, { "A" } } },
        { "a line of blanks gives one empty facet", "   ", { { "" } } },
    };
    // All cases become rows of one file, imported once, so case i must come out as note i. The
    // trimmed case holds a line break inside quotes and still counts as one row.
    QString text;
    QList<QList<FacetSummary>> expected;
    for (const Case &c : cases) {
        text += c.row + QLatin1Char('\n');
        expected.append(c.facets);
    }
    const QList<QList<FacetSummary>> notes = importIntoNewStack(writeFile(QStringLiteral("rows.csv"), text.toUtf8()));
    // ASSERT, because the loop below uses one index for the notes, the expected facets and the
    // cases.
    ASSERT_EQ(notes.size(), expected.size());
    for (qsizetype i = 0; i < notes.size(); ++i)
        EXPECT_EQ(notes.at(i), expected.at(i)) << cases[i].what;
}

TEST_F(DelimitedTextTest, ImportsIntoTheStackItIsGivenOrANewOne)
{
    RZManualCase *existing = addStack(QStringLiteral("Existing"));
    addNote(existing, { QStringLiteral("old") });
    RZNote *earlierImport = addNote(existing, { QStringLiteral("earlier") });
    // Stands for a note of an import before this one; the mark must survive the three imports into
    // the same stack.
    earlierImport->setWasInLastImport(true);
    save();

    // The extension chooses the delimiter, in any case.
    struct Case {
        const char *name;
        const char *text;
        QStringList firstNote;
    };
    // The same text is read in two ways: split at the comma it gives a and b TAB c, split at the
    // TAB it gives a,b and c.
    for (const Case &c : { Case { "rows.CSV", "a,b\tc\n", { "a", "b\tc" } },
             Case { "rows.tsv", "a,b\tc\n", { "a,b", "c" } }, Case { "rows.Txt", "a,b\tc\n", { "a,b", "c" } } }) {
        SCOPED_TRACE(c.name);
        RZDelimitedTextImporter importer;
        importer.setManualCaseObjectID(existing->objectID());
        QList<float> progress;
        importer.setImportProgressBlock([&](float fraction) { progress.append(fraction); });
        ns::Error error;
        ASSERT_TRUE(importer.importFromPath(writeFile(QString::fromLatin1(c.name), c.text), library(), &error));
        save();
        EXPECT_EQ(progress.first(), 0.0f);
        EXPECT_EQ(progress.last(), 1.0f);
        existing->clearCache();
        // Imported notes go to the end of the stack, so the last one is this round's.
        RZNote *imported = existing->orderedNotes().last();
        QStringList texts;
        for (const FacetSummary &facet : facetsOf(imported))
            texts.append(facet.text);
        EXPECT_EQ(texts, c.firstNote);
        EXPECT_TRUE(imported->wasInLastImport());
    }
    existing->clearCache();
    // The two notes from the start and one from each of the three files.
    EXPECT_EQ(existing->orderedNotes().size(), 5);
    EXPECT_EQ(facetsOf(existing->orderedNotes().first()).first().text, QStringLiteral("old"));
    EXPECT_TRUE(earlierImport->wasInLastImport());

    // Without a stack the notes go to a new one after the root cases, named after the file.
    RZDelimitedTextImporter importer;
    ns::Error error;
    ASSERT_TRUE(importer.importFromPath(
        writeFile(QStringLiteral("Capitals.csv"), "France,Paris\nItaly,Rome\n"), library(), &error));
    RZCase *last = rootUserCases().last();
    EXPECT_EQ(last->title(), QStringLiteral("Capitals"));
    // The new stack must sort after the existing one and not merely be listed last.
    EXPECT_GT(last->orderPriority(), existing->orderPriority());
    ASSERT_EQ(last->orderedNotes().size(), 2);
    EXPECT_EQ(facetsOf(last->orderedNotes().at(1)), (QList<FacetSummary> { { "Italy" }, { "Rome" } }));
}

TEST_F(DelimitedTextTest, TextCanBeTakenAsHTML)
{
    RZManualCase *stack = addStack(QStringLiteral("Target"));
    save();
    RZDelimitedTextImporter importer;
    importer.setImportTextAsHTML(true);
    importer.setManualCaseObjectID(stack->objectID());
    ns::Error error;
    ASSERT_TRUE(
        importer.importFromPath(writeFile(QStringLiteral("html.csv"), "<b>bold</b> text\n"), library(), &error));
    RZNoteFacet *facet = stack->orderedNotes().first()->noteFacets().first();
    // Taken as plain text, the field would show its tags in plainString(); taken as HTML, it keeps
    // them here and loses them there.
    EXPECT_TRUE(facet->htmlString().startsWith(QStringLiteral("<b>bold</b>")));
    EXPECT_EQ(facet->plainString(), QStringLiteral("bold text"));
}

namespace
{

// A note's facet flags, prompts (by the position of their facet, with their due flag and
// archived schedule) and the figures worked out from its answers.
QStringList promptsAndFiguresOf(RZNote *note)
{
    // Prompts name their facet by its unique identifier, which differs from note to note. The
    // position in this list takes its place, so that the lines of two notes can be compared.
    const QList<RZNoteFacet *> facets = note->noteFacets();
    QStringList lines;
    for (const RZNoteFacet *facet : facets)
        lines.append(QStringLiteral("facet factual %1 prompt %2 shown %3")
                         .arg(facet->isFactual())
                         .arg(facet->canBePrompt())
                         .arg(facet->appearsInSlideshows()));
    QStringList prompts;
    for (const RZFacetPermutation *prompt : note->facetPermutations()) {
        // Stays -1 when no facet of the note has the prompt's identifier, so a prompt left without
        // its facet shows up as a differing line.
        qsizetype position = -1;
        for (qsizetype i = 0; i < facets.size(); ++i) {
            if (facets.at(i)->uniqueId() == prompt->promptFacetIdentifier())
                position = i;
        }
        prompts.append(QStringLiteral("prompt of facet %1 due %2 schedule %3")
                           .arg(position)
                           .arg(prompt->isDueForStudy())
                           .arg(QString::fromLatin1(prompt->scheduleProgressData().toBase64())));
    }
    // The order in which a note lists its prompts is not under test, so they are sorted; the facet
    // lines above keep their order, which is.
    prompts.sort();
    lines += prompts;
    lines.append(QStringLiteral("responses %1 month %2 year %3 due %4")
                     .arg(note->numberOfResponses())
                     .arg(note->oneMonthRetentionAtLastUpdate())
                     .arg(note->oneYearRetentionAtLastUpdate())
                     .arg(note->isDueForStudy()));
    return lines;
}

} // namespace

// Imported notes get their prompts in bulk; they must be those a note typed in facet by facet
// gets, in a stack with a schedule (imported into it) and in the new stack an import makes.
TEST_F(DelimitedTextTest, ImportedNotesHaveThePromptsOfNotesTypedByHand)
{
    // Holds the time still for the whole test, so that due flags and schedules do not differ just
    // because the imported notes are made later than the typed ones.
    const ns::ScopedClock clock(QDateTime(QDate(2024, 3, 1), QTime(9, 30), Qt::UTC));
    // Rows of one, two and three fields, since the prompts depend on the facets a note has. No
    // field holds a comma or a quote, so joining them needs no quoting.
    const QList<QStringList> rows { { "Q", "A" }, { "alone" }, { "one", "two", "three" }, { "x", "y" } };
    QByteArray text;
    for (const QStringList &row : rows)
        text += row.join(QLatin1Char(',')).toUtf8() + '\n';

    // Puts each note into the stack first and then adds facet after facet, so the prompts are
    // brought up to date step by step. These notes are the yardstick for the bulk way of the
    // import.
    const auto typedByHand = [&](RZManualCase *stack) {
        QList<QStringList> notes;
        for (const QStringList &row : rows) {
            auto *note = context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
            note->addToManualCase(stack);
            for (const QString &field : row)
                note->addNoteFacet()->setAllTextWithPlainText(field);
            notes.append(promptsAndFiguresOf(note));
        }
        return notes;
    };
    const auto imported = [&](RZManualCase *stack) {
        QList<QStringList> notes;
        stack->clearCache();
        for (RZNote *note : stack->orderedNotes())
            notes.append(promptsAndFiguresOf(note));
        return notes;
    };

    RZManualCase *scheduled = addStack(QStringLiteral("Scheduled"));
    scheduled->setStudyScheduler(RZStudyScheduler::newSchedulerForStudyMode(1));
    RZManualCase *plain = addStack(QStringLiteral("Plain"));
    const QList<QStringList> expectedScheduled = typedByHand(scheduled);
    const QList<QStringList> expectedPlain = typedByHand(plain);
    // Shows that the schedule makes a difference to the lines compared. If it made none, the two
    // checks below could not tell a right schedule from a missing one.
    ASSERT_NE(expectedScheduled, expectedPlain);
    RZManualCase *target = addStack(QStringLiteral("Target"));
    // Given the same study mode as the stack the notes were typed into, so that the lines can be
    // equal.
    target->setStudyScheduler(RZStudyScheduler::newSchedulerForStudyMode(1));
    save();

    const QString path = writeFile(QStringLiteral("rows.csv"), text);
    ns::Error error;
    RZDelimitedTextImporter intoStack;
    intoStack.setManualCaseObjectID(target->objectID());
    ASSERT_TRUE(intoStack.importFromPath(path, library(), &error)) << error.debugDescription().toStdString();
    save();
    EXPECT_EQ(imported(target), expectedScheduled);

    // Given no stack, the importer makes one; the test sets no scheduler on it, so its notes are
    // held against those of the plain stack.
    RZDelimitedTextImporter intoNewStack;
    ASSERT_TRUE(intoNewStack.importFromPath(path, library(), &error)) << error.debugDescription().toStdString();
    auto *newStack = dynamic_cast<RZManualCase *>(rootUserCases().last());
    // The cast gives null when the last root case is not a manual one, and the stack is used right
    // after.
    ASSERT_TRUE(newStack);
    EXPECT_EQ(imported(newStack), expectedPlain);
}

TEST_F(DelimitedTextTest, AFailedImportLeavesTheLibraryAsItWas)
{
    RZManualCase *stack = addStack(QStringLiteral("Target"));
    addNote(stack, { QStringLiteral("kept") });
    save();
    // Taken after the save, so that it holds the stack and its note; each case below must lead
    // back to it.
    const QStringList before = librarySnapshot();

    struct Case {
        const char *what;
        QString path;
        bool cancel;
        QString domain;
        qint64 code;
    };
    // The binary text is given its length, 4 + 3 + 1 = 8 bytes, since it would otherwise end at
    // the first NUL. The file of the cancelled case is a good one, so only the cancel can make it
    // fail.
    const Case cases[] = {
        { "binary data", writeFile(QStringLiteral("binary.csv"), QByteArray("a,b\n\0\0\0\xFF", 8)), false,
            RZErrorDomain, RZErrorCodeDelimitedTextUnreadable },
        { "a missing file", filePath(QStringLiteral("missing.csv")), false, RZErrorDomain,
            RZErrorCodeDelimitedTextUnreadable },
        { "another extension", writeFile(QStringLiteral("rows.xlsx"), "a,b\n"), false, RZErrorDomain,
            RZErrorCodeNotFetchedOrUnsupported },
        { "cancelled", writeFile(QStringLiteral("rows.csv"), "a,b\nc,d\n"), true, ns::CocoaErrorDomain,
            RZUserCancelledErrorCode },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new importer for each case, so that neither a cancel nor rows already read carry over.
        RZDelimitedTextImporter importer;
        importer.setManualCaseObjectID(stack->objectID());
        // Cancelled before the import starts, so the outcome does not depend on timing.
        if (c.cancel)
            importer.cancel();
        ns::Error error;
        EXPECT_FALSE(importer.importFromPath(c.path, library(), &error));
        EXPECT_EQ(error.domain(), c.domain);
        EXPECT_EQ(error.code(), c.code);
        // Looks for changes left unsaved in the context, which a later save would otherwise write
        // to the library.
        EXPECT_FALSE(context()->hasChanges());
        stack->clearCache();
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

// Each field of a row makes a facet of one note, held whole until it is saved: a row of more
// fields than a note takes is refused with an error that names it, into a stack given or a
// new one, and the library stays as it was; a row of as many fields as it takes is imported.
TEST_F(DelimitedTextTest, ARowOfMoreFieldsThanANoteTakesIsRefused)
{
    constexpr qsizetype kFields = 4;
    RZManualCase *stack = addStack(QStringLiteral("Target"));
    addNote(stack, { QStringLiteral("kept") });
    save();
    const QStringList before = librarySnapshot();
    // Exactly at the limit with four fields; the other row, with five, is the shortest that must
    // be refused.
    const QByteArray fitting = "a,b,c,d\n";
    const QByteArray tooLong = "e,f,g,h,i\n";

    struct Case {
        const char *what;
        QByteArray text;
        bool intoNewStack;
        // Counted from 1, as in the error's message; 0 marks the case that must succeed.
        qsizetype refusedRow;
    };
    // The refused row stands first, last and in the middle, so good rows on either side of it must
    // not be imported either.
    const Case cases[] = {
        { "a first row too long, into the stack", tooLong + fitting, false, 1 },
        { "a later row too long, into the stack", fitting + fitting + tooLong, false, 3 },
        { "a later row too long, into a new stack", fitting + tooLong + fitting, true, 2 },
        { "a row as long as a note takes, into a new stack", fitting + fitting, true, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RZDelimitedTextImporter importer;
        importer.setMaximumFieldsPerRow(kFields);
        if (!c.intoNewStack)
            importer.setManualCaseObjectID(stack->objectID());
        ns::Error error;
        const bool imported = importer.importFromPath(writeFile(QStringLiteral("rows.csv"), c.text), library(), &error);
        stack->clearCache();
        if (c.refusedRow == 0) {
            ASSERT_TRUE(imported) << error.debugDescription().toStdString();
            auto *added = dynamic_cast<RZManualCase *>(rootUserCases().last());
            ASSERT_TRUE(added);
            // All the fields of a row at the limit arrive as facets, none cut off.
            EXPECT_EQ(facetsOf(added->orderedNotes().last()).size(), kFields);
            // This case adds a stack to the library and so has to stay the last one: a refused
            // case after it would no longer match the snapshot.
            continue;
        }
        EXPECT_FALSE(imported);
        EXPECT_EQ(error.domain(), RZErrorDomain);
        EXPECT_EQ(error.code(), RZErrorCodeDelimitedTextUnreadable);
        // The 4 in the text is kFields written out, so the two must be changed together.
        EXPECT_EQ(error.localizedDescription(),
            QStringLiteral("Row %1 of the file has more than 4 fields, more than a note can take.").arg(c.refusedRow));
        EXPECT_FALSE(error.localizedRecoverySuggestion().isEmpty());
        EXPECT_FALSE(context()->hasChanges());
        EXPECT_EQ(librarySnapshot(), before);
    }
}

TEST_F(DelimitedTextTest, ExportWritesExactBytes)
{
    RZManualCase *stack = addStack(QStringLiteral("Stack"));
    addNote(stack, { QStringLiteral("Q"), QStringLiteral("A") });
    addNote(stack, { QStringLiteral("a, comma"), QStringLiteral("say \"hi\""), QStringLiteral("two\nlines") });
    // The empty second facet still has its delimiter before it, so the line ends in one.
    addNote(stack, { QStringLiteral("Q"), QString() });
    // A note without facets, which is exported as an empty line.
    addNote(stack, {});
    addNote(stack, { QStringLiteral("tab\there") });
    RZNote *html = addNote(stack, { QString() });
    html->noteFacets().first()->setAllTextWithHTMLText(QStringLiteral("<i>x</i> &amp; y"));
    save();

    struct Case {
        const char *what;
        QChar delimiter;
        bool textIsHTML;
        QString type;
        QString text;
    };
    // What gets quoted depends on the delimiter. The text a, comma is quoted in the first case
    // only; the one with a TAB is bare there and quoted when TABs delimit. The line break forces
    // quotes in both plain cases, but as HTML it is written as a br tag and needs none.
    const Case cases[] = {
        { "commas", QLatin1Char(','), false, QStringLiteral("csv"),
            QStringLiteral("Q,A\n\"a, comma\",\"say \"\"hi\"\"\",\"two\nlines\"\nQ,\n\ntab\there\nx & y\n") },
        { "TABs", QLatin1Char('\t'), false, QStringLiteral("tsv"),
            QStringLiteral("Q\tA\na, comma\t\"say \"\"hi\"\"\"\t\"two\nlines\"\nQ\t\n\n\"tab\there\"\nx & y\n") },
        { "HTML", QLatin1Char(';'), true, QStringLiteral("txt"),
            // The delimiter inside a character entity quotes the field too.
            QStringLiteral("Q;A\na, comma;\"say &quot;hi&quot;\";two<br />lines\nQ;\n\n\"tab &nbsp; here\"\n"
                           "\"<i>x</i>&nbsp;&amp; y\"\n") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RZDelimitedTextExporter exporter;
        exporter.setDelimiter(c.delimiter);
        exporter.setTextIsHTML(c.textIsHTML);
        EXPECT_EQ(exporter.exportType(), c.type);
        QList<float> progress;
        exporter.setProgressUpdateBlock([&](float fraction) { progress.append(fraction); });
        // The type is also the extension, so the three cases write three different files.
        const QString path = filePath(QStringLiteral("export.") + c.type);
        ns::Error error;
        ASSERT_TRUE(exporter.exportCases({ stack }, context(), path, &error)) << error.debugDescription().toStdString();
        // Compares whole files as bytes, so the byte-order mark, the byte order and the last line
        // feed count as well.
        EXPECT_EQ(testfiles::readFile(path), utf16(c.text));
        EXPECT_TRUE(risesFromStartToEnd(progress));
    }
}

TEST_F(DelimitedTextTest, ExportThenImportGivesTheSameTexts)
{
    RZManualCase *stack = addStack(QStringLiteral("Stack"));
    // Covers a delimiter, a quote, a line break and characters outside ASCII. There are no empty
    // texts and no blanks at either end, since the import drops the first and trims the second,
    // and the round trip would not be exact.
    const QList<QStringList> texts { { "Q", "A" }, { "a, comma", "say \"hi\"", "two\nlines" },
        { "\u00E9t\u00E9", "\U0001F600" } };
    for (const QStringList &note : texts)
        addNote(stack, note);
    save();
    RZDelimitedTextExporter exporter;
    const QString path = filePath(QStringLiteral("round.csv"));
    ns::Error error;
    ASSERT_TRUE(exporter.exportCases({ stack }, context(), path, &error));

    QList<QList<FacetSummary>> expected;
    for (const QStringList &note : texts) {
        QList<FacetSummary> facets;
        for (const QString &text : note)
            facets.append({ text });
        expected.append(facets);
    }
    // The import goes into a second stack, so the notes exported from the first cannot be mistaken
    // for imported ones.
    EXPECT_EQ(importIntoNewStack(path), expected);
}

TEST_F(DelimitedTextTest, AFailedExportLeavesNoFile)
{
    RZManualCase *stack = addStack(QStringLiteral("Stack"));
    addNote(stack, { QStringLiteral("Q") });
    save();
    RZDelimitedTextExporter exporter;
    struct Case {
        const char *what;
        QString path;
    };
    // Puts a folder where the export file should go; ASSERT, because without it the export would
    // succeed.
    ASSERT_TRUE(QDir().mkpath(filePath(QStringLiteral("taken.csv"))));
    for (const Case &c : { Case { "a folder in the way", filePath(QStringLiteral("taken.csv")) },
             Case { "a missing folder", filePath(QStringLiteral("missing/export.csv")) } }) {
        SCOPED_TRACE(c.what);
        ns::Error error;
        EXPECT_FALSE(exporter.exportCases({ stack }, context(), c.path, &error));
        EXPECT_FALSE(error.isNull());
    }
    // The folder in the way must outlive the failed export, and the missing folder must not be
    // made for its sake.
    EXPECT_TRUE(QFileInfo(filePath(QStringLiteral("taken.csv"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(filePath(QStringLiteral("missing"))));
}

} // namespace
