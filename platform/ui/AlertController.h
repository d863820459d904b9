#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace ui
{

struct AlertAction {
    enum class Style { Default, Cancel, Destructive };
    QString title;
    Style style = Style::Default;
    std::function<void()> handler;
};

// An alert (a message with buttons) or an action sheet (a list of choices anchored to a
// place). Shown by the Presenter; pressing any button dismisses it and then runs the
// button's handler.
class AlertController
{
public:
    enum class Style { Alert, ActionSheet };

    static std::shared_ptr<AlertController> alertControllerWithTitle(
        const QString &title, const QString &message, Style style = Style::Alert);

    const QString &title() const { return m_title; }
    const QString &message() const { return m_message; }
    Style preferredStyle() const { return m_style; }
    const QList<AlertAction> &actions() const { return m_actions; }
    QStringList buttonTitles() const;
    void addAction(AlertAction action) { m_actions.append(std::move(action)); }

private:
    AlertController(QString title, QString message, Style style);

    QString m_title;
    QString m_message;
    Style m_style;
    QList<AlertAction> m_actions;
};

} // namespace ui
