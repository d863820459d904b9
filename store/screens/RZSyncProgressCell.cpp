/*
 * Builds the sync row and turns clicks and keys into its one signal, selected(). Both input
 * handlers check m_selectable, which setSelectable() changes together with the cursor and the
 * focus policy; the row starts out unselectable. The cell starts no sync itself and never fills
 * the bar or the last-sync label: its owner does that through the accessors.
 */
#include "store/screens/RZSyncProgressCell.h"

#include "platform/foundation/LocalizedString.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QVBoxLayout>

RZSyncProgressCell::RZSyncProgressCell(QWidget *parent)
    : QFrame(parent)
    , m_syncLabel(new QLabel(RZLocalizedString("Sync Now"), this))
    , m_progressView(new QProgressBar(this))
    , m_lastSyncLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("syncProgressCell"));
    // Copied once, so a later text change through syncLabel() does not reach the accessible name.
    setAccessibleName(m_syncLabel->text());
    m_syncLabel->setObjectName(QStringLiteral("syncLabel"));
    m_progressView->setObjectName(QStringLiteral("progressView"));
    m_progressView->setRange(0, 1000);
    m_progressView->setTextVisible(false);
    m_progressView->setMaximumWidth(160);
    m_lastSyncLabel->setObjectName(QStringLiteral("lastSyncLabel"));
    m_lastSyncLabel->setWordWrap(true);
    m_lastSyncLabel->setForegroundRole(QPalette::PlaceholderText);
    // Hidden until the owner has a result to show.
    m_lastSyncLabel->hide();
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->addWidget(m_syncLabel, 1);
    row->addWidget(m_progressView);
    layout->addLayout(row);
    layout->addWidget(m_lastSyncLabel);
    setFocusPolicy(Qt::NoFocus);
}

void RZSyncProgressCell::setSelectable(bool selectable)
{
    m_selectable = selectable;
    setCursor(selectable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // A row that can start nothing is no place for the keys; one that has them as it stops
    // keeps them, so that they do not jump away as the sync it started runs.
    setFocusPolicy(selectable ? Qt::StrongFocus : Qt::NoFocus);
}

void RZSyncProgressCell::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the row and released outside it starts nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_selectable)
        Q_EMIT selected();
    QFrame::mouseReleaseEvent(event);
}

void RZSyncProgressCell::keyPressEvent(QKeyEvent *event)
{
    // The focus can outlast selectability, so m_selectable is checked here too; an unused key goes
    // on to the base class.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && m_selectable) {
        Q_EMIT selected();
        return;
    }
    QFrame::keyPressEvent(event);
}
