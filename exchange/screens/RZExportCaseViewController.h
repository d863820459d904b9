#pragma once

#include "exchange/RZExporter.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "screenkit/RZBrowseStoryboardNames.h"

#include <QFileDialog>
#include <QPointer>
#include <functional>
#include <memory>

namespace ui
{
class Pasteboard;
class ProgressOverlay;
} // namespace ui

// Exports one case in the format the user ticks, then mails it, saves it where the user
// chooses, or shows it in its folder. Mail and "Show in Folder" use the program's own folder
// of exports ("Shared" beside the library), whose entries older than 40 days go when the
// screen first shows. When nothing on the desktop opens that folder, or no mail program opens,
// the screen says where the file is and offers its path for the clipboard.
class RZExportCaseViewController : public ui::ViewController,
                                   public RZShareCaseReceiver,
                                   private ui::TableViewDataSource,
                                   private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr QSize kPopoverSize { 320, 600 };
    // How long the overlay stays after the file is written.
    static constexpr double kOverlayTailSeconds = 1.5;

    enum class Format { TavloraArchive = 0, StudyArchive = 1, CommaSeparatedText = 2, AnkiPackage = 3 };
    // The rows by the tags that tell them apart: the formats 0 to 3, then what is done with
    // the file.
    enum class Row { EmailFile = 10, SaveFile = 11, ShowInFolder = 16 };

    explicit RZExportCaseViewController(QObject *parent = nullptr);
    ~RZExportCaseViewController() override;

    RZCase *kase() const { return m_case; }
    void setKase(RZCase *aCase) { m_case = aCase; }
    RZLibrary *library() const { return m_library; }
    void setLibrary(RZLibrary *library) { m_library = library; }
    void setShareCase(RZCase *aCase, RZLibrary *library) override;
    // The clipboard the file's path goes to; the desktop's unless replaced. Not owned.
    void setPasteboard(ui::Pasteboard *pasteboard) { m_pasteboard = pasteboard; }

    Format format() const { return m_format; }
    // The file the last export wrote; empty before the first.
    const QString &exportPath() const { return m_exportPath; }
    bool isExporting() const { return m_exporting; }
    // Whether an export can start: none runs, and the case is still in the library.
    bool canExport() const;

    // The tag of the row at the path: a format's number in section 0, a Row's value below.
    static int tagOfRow(const ns::IndexPath &indexPath);
    static QString titleOfFormat(Format format);
    // Chooses the row of that tag as a click does.
    void chooseRowWithTag(int tag);

    static std::unique_ptr<RZExporter> exporterForFormat(Format format);
    std::unique_ptr<RZExporter> exporterForSelectedFormat() const { return exporterForFormat(m_format); }
    // The type a mail program gives the file.
    static QString mimeType(Format format);
    QString mimeType() const { return mimeType(m_format); }
    // The case's title, or "Tavlora Export" for none, made a single file name, with the
    // extension.
    static QString exportFileName(const QString &caseTitle, const QString &extension);
    static QString mailSubject(const QString &caseTitle);
    // The message that goes with the exported file: which file to attach, the text about the
    // program (its web address when one is set), and for a study archive how to open it
    // without the program.
    static QString mailBody(Format format, const QString &productWebAddress, const QString &filePath);

    // Writes the case as the chosen format to `path` under the overlay "Preparing File...",
    // which shows how far the export has come and has Cancel. The overlay goes 1.5 s after the
    // file is written, and the completion runs with the error or a null one; after a cancel it
    // goes once the export has stopped, and the completion runs with the cancelled error
    // (nothing is then at `path` that was not there before).
    void exportAndHideHUD(const QString &path, const std::function<void(const ns::Error &)> &completion);
    // Stops the export under way at its next note; nothing once its file is written.
    void cancelExport();
    // Each exports first: into a new folder of the program's exports for mail and the folder,
    // to the chosen file for a save.
    void emailExportedFile();
    void saveExportedFile();
    void showExportedFileInFolder();
    // The open save dialog; null when none is open.
    QFileDialog *saveDialog() const { return m_saveDialog; }
    void reportExportError(const QString &message);
    // The case has been sent: the screen closes.
    void completedExport();
    // Leaves the screen, stopping an export under way.
    void done();
    // Its window closed by the user: as Done.
    void dismissByUser() override { done(); }

    ui::TableView *tableView();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    int numberOfSections(ui::TableView *table) const override;
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    QString titleForHeader(ui::TableView *table, int section) const override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;

    // A new folder of the program's exports for the file; empty, with the alert shown, when
    // it cannot be made.
    QString newSharedExportPath();
    void exportIntoSharedFolder(const std::function<void(const QString &path)> &then);
    void exportToChosenFile(const QString &path);
    // The file was written, but nothing on the desktop took it on: says where it is (`message`
    // with "%@" for the path) and offers the path for the clipboard.
    void reportFileNotOpened(const QString &title, const QString &message, const QString &path);
    // The case goes with the library's reset, and the screen with it, as when the user is done.
    void libraryWillReset();

    RZCase *m_case = nullptr;
    RZLibrary *m_library = nullptr;
    Format m_format = Format::TavloraArchive;
    QString m_exportPath;
    bool m_exporting = false;
    // The exporter at work; null once its file is written or it stopped.
    std::shared_ptr<RZExporter> m_exporter;
    bool m_cleanedUpSharedFiles = false;
    QPointer<ui::TableView> m_tableView;
    QPointer<QFileDialog> m_saveDialog;
    ui::Pasteboard *m_pasteboard;
    std::unique_ptr<ui::ProgressOverlay> m_overlay;
    ns::NotificationObservation m_resetObservation;
};
