/*
 * Builds the main window's undo, redo, import and quit actions, binds their keys and runs what
 * they trigger. The undo history is fetched through a callback each time a title, a check or a
 * command needs it, so no manager is held here. Undo and redo refresh both titles after they run;
 * after a change made elsewhere the titles stay as they are until update() is called. Importing
 * builds its filters from the registered importers, keeps one dialog at a time and hands the
 * chosen file on as a URL.
 */
#include "app/RZMainWindowActions.h"

#include "app/RZOpenedURLRouter.h"
#include "exchange/RZDocumentsManager.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/FileDialogFolder.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgramWideKeys.h"

#include <QAction>
#include <QFileDialog>
#include <QHash>
#include <QWidget>

namespace
{

// What a user calls the files each importer reads.
QString kindOfFiles(const QString &importer)
{
    static const QHash<QString, const char *> kinds = {
        { QStringLiteral("RZTavloraArchiveImporter"), "Tavlora Archives" },
        { QStringLiteral("RZDelimitedTextImporter"), "Delimited Text" },
        { QStringLiteral("RZStudyArchiveImporter"), "Study Archives" },
        { QStringLiteral("RZExcelImporter"), "Spreadsheet Workbooks" },
        { QStringLiteral("RZKorvantine2LibraryImporter"), "Korvantine Libraries" },
        { QStringLiteral("RZAnkiPackageImporter"), "Flashcard Packages" },
    };
    // An importer missing from the table yields a null pointer here, and its own name then serves
    // as the title, untranslated.
    const char *kind = kinds.value(importer);
    return kind ? RZLocalizedString(QString::fromLatin1(kind)) : importer;
}

QString titled(const QString &verb, const QString &actionName)
{
    // "Undo" with "Flag" gives "Undo Flag"; an empty name gives the bare verb, without a trailing
    // space.
    return actionName.isEmpty() ? verb : QStringLiteral("%1 %2").arg(verb, actionName);
}

} // namespace

RZMainWindowActions::RZMainWindowActions(QWidget *window, UndoManagerSource undoManager, OpenFile openFile)
    : QObject(window)
    , m_window(window)
    , m_undoManager(std::move(undoManager))
    , m_openFile(std::move(openFile))
    , m_undo(new QAction(RZLocalizedString("Undo"), this))
    , m_redo(new QAction(RZLocalizedString("Redo"), this))
    , m_importFile(new QAction(RZLocalizedString("Import File..."), this))
    , m_quit(new QAction(RZLocalizedString("Quit"), this))
{
    const struct {
        QAction *action;
        const char *name;
        QKeySequence keys;
        void (RZMainWindowActions::*run)();
    } actions[] = {
        { m_undo, "undoAction", QKeySequence(Qt::CTRL | Qt::Key_Z), &RZMainWindowActions::undo },
        { m_redo, "redoAction", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), &RZMainWindowActions::redo },
        { m_importFile, "importFileAction", QKeySequence(Qt::CTRL | Qt::Key_O), &RZMainWindowActions::importFile },
    };
    for (const auto &entry : actions) {
        entry.action->setObjectName(QLatin1String(entry.name));
        entry.action->setShortcut(entry.keys);
        // Only while the main window is active: the note editor's window has its own undo,
        // and a text field keeps its own (it takes the key before any shortcut).
        entry.action->setShortcutContext(Qt::WindowShortcut);
        connect(entry.action, &QAction::triggered, this, entry.run);
        // A shortcut works only once its action belongs to a widget; this also ties the window
        // context set above to this window.
        window->addAction(entry.action);
    }
    // Quit stays out of the table because its key must work beyond this window: it gets no window
    // context and is not added to the window.
    m_quit->setObjectName(QStringLiteral("quitAction"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(m_quit, &QAction::triggered, this, [this] {
        // The windows over the main window close first, as the user closing them would: one
        // with something to lose asks, and holds the quit up until asked again.
        if (m_window && ui::Presenter::shared().closePresentedWindows())
            m_window->close();
    });
    ui::addProgramWideAction(m_quit);
}

bool RZMainWindowActions::canUndo() const
{
    // The callback itself is tested first, since calling an empty std::function throws; the
    // manager it returns may be null as well.
    const ns::UndoManager *manager = m_undoManager ? m_undoManager() : nullptr;
    return manager && manager->canUndo();
}

bool RZMainWindowActions::canRedo() const
{
    const ns::UndoManager *manager = m_undoManager ? m_undoManager() : nullptr;
    return manager && manager->canRedo();
}

QString RZMainWindowActions::undoTitle() const
{
    const ns::UndoManager *manager = m_undoManager ? m_undoManager() : nullptr;
    // The name is asked for only when there is something to undo; otherwise the empty string
    // leaves the plain verb.
    return titled(RZLocalizedString("Undo"), manager && manager->canUndo() ? manager->undoActionName() : QString());
}

QString RZMainWindowActions::redoTitle() const
{
    const ns::UndoManager *manager = m_undoManager ? m_undoManager() : nullptr;
    return titled(RZLocalizedString("Redo"), manager && manager->canRedo() ? manager->redoActionName() : QString());
}

void RZMainWindowActions::update()
{
    // Only the texts are set here, not whether the actions are enabled, so undo() and redo() check
    // for themselves.
    m_undo->setText(undoTitle());
    m_redo->setText(redoTitle());
}

void RZMainWindowActions::undo()
{
    ns::UndoManager *manager = m_undoManager ? m_undoManager() : nullptr;
    if (!manager || !manager->canUndo())
        return;
    manager->undo();
    // Both titles change: what was just undone is now what Redo names.
    update();
}

void RZMainWindowActions::redo()
{
    ns::UndoManager *manager = m_undoManager ? m_undoManager() : nullptr;
    if (!manager || !manager->canRedo())
        return;
    manager->redo();
    update();
}

QStringList RZMainWindowActions::importFilters()
{
    // `every` gathers the patterns for the combined filter, `each` one finished filter per kind.
    // For the type "csv" the pattern is "*.csv", and the filter reads "Delimited Text (*.csv)".
    QStringList every;
    QStringList each;
    const auto add = [&every, &each](const QString &title, const QStringList &types) {
        QStringList patterns;
        for (const QString &type : types)
            patterns.append(QStringLiteral("*.") + type);
        every.append(patterns);
        each.append(QStringLiteral("%1 (%2)").arg(title, patterns.join(QLatin1Char(' '))));
    };
    const RZDocumentsManager registry(nullptr);
    for (const RZImporterClass &importer : registry.importerClasses()) {
        // Without types the filter would end in empty brackets and match nothing useful.
        if (!importer.importTypes.isEmpty())
            add(kindOfFiles(importer.name), importer.importTypes);
    }
    add(RZLocalizedString("Zipped Libraries"), { RZOpenedURLRouter::kZippedLibraryExtension });
    // Importers may share an extension; it is listed once in the combined filter but stays in each
    // kind's own.
    every.removeDuplicates();
    // The combined filter goes first because the dialog starts with the first one selected.
    return QStringList { QStringLiteral("%1 (%2)").arg(
               RZLocalizedString("Files Tavlora Reads"), every.join(QLatin1Char(' '))) }
    + each;
}

QFileDialog *RZMainWindowActions::fileDialog() const
{
    return m_fileDialog;
}

void RZMainWindowActions::importFile()
{
    if (m_fileDialog) {
        m_fileDialog->raise();
        m_fileDialog->activateWindow();
        return;
    }
    auto *dialog = new QFileDialog(m_window, RZLocalizedString("Import File"));
    dialog->setObjectName(QStringLiteral("importFileDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(importFilters());
    ui::startInLastFolder(dialog);
    // Deleting the closed dialog also clears the guarded m_fileDialog, so the next call builds a
    // new one. Without this the hidden dialog would stay there and only be raised, never shown
    // again.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: the window stays usable while the dialog is open.
    dialog->setWindowModality(Qt::NonModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (!path.isEmpty() && m_openFile)
            m_openFile(QUrl::fromLocalFile(path));
    });
    m_fileDialog = dialog;
    dialog->show();
}
