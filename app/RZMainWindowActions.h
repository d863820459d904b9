#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <functional>

class QAction;
class QFileDialog;
class QWidget;

namespace ns
{
class UndoManager;
} // namespace ns

// The main window's own commands, in both idioms: undo and redo of the library's changes
// (Ctrl+Z, Ctrl+Shift+Z), named after what they take back, importing a file (Ctrl+O)
// through a file dialog that does not block the window, and quitting (Ctrl+Q) as closing the
// window does, asking first where that asks. The menus show them as rows; the keys work
// wherever the main window has the focus, and Quit's in every window and alert of the program:
// the windows over the main window close first, as the user closing them would, and one that
// asks before it goes holds the quit up.
class RZMainWindowActions : public QObject
{
    Q_OBJECT

public:
    // The undo history of the library's main context; null until the library has loaded.
    using UndoManagerSource = std::function<ns::UndoManager *()>;
    // Takes a chosen file as a file opened with the program.
    using OpenFile = std::function<void(const QUrl &url)>;

    RZMainWindowActions(QWidget *window, UndoManagerSource undoManager, OpenFile openFile);

    QAction *undoAction() const { return m_undo; }
    QAction *redoAction() const { return m_redo; }
    QAction *importFileAction() const { return m_importFile; }
    QAction *quitAction() const { return m_quit; }

    // "Undo Move to Trash" for a named change, a plain "Undo" otherwise.
    QString undoTitle() const;
    QString redoTitle() const;
    bool canUndo() const;
    bool canRedo() const;
    // Brings the actions' titles up to date.
    void update();
    // Each does nothing when there is nothing to take back or bring back.
    void undo();
    void redo();
    // Opens the file dialog, or raises the one open already.
    void importFile();
    // The open file dialog; null when none is open.
    QFileDialog *fileDialog() const;

    // The dialog's filters: every kind of file the program reads, then each kind alone.
    static QStringList importFilters();

private:
    QPointer<QWidget> m_window;
    UndoManagerSource m_undoManager;
    OpenFile m_openFile;
    QAction *m_undo;
    QAction *m_redo;
    QAction *m_importFile;
    QAction *m_quit;
    QPointer<QFileDialog> m_fileDialog;
};
