#pragma once

#include <QGraphicsItem>
#include <QRectF>
#include <QString>

// The header of a box: its title at the left and its counts at the right.
class RZNoteCollectionViewBoxHeaderLayer : public QGraphicsItem
{
public:
    static constexpr double kTitleLeft = 50;
    static constexpr double kInfoRightMargin = 50;
    static constexpr double kTitleTop = 20;
    // The room the title may not take from the header's width.
    static constexpr double kTitleMargin = 300;

    explicit RZNoteCollectionViewBoxHeaderLayer(QGraphicsItem *parent = nullptr);

    qsizetype box() const { return m_box; }
    void setBox(qsizetype box) { m_box = box; }
    const QString &title() const { return m_title; }
    void setTitle(const QString &title);
    const QString &infoString() const { return m_infoString; }
    void setInfoString(const QString &infoString);
    void setFrame(const QRectF &frame);
    // The title as the header draws it.
    QString shownTitle() const;

    QRectF boundingRect() const override { return QRectF(QPointF(), m_size); }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    qsizetype m_box = -1;
    QString m_title;
    QString m_infoString;
    QSizeF m_size;
};

// The tray of one row of a box. Trays tile their box below its header; they are transparent,
// and only tell the view which row they stand for.
class RZNoteCollectionViewRowLayer : public QGraphicsItem
{
public:
    explicit RZNoteCollectionViewRowLayer(QGraphicsItem *parent = nullptr);

    qsizetype box() const { return m_box; }
    qsizetype row() const { return m_row; }
    void setBoxAndRow(qsizetype box, qsizetype row);
    bool isFirstInBox() const { return m_isFirstInBox; }
    void setIsFirstInBox(bool first) { m_isFirstInBox = first; }
    bool isLastInBox() const { return m_isLastInBox; }
    void setIsLastInBox(bool last) { m_isLastInBox = last; }
    // The row's own rectangle, in the tray's coordinates.
    const QRectF &trayRect() const { return m_trayRect; }
    void setTrayRect(const QRectF &rect) { m_trayRect = rect; }
    void setFrame(const QRectF &frame);

    QRectF boundingRect() const override { return QRectF(QPointF(), m_size); }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    qsizetype m_box = -1;
    qsizetype m_row = -1;
    bool m_isFirstInBox = false;
    bool m_isLastInBox = false;
    QRectF m_trayRect;
    QSizeF m_size;
};
