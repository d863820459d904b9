#pragma once

#include <QFrame>

class QLabel;
class QProgressBar;

// The sync progress row: a label and a progress bar, and below them how the last sync ended.
// Clicking it, or pressing Space or Return while it has the focus, starts a sync when the row
// is selectable; only then does Tab stop on it.
class RZSyncProgressCell : public QFrame
{
    Q_OBJECT

public:
    explicit RZSyncProgressCell(QWidget *parent = nullptr);

    QLabel *syncLabel() const { return m_syncLabel; }
    QProgressBar *progressView() const { return m_progressView; }
    QLabel *lastSyncLabel() const { return m_lastSyncLabel; }
    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool selectable);

Q_SIGNALS:
    void selected();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLabel *m_syncLabel;
    QProgressBar *m_progressView;
    QLabel *m_lastSyncLabel;
    bool m_selectable = false;
};
