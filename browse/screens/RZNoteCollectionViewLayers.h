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

// The tray of one row of a box. Trays tile their box below its header, the first reaching up
// to the header and the last down to the box's end; they are transparent.
class RZNoteCollectionViewRowLayer : public QGraphicsItem
{
public:
    explicit RZNoteCollectionViewRowLayer(QGraphicsItem *parent = nullptr);

    qsizetype box() const { return m_box; }
    qsizetype row() const { return m_row; }
    void setBoxAndRow(qsizetype box, qsizetype row);
    void setFrame(const QRectF &frame);

    QRectF boundingRect() const override { return QRectF(QPointF(), m_size); }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    qsizetype m_box = -1;
    qsizetype m_row = -1;
    QSizeF m_size;
};
