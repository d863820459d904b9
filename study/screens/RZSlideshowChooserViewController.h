#pragma once

#include "platform/foundation/IndexPath.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "screenkit/RZBrowseStoryboardNames.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <memory>
#include <optional>

class RZCase;
class RZCasesController;
class RZNote;
class RZSlideshow;
class RZSlideshowChooserViewController;

class RZSlideshowChooserViewControllerDelegate
{
public:
    virtual ~RZSlideshowChooserViewControllerDelegate() = default;
    // A session is ready to be presented.
    virtual void slideshowChooserViewControllerDidCompleteSetup(RZSlideshowChooserViewController *chooser)
    {
        Q_UNUSED(chooser);
    }
};

// The short table of ready-made sessions for the cases the user is looking at: continue the
// stored session, the due notes, the chosen cases in several ways, two quizzes, and a row
// that opens the custom session settings. A row whose session would be empty is greyed out.
class RZSlideshowChooserViewController : public ui::ViewController,
                                         public RZCasesControllerReceiver,
                                         private ui::TableViewDataSource,
                                         private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 50;
    // From an empty build to the alert that says so.
    static constexpr double kEmptySessionAlertDelay = 0.3;
    static constexpr QSize kContentSize { 320, 600 };
    static constexpr int kContinueSection = 0;
    static constexpr int kCustomSection = 4;

    explicit RZSlideshowChooserViewController(QObject *parent = nullptr);

    const std::shared_ptr<RZCasesController> &casesController() const { return m_casesController; }
    void setCasesController(const std::shared_ptr<RZCasesController> &casesController) override;
    // Not owned.
    RZSlideshowChooserViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(RZSlideshowChooserViewControllerDelegate *delegate) { m_delegate = delegate; }

    // The session kind a row starts; none for the continue and custom rows and for rows
    // outside the table.
    static std::optional<int> kindAtIndexPath(const ns::IndexPath &indexPath);
    bool rowIsEnabledAtIndexPath(const ns::IndexPath &indexPath);
    // Every case below and including each root case, in root order, depth first; a case
    // below two roots is listed twice.
    QList<RZCase *> casesForSession() const;
    RZSlideshow *slideshow() const;

    // "No Notes in Study Session", with one button that only closes it. For a quiz the
    // message says what its notes lack.
    enum class Quiz { None, Standard, SharedChoices };
    static std::shared_ptr<ui::AlertController> emptySessionAlert(Quiz quiz = Quiz::None);
    static Quiz quizOfKind(int kind);

    void completeSetup();
    void cancel();
    // As a tap on the row does: a disabled row does nothing.
    void tapRow(const ns::IndexPath &indexPath);

    ui::TableView *tableView();
    // Tall enough for every row: the list opens with nothing to scroll.
    QSize contentSizeForPresentation() const override;

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    int numberOfSections(ui::TableView *table) const override;
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    QString titleForHeader(ui::TableView *table, int section) const override;
    std::optional<ns::IndexPath> willSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    int heightForRow(ui::TableView *table, const ns::IndexPath &indexPath) override;

    void beginSession(const std::optional<int> &kind);
    void showEmptySessionAlert(Quiz quiz = Quiz::None);
    void pushCustomSettings();

    std::shared_ptr<RZCasesController> m_casesController;
    RZSlideshowChooserViewControllerDelegate *m_delegate = nullptr;
    QPointer<ui::TableView> m_tableView;
    // The enabling of each row, worked out when the screen comes on screen.
    QList<QList<bool>> m_enabled;
};

// The chooser's navigation stack, which also presents the session once the chooser has one
// ready: it closes and the screen that opened it presents the session screen.
class RZSlideshowChooserNavigationController : public ui::NavigationController,
                                               public RZSlideshowChooserViewControllerDelegate
{
    Q_OBJECT

public:
    explicit RZSlideshowChooserNavigationController(RZSlideshowChooserViewController *chooser);

    RZSlideshowChooserViewController *chooser() const { return m_chooser; }
    void slideshowChooserViewControllerDidCompleteSetup(RZSlideshowChooserViewController *chooser) override;

private:
    QPointer<RZSlideshowChooserViewController> m_chooser;
};
