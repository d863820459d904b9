/*
 * Builds the widgets the move screens share, stacked in one vertical layout; the root has no
 * parent, so whoever calls build() must take it over.
 */
#include "browse/screens/RZMoveScreenLayout.h"

#include "platform/ui/RZTableView.h"
#include "platform/ui/TableView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace browse
{

QWidget *MoveScreenLayout::build(const QString &tableName)
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    const auto addLabel = [&](const QString &name) {
        auto *label = new QLabel(root);
        label->setObjectName(name);
        layout->addWidget(label);
        return label;
    };
    // The order of these calls is the order on screen, from top to bottom, with the table last.
    overlayIconImageView = addLabel(QStringLiteral("overlayIconImageView"));
    overlayTitleLabel = addLabel(QStringLiteral("overlayTitleLabel"));
    overlayDescriptionLabel = addLabel(QStringLiteral("overlayDescriptionLabel"));
    tableView = new RZLibraryTableView(root);
    tableView->setObjectName(tableName);
    layout->addWidget(tableView);
    return root;
}

} // namespace browse
