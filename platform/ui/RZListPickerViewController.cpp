/*
 * Holds the choice in m_selectedIndex and mirrors it in a list widget that exists only once
 * loadView has run. A row turned in the list goes through pickRow into the index, and an index set
 * by code goes through showSelectedIndex into the list, with the list's signals blocked so that it
 * does not come back as a pick. Both buttons close through dismissChooser, and the delegate reads
 * the index in viewWillDisappear.
 */
#include "platform/ui/RZListPickerViewController.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/ui/RZChooserDismissal.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

RZListPickerViewController::RZListPickerViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setPreferredContentSize(kContentSize);
}

void RZListPickerViewController::setOptions(const QStringList &options)
{
    m_options = options;
    if (m_pickerView) {
        // A current row that moved during the refill would otherwise reach pickRow and replace the
        // index; showSelectedIndex marks the right row afterwards.
        const QSignalBlocker blocker(m_pickerView);
        m_pickerView->clear();
        m_pickerView->addItems(m_options);
    }
    showSelectedIndex();
}

void RZListPickerViewController::setSelectedIndex(qsizetype index)
{
    m_selectedIndex = index;
    showSelectedIndex();
}

int RZListPickerViewController::shownRow() const
{
    return m_pickerView ? m_pickerView->currentRow() : -1;
}

void RZListPickerViewController::pickRow(qsizetype row)
{
    // The list reports -1 when it loses its current row, and that must not wipe the choice; only
    // cancel and setSelectedIndex can make it -1.
    if (row < 0 || row >= m_options.size())
        return;
    m_selectedIndex = row;
    showSelectedIndex();
}

void RZListPickerViewController::select()
{
    ui::dismissChooser(this);
}

void RZListPickerViewController::cancel()
{
    // Set before closing, because the delegate reads the index while the picker goes away.
    m_selectedIndex = -1;
    ui::dismissChooser(this);
}

QWidget *RZListPickerViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    m_pickerView = new QListWidget(root);
    m_pickerView->setObjectName(QStringLiteral("pickerView"));
    // Filled before the signal is connected, so that filling cannot count as a pick.
    m_pickerView->addItems(m_options);
    connect(m_pickerView, &QListWidget::currentRowChanged, this, [this](int row) { pickRow(row); });
    layout->addWidget(m_pickerView);

    auto *buttons = new QHBoxLayout;
    auto *cancelButton = new QPushButton(RZLocalizedString(QStringLiteral("Cancel")), root);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(cancelButton, &QPushButton::clicked, this, &RZListPickerViewController::cancel);
    auto *selectButton = new QPushButton(RZLocalizedString(QStringLiteral("Select")), root);
    selectButton->setObjectName(QStringLiteral("selectButton"));
    selectButton->setDefault(true);
    connect(selectButton, &QPushButton::clicked, this, &RZListPickerViewController::select);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    buttons->addWidget(selectButton);
    layout->addLayout(buttons);
    // Catches up with an index that was set while there was no list to mark it in.
    showSelectedIndex();
    return root;
}

void RZListPickerViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    if (m_delegate)
        m_delegate->listPickerViewControllerWillDisappear(this);
}

// With three options, index 1 marks the second row, while 7 and -1 clear the mark; m_selectedIndex
// itself is left as it is.
void RZListPickerViewController::showSelectedIndex()
{
    if (!m_pickerView)
        return;
    const QSignalBlocker blocker(m_pickerView);
    const bool shown = m_selectedIndex >= 0 && m_selectedIndex < m_options.size();
    // Through the view, which then keeps no row as no row when the list takes the focus,
    // instead of turning to the first.
    m_pickerView->setCurrentIndex(shown ? m_pickerView->model()->index(int(m_selectedIndex), 0) : QModelIndex());
}
