#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "screenkit/RZChooseCaseReceiver.h"

#include <QPointer>
#include <optional>
#include <vector>

class QAction;
class RZCase;
class RZLibrary;

// Lists the user's groups and stacks, each indented below its group, and lets the user pick
// one to send out; the confirming button then opens the export screen for it.
class RZChooseCaseViewController : public ui::ViewController,
                                   public RZChooseCaseReceiver,
                                   private ui::TableViewDataSource,
                                   private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr QSize kPopoverSize { 320, 600 };

    explicit RZChooseCaseViewController(QObject *parent = nullptr);

    RZLibrary *library() const { return m_library; }
    void setLibrary(RZLibrary *library) override { m_library = library; }
    bool canSelectCollectionCases() const { return m_canSelectCollectionCases; }
    void setCanSelectCollectionCases(bool can) override { m_canSelectCollectionCases = can; }
    bool canSelectManualCases() const { return m_canSelectManualCases; }
    void setCanSelectManualCases(bool can) override { m_canSelectManualCases = can; }
    RZCase *selectedCase() const { return m_selectedCase; }
    void setSelectedCase(RZCase *aCase) override { m_selectedCase = aCase; }
    // The confirming button's title; "Done" when empty.
    QString selectionMadeButtonTitle() const;
    void setSelectionMadeButtonTitle(const QString &title) override { m_selectionMadeButtonTitle = title; }

    // The listed cases: every user group and stack, depth first from each root, as of the
    // last appearance.
    const QList<RZCase *> &cases() const { return m_cases; }
    bool canSelectCase(const RZCase *aCase) const;
    // Makes the row's case the chosen one; a row whose case cannot be chosen changes nothing.
    void chooseRow(int row);
    // Whether the confirming button is enabled: a case is chosen.
    bool canShare() const;
    // Opens the export screen for the chosen case: pushed on the pad, presented on the phone.
    void share();

    ui::TableView *tableView();
    QAction *shareButton() const { return m_shareButton; }

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender) override;

private:
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    std::optional<ns::IndexPath> willSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;

    void reloadCases();
    void updateShareButton();
    // The list on screen follows the library: a stack imported, made, renamed or deleted
    // while it shows.
    void libraryDidChange(const ns::Notification &notification);
    // Lets go of every case, which the reset takes away.
    void libraryWillReset();
    // Whether the list is on screen; hidden, it is read again when it next shows.
    bool isShown();
    void reloadShown();

    RZLibrary *m_library = nullptr;
    bool m_canSelectCollectionCases = false;
    bool m_canSelectManualCases = false;
    RZCase *m_selectedCase = nullptr;
    QString m_selectionMadeButtonTitle;
    QList<RZCase *> m_cases;
    QPointer<ui::TableView> m_tableView;
    QAction *m_shareButton = nullptr;
    std::vector<ns::NotificationObservation> m_observations;
};
