#pragma once

#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QSize>
#include <QStringList>

class QListWidget;
class RZListPickerViewController;

class RZListPickerViewControllerDelegate
{
public:
    virtual ~RZListPickerViewControllerDelegate() = default;
    // The picker is closing, by Select, Cancel or any other way; its selectedIndex() is the
    // choice (-1 after Cancel).
    virtual void listPickerViewControllerWillDisappear(RZListPickerViewController *picker) { Q_UNUSED(picker); }
};

// One list of titles with Select and Cancel, the choice read when the picker closes.
class RZListPickerViewController : public ui::ViewController
{
    Q_OBJECT

public:
    static constexpr QSize kContentSize { 320, 216 };

    explicit RZListPickerViewController(QObject *parent = nullptr);

    const QStringList &options() const { return m_options; }
    void setOptions(const QStringList &options);
    // The row the list shows; -1 after Cancel. An index outside the options is kept but
    // shows no row, so that closing the picker without choosing hands it back unchanged.
    qsizetype selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(qsizetype index);
    // The row the list marks; -1 for none.
    int shownRow() const;
    // Not owned.
    void setDelegate(RZListPickerViewControllerDelegate *delegate) { m_delegate = delegate; }

    // What turning the list to a row does.
    void pickRow(qsizetype row);
    // Closes the picker keeping the choice.
    void select();
    // Closes the picker with selectedIndex -1.
    void cancel();

protected:
    QWidget *loadView() override;
    void viewWillDisappear(bool animated) override;

private:
    void showSelectedIndex();

    QStringList m_options;
    qsizetype m_selectedIndex = -1;
    RZListPickerViewControllerDelegate *m_delegate = nullptr;
    QPointer<QListWidget> m_pickerView;
};
