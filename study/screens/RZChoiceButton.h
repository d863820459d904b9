#pragma once

#include <QPushButton>

// A quiz's choice button: it shares the row with the other choices at whatever width the
// window gives it, its title cut short with an ellipsis where it has less room than the title
// needs, rather than widening the window.
class RZChoiceButton : public QPushButton
{
public:
    RZChoiceButton(const QString &title, QWidget *parent);

    // As narrow as its letter and an ellipsis allow.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
