#pragma once

#include <QLabel>

// A label with a thin rounded outline just inside its bounds, in the colour of its text.
class RZRoundedRectLabel : public QLabel
{
    Q_OBJECT

public:
    explicit RZRoundedRectLabel(QWidget *parent = nullptr);
    explicit RZRoundedRectLabel(const QString &text, QWidget *parent = nullptr);

    // A highlighted label draws its text and outline in the palette's highlighted text colour.
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_highlighted = false;
};
