#pragma once

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QUrl>
#include <functional>
#include <optional>

class RZMainWindowActions;

// The More menu: undo, redo and importing a file, study settings, help, web card sets,
// support mail, recommendation and the About pages.
// A row whose screen is not built into the program, or whose outside service has no
// address set, is not shown.
class RZMoreViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr QSize kPopoverSize { 320, 700 };

    enum class Row {
        Undo,
        Redo,
        ImportFile,
        StudySettings,
        RateOnAppStore,
        EmailSupport,
        FrequentlyAskedQuestions,
        Forums,
        HelpTopics,
        CardSets,
        TellAFriend,
        Facebook,
        Twitter,
        Contributions,
        Licences,
    };

    // The screens the rows open come from the shell's long-lived screens; none is owned.
    struct Screens {
        ui::ViewController *studySettings = nullptr;
        ui::ViewController *contributions = nullptr;
        ui::ViewController *licences = nullptr;
        // Shows the help pages presented from the given controller; empty when there are none.
        std::function<void(ui::ViewController *)> showHelp;
        // Shows the search of the web card sets; empty when the program has none.
        std::function<void()> showCardSets;
        // The main window's undo, redo and file import; null without a main window.
        RZMainWindowActions *windowActions = nullptr;
    };

    explicit RZMoreViewController(QObject *parent = nullptr);
    void setScreens(Screens screens);

    // The rows on offer now, in order.
    QList<Row> rows() const;
    QString title(Row row) const;
    // Undo and redo are greyed out with nothing to take back or bring back.
    bool isEnabled(Row row) const;
    void choose(Row row);

    void undo();
    void redo();
    void importFile();
    void showSlideshowSettings();
    void rateInAppStore();
    void emailBrennick();
    void goToFrequentlyAskedQuestions();
    void goToForums();
    void showHelpTopics();
    void showCardSets();
    void composeTellAFriendEmail();
    enum class SocialService { Facebook, Twitter };
    void postToSocialService(SocialService service);
    void postToFacebook();
    void postToTwitter();
    void showContributions();
    void showLicences();
    // Mail to one recipient through the desktop's mail handler.
    void email(const QString &address, const QString &body);

    // The diagnostics under the user's message of a support mail.
    static QString supportMailBody(const QString &appVersion, const QString &osName, const QString &osVersion,
        std::optional<qint64> freeBytes, const QString &supportIdentifier);
    // Whole megabytes, at least two digits; "unavailable" when the size is unknown.
    static QString freeSpaceText(std::optional<qint64> freeBytes);
    static std::optional<qint64> freeSpaceOfHome();

    // ui::TableViewDataSource and delegate
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;

private:
    void push(ui::ViewController *screen);

    Screens m_screens;
    ui::TableView *m_table = nullptr;
};
