#pragma once

#include "platform/ui/RZBorderedView.h"

#include <QColor>
#include <QLabel>
#include <QPushButton>

// A titled explanation, the footer of an empty list.
class RZExplanationView : public RZBorderedView
{
    Q_OBJECT

public:
    explicit RZExplanationView(QWidget *parent = nullptr);
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *explanationLabel() const { return m_explanationLabel; }

private:
    QLabel *m_titleLabel;
    QLabel *m_explanationLabel;
};

// A large plain button; its look comes from the screen that uses it.
class RZBigWhiteButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;
};

// Colours equal by value in RGB, a grey compared as the RGB colour of the same level.
bool RZColorIsEqualToColor(const QColor &first, const QColor &second);
