#pragma once

#include "exchange/RZCloudCardSet.h"

#include <QStyledItemDelegate>
#include <functional>
#include <optional>

// What a card-set row shows, from the set's description.
struct RZCardSetCellViewModel {
    QString title;
    QString details;
    QString cardsNumber;

    explicit RZCardSetCellViewModel(const RZCloudCardSet &cardSet);
    // "Created by <author> on <date>", the date short without a time, in the user's locale;
    // "Created by <author>" or "Created on <date>" when the other is not known, empty when
    // neither is.
    static QString detailsStringFromMetadata(const RZCardSetMetadata &metadata);
};

// Draws a card-set row: the title over the details, and at the right the card count, a
// download indicator, or a tick, as the row's state says.
class RZCardSetCell : public QStyledItemDelegate
{
    Q_OBJECT

public:
    enum class State { Reused, Downloading, Downloaded, Errored };
    enum class Accessory { None, Checkmark };
    // What each part of the row shows in a state; the accessory of an errored row stays what it
    // was before.
    struct Look {
        bool showsCardsNumber = true;
        bool showsDownloadIndicator = false;
        Accessory accessory = Accessory::None;
    };
    static Look enterReusedState();
    static Look enterDownloadingState(const Look &before);
    static Look enterDownloadedState(const Look &before);
    static Look enterErroredState(const Look &before);

    struct Row {
        RZCardSetCellViewModel model;
        Look look;
    };
    using RowSource = std::function<std::optional<Row>(int row)>;

    static constexpr int kRowHeight = 56;

    RZCardSetCell(RowSource rows, QObject *parent);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    RowSource m_rows;
};
