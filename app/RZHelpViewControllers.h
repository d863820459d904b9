#pragma once

#include "app/RZHelpPages.h"
#include "platform/ui/LocalPageBrowser.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

// The help index: the topics in their sections, each opening its page; "Support ID" shows
// and copies the installation's support identifier.
class RZHelpTopicsViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate
{
    Q_OBJECT

public:
    static inline const QString kToHelpPageSegue = QStringLiteral("ToHelpPage");

    explicit RZHelpTopicsViewController(QObject *parent = nullptr);

    const QList<RZHelpSection> &sections() const { return m_sections; }
    const QHash<QString, ns::IndexPath> &indexPathsByFilename() const { return m_indexPathsByFilename; }
    const RZHelpTopic &topicForIndexPath(const ns::IndexPath &indexPath) const;

    // Opens the page of this device page name (no extension) as if its row were chosen.
    void showHelpPageWithFilename(const QString &filename);
    void showSupportId();
    void cancel();

    int numberOfSections(ui::TableView *table) const override;
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    QString titleForHeader(ui::TableView *table, int section) const override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender) override;

private:
    void openTopic(const ns::IndexPath &indexPath);

    RZHelpPages m_pages;
    QList<RZHelpSection> m_sections;
    QHash<QString, ns::IndexPath> m_indexPathsByFilename;
    ns::IndexPath m_selected;
    QPointer<ui::TableView> m_table;
};

// A page of local HTML; the kinds differ in the page they show and its resource folder.
class RZHelpPageViewController : public ui::ViewController
{
    Q_OBJECT

public:
    ui::LocalPageBrowser *webView() const { return m_webView; }

protected:
    explicit RZHelpPageViewController(QObject *parent);
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;
    // The page's HTML and the folder its relative links resolve against.
    virtual std::pair<QString, QString> page() const = 0;

    RZHelpPages m_pages;

private:
    QPointer<ui::LocalPageBrowser> m_webView;
};

class RZHelpTopicViewController : public RZHelpPageViewController
{
    Q_OBJECT

public:
    explicit RZHelpTopicViewController(QObject *parent = nullptr);
    // The page's file name with its extension.
    const QString &filename() const { return m_filename; }
    void setFilename(const QString &filename) { m_filename = filename; }

protected:
    std::pair<QString, QString> page() const override;

private:
    QString m_filename;
};

class RZAcknowledgementsViewController : public RZHelpPageViewController
{
    Q_OBJECT

public:
    explicit RZAcknowledgementsViewController(QObject *parent = nullptr);

protected:
    std::pair<QString, QString> page() const override;
};

class RZLicensesViewController : public RZHelpPageViewController
{
    Q_OBJECT

public:
    explicit RZLicensesViewController(QObject *parent = nullptr);

protected:
    std::pair<QString, QString> page() const override;
};
