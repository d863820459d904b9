#pragma once

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QVariant>
#include <optional>

class RZRadioListViewController;

class RZRadioListViewControllerDelegate
{
public:
    virtual ~RZRadioListViewControllerDelegate() = default;
    virtual void radioListViewControllerDidChangeSelection(RZRadioListViewController *radioList) = 0;
};

// A one-section list that marks one of its titles with a checkmark. Its owner reads the
// choice from selectedOptionIndex(), in the delegate's call after each tap or once the list
// has closed.
class RZRadioListViewController : public ui::ViewController,
                                  private ui::TableViewDataSource,
                                  private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr QSize kDefaultViewSize { 320, 500 };
    static inline const QString kCellIdentifier = QStringLiteral("Cell");

    explicit RZRadioListViewController(QObject *parent = nullptr);

    const QStringList &options() const { return m_options; }
    void setOptions(const QStringList &options);
    // An index outside the options (the "not found" -1 of a presenter, say) marks no row.
    qsizetype selectedOptionIndex() const { return m_selectedOptionIndex; }
    void setSelectedOptionIndex(qsizetype index);
    // The row with the checkmark; none while the index lies outside the options.
    std::optional<qsizetype> checkedRow() const;
    // Whatever the presenter attaches to tell its lists apart; never read here.
    const QVariant &representedObject() const { return m_representedObject; }
    void setRepresentedObject(const QVariant &object) { m_representedObject = object; }
    QSize viewSize() const { return preferredContentSize(); }
    void setViewSize(const QSize &size) { setPreferredContentSize(size); }
    // Not owned; told after every tap.
    void setDelegate(RZRadioListViewControllerDelegate *delegate) { m_delegate = delegate; }
    RZRadioListViewControllerDelegate *delegate() const { return m_delegate; }

    // What a tap on the row does: the row takes the checkmark and the delegate is told, also
    // when the row had it already. Rows outside the options are no rows: nothing happens.
    void chooseRow(qsizetype row);

    ui::TableView *tableView();

protected:
    QWidget *loadView() override;

private:
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    void reload();

    QStringList m_options;
    qsizetype m_selectedOptionIndex = -1;
    QVariant m_representedObject;
    RZRadioListViewControllerDelegate *m_delegate = nullptr;
    QPointer<ui::TableView> m_tableView;
};
