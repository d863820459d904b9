#pragma once

#include <QTextBrowser>

namespace ui
{

// Shows a page of the program's own HTML. Rich text runs no scripts; this view also loads
// nothing from the network and no file outside its base folder, whatever the page names,
// and hands links to the web or mail to the desktop instead of following them.
class LocalPageBrowser : public QTextBrowser
{
    Q_OBJECT
public:
    explicit LocalPageBrowser(QWidget *parent = nullptr);

    // Shows `html`, its relative images and style sheets read from `baseFolder`.
    void setPage(const QString &html, const QString &baseFolder);
    const QString &baseFolder() const { return m_baseFolder; }

    // The file a resource name leads to, or empty when it leads out of the base folder, to
    // another machine or to nothing.
    QString localPathOfResource(const QUrl &name) const;

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    QString m_baseFolder;
};

} // namespace ui
