/*
 * Drives the export screen the way a user would and checks the files, mail links, alerts and
 * progress overlays that result. The fixture fills one stack with three notes, present() puts the
 * screen up over rootScreen, and rows are chosen by their tags. The export itself runs in the
 * background, so a test waits with finishExport(), or a wait of its own, before it looks at
 * results. What the desktop was asked to open and what the overlay showed are read from the base
 * fixture's fields, such as opened and overlayTexts, while opens and cancelOverlays steer the
 * replies. Some tests skip the screen and call its static helpers or the rzexport functions
 * directly.
 */
#include "exchange/screens/RZExportCaseViewController.h"

#include "exchange/RZAnkiPackageExporter.h"
#include "exchange/RZDelimitedTextExporter.h"
#include "exchange/RZDocumentsManager.h"
#include "exchange/RZStudyArchiveExporter.h"
#include "exchange/RZTavloraArchiveExporter.h"
#include "exchange/screens/ExchangeScreensTestSupport.h"
#include "exchange/screens/RZExchangeStoryboardNames.h"
#include "exchange/screens/RZSharedExports.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/PopoverController.h"

#include <QFileDialog>
#include <QTimeZone>
#include <QUrlQuery>

using namespace exchangetest;
using Format = RZExportCaseViewController::Format;

namespace
{

// One facet as a round trip must keep it: its text and its picture's bytes.
struct FacetContent {
    QString text;
    // Empty when the facet has no picture. The raw bytes are compared, so a picture that came back
    // re-encoded would count as changed.
    QByteArray image;
    bool operator==(const FacetContent &other) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and prints failed comparisons with
// it. It marks that a picture is there but not its bytes, so two facets that differ just in those
// bytes print alike.
void PrintTo(const FacetContent &facet, std::ostream *out)
{
    *out << "{" << facet.text.toStdString() << (facet.image.isEmpty() ? "" : " +image") << "}";
}

// Copies notes into plain values, the outer list by note and the inner one by facet, both in
// order. An imported stack consists of different objects from the exported one, so the two can be
// compared by content alone.
QList<QList<FacetContent>> contentOfNotes(const QList<RZNote *> &notes)
{
    QList<QList<FacetContent>> content;
    for (RZNote *note : notes) {
        QList<FacetContent> facets;
        for (RZNoteFacet *facet : note->noteFacets())
            facets.append({ facet->plainString(), facet->hasImage() ? facet->imageMediaFile()->data() : QByteArray() });
        content.append(facets);
    }
    return content;
}

// Holds the stack that the tests export. Its notes are chosen to strain the formats: a picture,
// characters that delimited text has to quote, and a note with more facets than the others.
class ExportCaseTest : public ExchangeScreenTest
{
protected:
    void SetUp() override
    {
        ExchangeScreenTest::SetUp();
        stack = addStack(QStringLiteral("Capitals"));
        RZNote *france = addNote(stack, { QStringLiteral("France"), QStringLiteral("Paris") });
        // The picture belongs to the second facet of the first note. The round-trip test relies on
        // that position when it clears image at [0][1] for the text format.
        france->noteFacets().at(1)->addImageFileAtPath(writeFile(QStringLiteral("paris.png"), pngBytes(Qt::blue)));
        // The comma, the quotation marks and the line break each have a meaning in comma-separated
        // text, so this note comes back whole only if the exporter quotes them and the importer
        // undoes it.
        addNote(stack, { QStringLiteral("Italy, \"the boot\""), QStringLiteral("Rome\non seven hills") });
        // Three facets where the other notes have two, so a format that assumed a front and a back
        // would lose Honshu.
        addNote(stack, { QStringLiteral("Japan"), QStringLiteral("Tokyo"), QStringLiteral("Honshu") });
        save();
    }

    // The export screen in its navigation controller, presented over the window's root screen
    // as the lists present it; taken back and let go of when it goes.
    struct Shown {
        // Closing the screen can delete the controllers before this struct goes. The QPointers
        // then read null, so the destructor neither dismisses nor deletes them a second time.
        QPointer<ui::ViewController> navigation;
        QPointer<RZExportCaseViewController> screen;
        ~Shown()
        {
            // The dismissal comes before the delete, so that rootScreen is not left presenting a
            // controller that no longer exists.
            if (navigation && navigation->presentingViewController())
                navigation->dismissViewController(false);
            // Deleting through a null QPointer does nothing, which covers a screen that has
            // already gone.
            delete navigation;
        }
    };
    // Builds the screen from the storyboard, so the navigation controller and its top screen are
    // wired as they are in the program. The caller owns the result, and letting go of it takes the
    // screen down.
    std::unique_ptr<Shown> present(RZCase *aCase) const
    {
        auto shown = std::make_unique<Shown>();
        shown->navigation
            = ui::Storyboard::named(RZExchangeStoryboardNames::Sharing)
                  .instantiateViewControllerWithIdentifier(RZExchangeStoryboardNames::ShareCaseNavigation);
        shown->screen = qobject_cast<RZExportCaseViewController *>(
            qobject_cast<ui::NavigationController *>(shown->navigation.data())->topViewController());
        // The case and library are handed over before presenting, since the screen clears old
        // exports out of that library's shared folder when it loads.
        shown->screen->setShareCase(aCase, library());
        rootScreen->presentViewController(shown->navigation, false);
        return shown;
    }

    // Waits for the export to end and for its overlay to be gone as well. Checking isExporting()
    // alone could let a test read alerts or start another export with the overlay still up.
    // Callers assert the result, because later checks mean nothing if the wait failed.
    bool finishExport(Shown &shown)
    {
        return runUntil([&] { return !shown.screen->isExporting() && overlaysShown == 0; });
    }

    // Exports through the save dialog, as a user who types the file's path does.
    QString saveThroughDialog(Shown &shown, Format format, const QString &name)
    {
        // Formats and actions share one set of row tags, so the enum values serve directly as
        // tags. The format is chosen first, because the row for saving acts on whichever format is
        // ticked at that moment.
        shown.screen->chooseRowWithTag(int(format));
        shown.screen->chooseRowWithTag(int(RZExportCaseViewController::Row::SaveFile));
        QFileDialog *dialog = shown.screen->saveDialog();
        EXPECT_NE(dialog, nullptr);
        // ASSERT_NE can only be used in functions that return void, so a missing dialog is
        // recorded with EXPECT_NE and then ended by an early return with an empty path.
        if (!dialog)
            return {};
        const QString path = filePath(name);
        // QFileDialog::accept() is protected, so it is invoked by name through the meta-object
        // system, and it acts on the file selected here.
        dialog->selectFile(path);
        // As the dialog's Save button does.
        QMetaObject::invokeMethod(dialog, "accept");
        EXPECT_TRUE(finishExport(shown));
        return path;
    }

    QString sharedFolder() const { return rzexport::sharedFolderPath(library()); }

    // Set anew for each test by SetUp(). The last block of FailuresShowTheirAlertAndLeaveNoFile
    // deletes the object, so nothing may use this pointer after that.
    RZManualCase *stack = nullptr;
};

TEST_F(ExportCaseTest, EachFormatHasItsExporterSetUpItsExtensionAndItsMailType)
{
    const struct {
        Format format;
        const char *extension;
        const char *mimeType;
    } formats[] = {
        { Format::TavloraArchive, "tavlora", "application/zip" },
        { Format::StudyArchive, "studyarch", "application/zip" },
        { Format::CommaSeparatedText, "csv", "text/csv" },
        { Format::AnkiPackage, "apkg", "application/octet-stream" },
    };
    for (const auto &f : formats) {
        SCOPED_TRACE(f.extension);
        const std::unique_ptr<RZExporter> exporter = RZExportCaseViewController::exporterForFormat(f.format);
        EXPECT_EQ(exporter->exportType(), QString::fromLatin1(f.extension));
        EXPECT_EQ(RZExportCaseViewController::mimeType(f.format), QString::fromLatin1(f.mimeType));
    }
    // The temporary exporter lives until the end of the whole expression, so the pointer from
    // get() is still valid while the cast and the comparison run.
    EXPECT_NE(dynamic_cast<RZTavloraArchiveExporter *>(
                  RZExportCaseViewController::exporterForFormat(Format::TavloraArchive).get()),
        nullptr);
    const auto study = RZExportCaseViewController::exporterForFormat(Format::StudyArchive);
    // A cast to a reference throws std::bad_cast on the wrong type, which fails the test instead
    // of dereferencing a null pointer.
    EXPECT_TRUE(dynamic_cast<RZStudyArchiveExporter &>(*study).includeHTML());
    const auto text = RZExportCaseViewController::exporterForFormat(Format::CommaSeparatedText);
    EXPECT_EQ(dynamic_cast<RZDelimitedTextExporter &>(*text).delimiter(), QLatin1Char(','));
    EXPECT_FALSE(dynamic_cast<RZDelimitedTextExporter &>(*text).textIsHTML());
    EXPECT_NE(
        dynamic_cast<RZAnkiPackageExporter *>(RZExportCaseViewController::exporterForFormat(Format::AnkiPackage).get()),
        nullptr);
}

// Slashes and backslashes each become a colon, and a leading dot becomes an underscore, so a title
// can neither reach into another folder nor make a hidden file. For example, ".." turns into "_.",
// and with ".apkg" added that gives "_..apkg".
TEST_F(ExportCaseTest, TheFileIsNamedByTheTitleAsOneFileName)
{
    // Each of these 300 characters takes two bytes in UTF-8, 600 in all, so the name has to be cut
    // by bytes rather than by characters.
    const QString longTitle(300, QChar(0x00e9));
    const struct {
        QString title;
        QString expected;
    } cases[] = {
        { "Capitals", "Capitals.apkg" },
        { "", "Tavlora Export.apkg" },
        { "Verbs/Nouns\\..", "Verbs:Nouns:...apkg" },
        { "..", "_..apkg" },
        { ".hidden", "_hidden.apkg" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        EXPECT_EQ(RZExportCaseViewController::exportFileName(c.title, QStringLiteral("apkg")), c.expected);
    }
    const QString name = RZExportCaseViewController::exportFileName(longTitle, QStringLiteral("studyarch"));
    // The extension with its dot takes 10 of the 255 bytes, which leaves 245 for the title: at
    // most 122 whole characters of two bytes.
    EXPECT_LE(name.toUtf8().size(), 255);
    // A whole character right before the extension shows that the cut did not split one in the
    // middle and that the extension survived it.
    EXPECT_TRUE(name.endsWith(QStringLiteral("\u00e9.studyarch")));
}

TEST_F(ExportCaseTest, TheTickMovesToTheChosenFormatAndTheSendRowsFollow)
{
    const auto shown = present(stack);
    ui::TableView *table = shown->screen->tableView();
    // Lists the text of the rows of all sections in order, with a star after a ticked one, so that
    // a single comparison covers labels, order and tick together.
    const auto ticked = [&] {
        QStringList rows;
        for (int section = 0; section < table->numberOfSections(); ++section) {
            for (int row = 0; row < table->numberOfRows(section); ++row) {
                const ui::TableViewCell cell = table->cell(ns::IndexPath { section, row });
                rows.append(cell.text + (cell.accessory == ui::TableViewCell::Accessory::Checkmark ? "*" : ""));
            }
        }
        return rows;
    };
    EXPECT_EQ(shown->screen->format(), Format::TavloraArchive);
    EXPECT_EQ(ticked(),
        (QStringList { "Tavlora Archive*", "Study Archive", "Comma-Separated Text", "Anki Package", "Email",
            "Save to File...", "Show in Folder" }));
    EXPECT_EQ(table->headerTitle(0), "Format");

    table->tapRow(ns::IndexPath { 0, 3 });
    EXPECT_EQ(shown->screen->format(), Format::AnkiPackage);
    // Tapping the ticked row again must leave it ticked: the formats behave as a choice of one,
    // not as switches.
    table->tapRow(ns::IndexPath { 0, 3 });
    EXPECT_EQ(shown->screen->format(), Format::AnkiPackage);
    EXPECT_EQ(ticked().mid(0, 4),
        (QStringList { "Tavlora Archive", "Study Archive", "Comma-Separated Text", "Anki Package*" }));
    // The tick alone marks the choice, so a tapped row must not stay highlighted.
    EXPECT_TRUE(table->indexPathsForSelectedRows().isEmpty());
    // chooseRowWithTag() takes formats and actions alike, so the tags of the second section must
    // stay clear of the format values.
    EXPECT_EQ(RZExportCaseViewController::tagOfRow(ns::IndexPath { 1, 0 }), 10);
    EXPECT_EQ(RZExportCaseViewController::tagOfRow(ns::IndexPath { 1, 1 }), 11);
}

TEST_F(ExportCaseTest, EveryFormatExportedFromTheScreenImportsBackWithItsNotesFacetsAndMedia)
{
    // Read before the first export, so all formats are measured against the same untouched
    // content.
    const QList<QList<FacetContent>> original = contentOfNotes(stack->orderedNotes());
    QList<QList<FacetContent>> textOnly = original;
    // Comma-separated text carries no pictures, so the expected content for that format is the
    // original without the one picture that SetUp() added.
    textOnly[0][1].image.clear();
    const struct {
        Format format;
        const char *name;
        QList<QList<FacetContent>> expected;
    } formats[] = {
        { Format::TavloraArchive, "Capitals.tavlora", original },
        { Format::StudyArchive, "Capitals.studyarch", original },
        { Format::CommaSeparatedText, "Capitals.csv", textOnly },
        { Format::AnkiPackage, "Capitals.apkg", original },
    };
    // One registry serves all passes and picks an importer from the file's suffix alone, so this
    // also checks that the exported extension is one the import side knows.
    RZDocumentsManager registry(library());
    for (const auto &f : formats) {
        SCOPED_TRACE(f.name);
        const auto shown = present(stack);
        const QString path = saveThroughDialog(*shown, f.format, QString::fromLatin1(f.name));
        EXPECT_TRUE(topAlertText().isEmpty()) << topAlertText().toStdString();
        ASSERT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(shown->screen->exportPath(), path);
        EXPECT_EQ(overlayTexts.last(), "Preparing File...");

        const std::unique_ptr<RZImporter> importer = registry.importerForFileType(QFileInfo(path).suffix());
        ASSERT_NE(importer, nullptr);
        ns::Error error;
        ASSERT_TRUE(importer->importFromPath(path, library(), &error)) << error.debugDescription().toStdString();
        // An import adds its stack as the last of the root cases, and earlier imports stay in the
        // library, so each pass looks at the last one.
        const RZCase *imported = rootUserCases().last();
        EXPECT_NE(imported, stack);
        EXPECT_EQ(
            contentOfNotes(RZCase::notesInUniqueLeafCasesDescendentFromCases({ rootUserCases().last() })), f.expected);
    }
}

TEST_F(ExportCaseTest, MailNamesTheFileExportedIntoTheProgramsFolderAndClosesTheScreen)
{
    const auto shown = present(stack);
    shown->screen->chooseRowWithTag(int(Format::StudyArchive));
    shown->screen->chooseRowWithTag(int(RZExportCaseViewController::Row::EmailFile));
    ASSERT_TRUE(finishExport(*shown));

    const QString path = shown->screen->exportPath();
    EXPECT_EQ(QFileInfo(path).fileName(), "Capitals.studyarch");
    EXPECT_TRUE(QFileInfo(path).isFile());
    // Taking absolutePath() twice strips the file name and then the subfolder, so the export must
    // lie exactly one level below the shared folder, as in Shared/<subfolder>/Capitals.studyarch.
    EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).absolutePath(), sharedFolder());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().scheme(), "mailto");
    // The subject and body are percent-encoded inside the mailto link, so they are decoded in full
    // before being compared with plain text.
    const QUrlQuery query(opened.first());
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Export of 'Capitals'");
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded),
        RZExportCaseViewController::mailBody(Format::StudyArchive, {}, path));
    // Mail closes the screen once the link has been opened, unlike Show in Folder, which leaves it
    // up.
    EXPECT_EQ(rootScreen->presentedViewController(), nullptr);
}

TEST_F(ExportCaseTest, TheMailTextSaysWhatToAttachAndHowToOpenAStudyArchive)
{
    const QString file = QStringLiteral("/home/user/Shared/1/Capitals.csv");
    const QString web = QStringLiteral("https://tavlora.example.org");
    const QString body = RZExportCaseViewController::mailBody(Format::CommaSeparatedText, web, file);
    EXPECT_TRUE(body.startsWith(QStringLiteral("Attach the file %1 to this email before you send it.\n\n").arg(file)));
    EXPECT_TRUE(body.endsWith(QStringLiteral("Tavlora is available from %1.\n\n").arg(web))) << body.toStdString();
    // Without a web address the sentence about where to get the program is left out, rather than
    // ending in an empty address.
    EXPECT_FALSE(RZExportCaseViewController::mailBody(Format::AnkiPackage, {}, file).contains("available from"));
    // The expected text begins with the full stop of the availability sentence, which pins the
    // order: the advice about zip files comes after it and closes the mail.
    EXPECT_TRUE(
        RZExportCaseViewController::mailBody(Format::StudyArchive, web, file)
            .endsWith(QStringLiteral(".\n\nIf you don't own Tavlora, you can change the file extension to 'zip' and "
                                     "unzip the study archive file to access its contents.")));
    // The subject keeps its ampersand as it is. Encoding belongs to the building of the link, and
    // doing it here too would encode it twice.
    EXPECT_EQ(RZExportCaseViewController::mailSubject(QStringLiteral("A & B")), "Export of 'A & B'");
}

TEST_F(ExportCaseTest, ShowInFolderOpensTheFolderOfTheExportAndTheScreenStays)
{
    const auto shown = present(stack);
    // No format is chosen first, so this exports in the one that is ticked when the screen opens,
    // the Tavlora archive.
    shown->screen->chooseRowWithTag(int(RZExportCaseViewController::Row::ShowInFolder));
    ASSERT_TRUE(finishExport(*shown));
    const QString path = shown->screen->exportPath();
    EXPECT_TRUE(QFileInfo(path).isFile());
    // The folder is opened rather than the file, since opening the file would hand it to whatever
    // program is registered for its type.
    EXPECT_EQ(opened, QList<QUrl> { QUrl::fromLocalFile(QFileInfo(path).absolutePath()) });
    EXPECT_NE(rootScreen->presentedViewController(), nullptr);
    EXPECT_TRUE(topAlertText().isEmpty());
}

// Each block presents a screen of its own, which is taken down at the end of the block. Alerts
// have to be pressed away by hand, because topAlertText() would otherwise still show the previous
// one.
TEST_F(ExportCaseTest, FailuresShowTheirAlertAndLeaveNoFile)
{
    {
        // The desktop has nothing that opens mail: the file is kept, and the user told where.
        opens = false;
        const auto shown = present(stack);
        shown->screen->chooseRowWithTag(int(RZExportCaseViewController::Row::EmailFile));
        ASSERT_TRUE(finishExport(*shown));
        EXPECT_TRUE(topAlertText().startsWith("Mail Not Opened: No mail program could be opened."));
        // The export itself succeeded and only the handing over failed, so the file must still be
        // there for the user to attach.
        EXPECT_TRUE(QFileInfo(shown->screen->exportPath()).isFile());
        EXPECT_NE(rootScreen->presentedViewController(), nullptr);
        ui::Presenter::shared().press("OK");
        opens = true;
    }
    {
        // A file that cannot be written.
        const testwarnings::ExpectedWarnings expected(QStringLiteral("The export failed"));
        const auto shown = present(stack);
        shown->screen->chooseRowWithTag(int(RZExportCaseViewController::Row::SaveFile));
        ASSERT_NE(shown->screen->saveDialog(), nullptr);
        // The folder "missing" does not exist, so the exporter has nowhere to create its file.
        const QString path = filePath(QStringLiteral("missing/Capitals.tavlora"));
        // Sending the signal directly goes past the dialog's own checks of the path, so the
        // failure arises in the export itself.
        Q_EMIT shown->screen->saveDialog()->fileSelected(path);
        ASSERT_TRUE(finishExport(*shown));
        EXPECT_TRUE(topAlertText().startsWith("Could Not Share Stack: ")) << topAlertText().toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
        ui::Presenter::shared().press("Dismiss");
    }
    {
        // A case deleted while the screen was open.
        opened.clear();
        // The screen is given the stack while it still exists, and the deletion is saved
        // afterwards, so the export has to cope with a case that vanished under an open screen.
        const auto shown = present(stack);
        context()->deleteObject(stack);
        save();
        shown->screen->chooseRowWithTag(int(RZExportCaseViewController::Row::ShowInFolder));
        ASSERT_TRUE(finishExport(*shown));
        EXPECT_EQ(topAlertText(),
            "Could Not Share Stack: An unexpected error occurred, and Tavlora could not export the stack.");
        // Requests to open something are recorded even when refused, so the mail link from the
        // first block would be here had the list not been cleared.
        EXPECT_TRUE(opened.isEmpty());
    }
}

TEST_F(ExportCaseTest, TheOverlayShowsHowFarTheExportIsAndCancelLeavesNothingBehind)
{
    {
        const auto shown = present(stack);
        const QString path = saveThroughDialog(*shown, Format::AnkiPackage, QStringLiteral("Capitals.apkg"));
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_TRUE(overlayCancels);
        ASSERT_FALSE(overlayProgress.isEmpty());
        // Reports may be skipped when they come faster than the main queue takes them, so the test
        // asks just for an order that does not go backwards and for an end at 1.0, not for
        // particular steps.
        EXPECT_TRUE(std::is_sorted(overlayProgress.cbegin(), overlayProgress.cend()));
        EXPECT_EQ(overlayProgress.last(), 1.0f);
    }
    // The cancelled export is aimed at this file, whose old content must survive, so an exporter
    // may not touch the target before its work is complete.
    const QString existing = writeFile(QStringLiteral("Kept.csv"), "what was there");
    const struct {
        const char *name;
        std::function<void(RZExportCaseViewController &)> start;
    } cases[] = {
        { "saved over a file",
            [&](RZExportCaseViewController &screen) {
                screen.chooseRowWithTag(int(Format::CommaSeparatedText));
                screen.chooseRowWithTag(int(RZExportCaseViewController::Row::SaveFile));
                // Emitting the signal goes past the dialog's own handling of a name that is
                // already taken, such as a question about overwriting.
                Q_EMIT screen.saveDialog()->fileSelected(existing);
            } },
        { "for mail",
            [](RZExportCaseViewController &screen) {
                screen.chooseRowWithTag(int(RZExportCaseViewController::Row::EmailFile));
            } },
        { "for the folder",
            [](RZExportCaseViewController &screen) {
                screen.chooseRowWithTag(int(RZExportCaseViewController::Row::ShowInFolder));
            } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = present(stack);
        // Set before the export starts, so that its overlay is cancelled as it appears, and
        // cleared again once the export has ended.
        cancelOverlays = true;
        c.start(*shown->screen);
        ASSERT_TRUE(finishExport(*shown));
        cancelOverlays = false;
        // A cancel is the user's own wish and not a failure, so no alert may follow.
        EXPECT_TRUE(topAlertText().isEmpty()) << topAlertText().toStdString();
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_EQ(testfiles::readFile(existing), "what was there");
        // Mail and Show in Folder make a subfolder for their export, and a cancel has to remove
        // that too, not just the file inside.
        EXPECT_EQ(QDir(sharedFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
        // The screen stays, ready for the next export.
        EXPECT_NE(rootScreen->presentedViewController(), nullptr);
        EXPECT_TRUE(shown->screen->canExport());
    }
}

// Once the program has begun to quit, the library's work is stopped: an export asked for then
// is cancelled as it starts, writes nothing and shows no alert.
TEST_F(ExportCaseTest, AnExportWhileTheProgramQuitsIsCancelledAndWritesNothing)
{
    const auto shown = present(stack);
    bool idle = false;
    // From here on the library accepts no new work, so exportCase() gets no token and reports a
    // cancellation without touching the exporter.
    library()->stopBackgroundWork([&idle] { idle = true; });
    shown->screen->chooseRowWithTag(int(Format::CommaSeparatedText));
    shown->screen->chooseRowWithTag(int(RZExportCaseViewController::Row::SaveFile));
    ASSERT_NE(shown->screen->saveDialog(), nullptr);
    const QString path = filePath(QStringLiteral("Capitals.csv"));
    Q_EMIT shown->screen->saveDialog()->fileSelected(path);
    ASSERT_TRUE(finishExport(*shown));
    // The callback must have run although an export was asked for after the stop, which shows that
    // the refused export does not hold up the quit.
    EXPECT_TRUE(idle);
    EXPECT_FALSE(library()->hasBackgroundWork());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(temporaryLeftovers(), QStringList());
    EXPECT_TRUE(topAlertText().isEmpty()) << topAlertText().toStdString();
}

// Closed by its window's title bar or by Escape, the screen leaves as Done leaves it: made
// anew for every case, it goes altogether.
TEST_F(ExportCaseTest, ClosingItsWindowLeavesAsDone)
{
    const std::function<void(QWidget *)> closings[] = {
        [](QWidget *window) { ui::TestDriver::closeWindow(window); },
        [](QWidget *window) { ui::TestDriver::pressKey(window, Qt::Key_Escape); },
    };
    for (const auto &close : closings) {
        const auto shown = present(stack);
        // The helpers are handed a widget from inside the screen, and the effect is expected on
        // the window that holds it.
        close(shown->screen->tableView());
        EXPECT_EQ(rootScreen->presentedViewController(), nullptr);
        // Qt carries out deleteLater() only when the deferred delete event is handled. Sending
        // those events now lets the next line tell a deleted controller from one that is merely
        // hidden.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(shown->navigation);
    }
}

TEST_F(ExportCaseTest, ExportsOlderThanFortyDaysAreRemovedWhenTheScreenLoads)
{
    // A fixed time makes the ages exact. The names below are computed from it, and the clock has
    // to be set before the screen loads and compares them.
    const QDateTime now(QDate(2024, 6, 1), QTime(12, 0), QTimeZone::utc());
    const ns::ScopedClock clock(now);
    const QString shared = sharedFolder();
    const QString outside = filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    testfiles::writeFile(QDir(outside).filePath("kept.txt"), "kept");
    // The two ages lie one day either side of the forty-day limit: 41 days must go and 39 must
    // stay. The first gives 21 April 2024 at noon UTC, so its folder is named "735393600.000000".
    const QString old = rzexport::sharedSubfolderName(now.addDays(-41));
    const QString recent = rzexport::sharedSubfolderName(now.addDays(-39));
    const QString oldLink = rzexport::sharedSubfolderName(now.addDays(-50));
    // Beside the dated folders lie names that give no date: zero, a plain word, and a number too
    // large for a double. Folders like these were not named by an export, so they must be left
    // alone.
    for (const QString &name : { old, recent, QStringLiteral("0"), QStringLiteral("notes"), QStringLiteral("1e400") })
        testfiles::writeFile(QDir(shared).filePath(name + "/Capitals.csv"), "a,b\n");
    // The link bears an old date but leads to a folder elsewhere, so the clean-up has to remove
    // the link without following it.
    ASSERT_TRUE(QFile::link(outside, QDir(shared).filePath(oldLink)));

    EXPECT_EQ(rzexport::dateOfSharedSubfolder(old), now.addDays(-41));
    EXPECT_EQ(rzexport::dateOfSharedSubfolder(QStringLiteral("0")), std::nullopt);
    EXPECT_EQ(rzexport::dateOfSharedSubfolder(QStringLiteral("notes")), std::nullopt);

    const auto shown = present(stack);
    // The removal may still be going on when present() returns, so the test waits for it instead
    // of looking once.
    ASSERT_TRUE(ns::waitUntil([&] { return !QFileInfo::exists(QDir(shared).filePath(old)); }));
    // isSymLink() asks about the link itself, whereas exists() would follow it to its target.
    ASSERT_TRUE(ns::waitUntil([&] { return !QFileInfo(QDir(shared).filePath(oldLink)).isSymLink(); }));
    // QDir::System also lists links whose target is gone, so a link left dangling would show up
    // here.
    QStringList left = QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    left.sort();
    EXPECT_EQ(left, (QStringList { "0", "1e400", recent, "notes" }));
    EXPECT_TRUE(QFileInfo(QDir(outside).filePath("kept.txt")).isFile());
}

// An exporter that fails without saying why.
class SilentlyFailingExporter final : public RZExporter
{
public:
    QString exportType() const override { return QStringLiteral("txt"); }
    bool exportCases(const QList<RZCase *> &, ns::ManagedObjectContext *, const QString &, ns::Error *) override
    {
        return false;
    }
};

// Calls exportCase() without the screen. With false returned and no error set, the completion
// would look like a success if exportCase() did not put in an error of its own.
TEST_F(ExportCaseTest, AnExporterThatFailsWithoutAnErrorIsReportedAsAFailure)
{
    ns::Error result;
    bool done = false;
    const testwarnings::ExpectedWarnings expected(QStringLiteral("The export failed"));
    rzexport::exportCase(library(), stack->objectID(), std::make_shared<SilentlyFailingExporter>(),
        filePath(QStringLiteral("out.txt")), [&](const ns::Error &error) {
            // The lambda writes to locals of the test by reference, which holds because the test
            // waits for done before it leaves.
            result = error;
            done = true;
        });
    ASSERT_TRUE(ns::waitUntil([&] { return done; }));
    EXPECT_EQ(
        std::tuple(result.domain(), result.code()), std::tuple(RZErrorDomain, qint64(RZErrorCodeUnexpectedFailure)));
}

// A desktop with nothing that opens folders, or no mail program: the export is there all the
// same, and the user is told where, with its path ready for the clipboard.
TEST_F(ExportCaseTest, ShowInFolderOrMailWithNothingToTakeTheFileSaysWhereItIsAndCopiesItsPath)
{
    const struct {
        RZExportCaseViewController::Row row;
        const char *alert;
        bool opensFolder;
    } cases[] = {
        { RZExportCaseViewController::Row::ShowInFolder,
            "Folder Not Opened: No program could open the folder. The file is at ", true },
        { RZExportCaseViewController::Row::EmailFile,
            "Mail Not Opened: No mail program could be opened. The file is at ", false },
    };
    opens = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.alert);
        opened.clear();
        // Declared before the screen, so it is destroyed after it: the screen holds only a pointer
        // to it.
        ui::MemoryPasteboard pasteboard;
        const auto shown = present(stack);
        shown->screen->setPasteboard(&pasteboard);
        shown->screen->chooseRowWithTag(int(c.row));
        ASSERT_TRUE(finishExport(*shown));
        // The user pastes this path elsewhere, so the alert and the clipboard must both use the
        // platform's own separators.
        const QString path = QDir::toNativeSeparators(shown->screen->exportPath());
        EXPECT_TRUE(QFileInfo(path).isFile());
        ASSERT_EQ(opened.size(), 1);
        // Tells the two requests apart: a folder is opened by a file URL, while mail goes through
        // a mailto link.
        EXPECT_EQ(opened.first().isLocalFile(), c.opensFolder);
        if (c.opensFolder) {
            EXPECT_EQ(opened.first(), QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        }
        EXPECT_EQ(topAlertText(), QString::fromUtf8(c.alert) + path + ".");
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Copy Path")));
        EXPECT_EQ(pasteboard.string(), path);
        EXPECT_FALSE(ui::Presenter::shared().topAlert());
        EXPECT_NE(rootScreen->presentedViewController(), nullptr);
    }
}

// On the pad the screen hangs in the Share popover. Its save dialog shows over the window, the
// popover making way for it, and the file chosen there is written though the popover has gone.
TEST_F(ExportCaseTest, InAPopoverTheSaveDialogShowsOverTheWindowAndTheFileIsWritten)
{
    ui::ViewController *navigation
        = ui::Storyboard::named(RZExchangeStoryboardNames::Sharing)
              .instantiateViewControllerWithIdentifier(RZExchangeStoryboardNames::ShareCaseNavigation);
    // A QPointer, because the screen is deleted along with its popover, and the test waits for
    // exactly that further down.
    const QPointer<RZExportCaseViewController> screen = qobject_cast<RZExportCaseViewController *>(
        qobject_cast<ui::NavigationController *>(navigation)->topViewController());
    screen->setShareCase(stack, library());
    auto *popover = new ui::PopoverController(navigation, rootScreen);
    // The popover deletes itself once dismissed. deleteLater() puts that off until control is back
    // in the event loop, since the popover is still running its own code when it calls this.
    popover->didDismiss = [popover] { popover->deleteLater(); };
    popover->presentFromRect(QRect(900, 0, 40, 20), rootScreen->view());

    screen->chooseRowWithTag(int(Format::AnkiPackage));
    screen->chooseRowWithTag(int(RZExportCaseViewController::Row::SaveFile));
    QFileDialog *dialog = screen->saveDialog();
    ASSERT_TRUE(dialog);
    driver->step(0);
    EXPECT_TRUE(dialog->isVisible());
    // The dialog's parent must be the window: as a child of the popover's content it would be
    // destroyed when the popover makes way.
    EXPECT_EQ(dialog->parentWidget(), driver->window());
    EXPECT_TRUE(ui::Presenter::shared().popovers().isEmpty());

    const QString path = filePath(QStringLiteral("Capitals.apkg"));
    dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept");
    // finishExport() reads the screen throughout, so it cannot be used where the screen goes away.
    // Its disappearance is the sign that the export is done.
    ASSERT_TRUE(runUntil([&] { return !screen; })) << "the screen goes once its export is done";
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(overlayTexts, QStringList { "Preparing File..." });
    EXPECT_TRUE(topAlertText().isEmpty());
}

} // namespace
