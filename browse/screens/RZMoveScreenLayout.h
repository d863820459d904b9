#pragma once

#include <QPointer>

class QLabel;
class QWidget;

namespace ui
{
class TableView;
} // namespace ui

namespace browse
{

// What the two move screens show: an overlay at the top (an icon, a title and a
// description) above the table of cases to choose from.
struct MoveScreenLayout {
    QPointer<QLabel> overlayIconImageView;
    QPointer<QLabel> overlayTitleLabel;
    QPointer<QLabel> overlayDescriptionLabel;
    QPointer<ui::TableView> tableView;

    // Lays the overlay and the table out in a new root widget and answers it.
    QWidget *build(const QString &tableName);
};

} // namespace browse
