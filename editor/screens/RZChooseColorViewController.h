#pragma once

#include "platform/ui/ViewController.h"

#include <QColor>
#include <QPointer>

class QColorDialog;

// Picks one colour, for a facet's background or text. The picker is the desktop's colour
// dialog laid into the screen, so that choosing never waits in a loop of its own; every
// change is the chooser's colour at once.
class RZChooseColorViewController final : public ui::ViewController
{
    Q_OBJECT

public:
    explicit RZChooseColorViewController(QObject *parent = nullptr);

    static RZChooseColorViewController *createChooseColorViewController();

    // Invalid for none.
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    QColorDialog *colorPickerView();
    // What the picker sends when its colour changes.
    void changeColor(const QColor &color);

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;

private:
    QColor m_color;
    QPointer<QColorDialog> m_colorPickerView;
};
