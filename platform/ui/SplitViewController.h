#pragma once

#include "platform/ui/ViewController.h"

class QSplitter;

namespace ui
{

// Two controllers side by side, the primary (left) one collapsible. Owns those that have no
// other owner.
class SplitViewController : public ViewController
{
    Q_OBJECT

public:
    explicit SplitViewController(QObject *parent = nullptr);

    QList<ViewController *> viewControllers() const;
    void setViewControllers(ViewController *primary, ViewController *secondary);
    void setPrimaryHidden(bool hidden);
    bool isPrimaryHidden() const { return m_primaryHidden; }
    QSplitter *splitter();

protected:
    QWidget *loadView() override;
    QList<ViewController *> childViewControllersForAppearance() const override;

private:
    void place();

    ViewController *m_primary = nullptr;
    ViewController *m_secondary = nullptr;
    QSplitter *m_splitter = nullptr;
    bool m_primaryHidden = false;
};

} // namespace ui
