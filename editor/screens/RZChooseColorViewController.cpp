/*
 * Keeps one colour in step with a colour dialog embedded in the screen. setColor only stores the
 * colour, viewWillAppear puts it into the dialog, and each later change there comes back through
 * changeColor. A colour set while the screen is showing reaches the picker at the next appearance.
 */
#include "editor/screens/RZChooseColorViewController.h"

#include "platform/foundation/LocalizedString.h"

#include <QColorDialog>
#include <QSignalBlocker>
#include <QVBoxLayout>

RZChooseColorViewController::RZChooseColorViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString("Color"));
    setPreferredContentSize(QSize(560, 460));
}

RZChooseColorViewController *RZChooseColorViewController::createChooseColorViewController()
{
    return new RZChooseColorViewController;
}

void RZChooseColorViewController::setColor(const QColor &color)
{
    m_color = color;
}

QColorDialog *RZChooseColorViewController::colorPickerView()
{
    // view() comes first, as the picker is made in loadView.
    view();
    return m_colorPickerView;
}

QWidget *RZChooseColorViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    // Laid into the screen as a plain widget: no buttons, no window, no loop of its own.
    m_colorPickerView = new QColorDialog(root);
    m_colorPickerView->setObjectName(QStringLiteral("colorPickerView"));
    m_colorPickerView->setWindowFlags(Qt::Widget);
    m_colorPickerView->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    connect(m_colorPickerView, &QColorDialog::currentColorChanged, this, &RZChooseColorViewController::changeColor);
    layout->addWidget(m_colorPickerView);
    return root;
}

void RZChooseColorViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // An invalid colour is shown as white. Without the blocker that could come back through
    // currentColorChanged and turn no colour into white before anything was picked.
    const QSignalBlocker quiet(m_colorPickerView);
    m_colorPickerView->setCurrentColor(m_color.isValid() ? m_color : QColor(Qt::white));
    m_colorPickerView->show();
}

void RZChooseColorViewController::changeColor(const QColor &color)
{
    m_color = color;
}
