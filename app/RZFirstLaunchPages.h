#pragma once

#include "platform/ui/ViewController.h"

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

// A page of the first-launch flow: a title, a text and, on some pages, a switch with its
// label, drawn in the flow's panel.
class RZFirstLaunchPageViewController : public ui::ViewController
{
    Q_OBJECT

public:
    RZFirstLaunchPageViewController(const QString &identifier, const QString &title, const QString &text);

    const QString &identifier() const { return m_identifier; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *descriptionLabel() const { return m_descriptionLabel; }

protected:
    QWidget *loadView() override;
    // Adds what the page shows below its text.
    virtual void addContent(QVBoxLayout *layout) { Q_UNUSED(layout); }
    // A switch with its label, added to the layout; `changed` hears every toggle.
    QCheckBox *addSwitch(QVBoxLayout *layout, const QString &objectName, std::function<void(bool on)> changed);
    QLabel *switchLabel() const { return m_switchLabel; }

private:
    QString m_identifier;
    QString m_title;
    QString m_text;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_descriptionLabel = nullptr;
    QLabel *m_switchLabel = nullptr;
};

// Offers to bring in the library of the older product.
class RZFirstLaunchMigrationViewController final : public RZFirstLaunchPageViewController
{
    Q_OBJECT

public:
    RZFirstLaunchMigrationViewController();

    bool korvantineIsUpToDate() const { return m_korvantineIsUpToDate; }
    // The older library can be asked for and the user wants it.
    bool migateDataFromKorvantine() const;
    QCheckBox *migrationSwitch() const { return m_migrationSwitch; }
    void updateViews();

protected:
    void addContent(QVBoxLayout *layout) override;
    void viewDidLoad() override;

private:
    bool m_korvantineIsUpToDate = false;
    QCheckBox *m_migrationSwitch = nullptr;
};

// Offers the sample library.
class RZFirstLaunchSamplesViewController final : public RZFirstLaunchPageViewController
{
    Q_OBJECT

public:
    RZFirstLaunchSamplesViewController();

    // No until the page has been seen, then what its switch says.
    bool importSamples() const { return m_importSamples; }
    QCheckBox *importSamplesSwitch() const { return m_importSamplesSwitch; }

protected:
    void addContent(QVBoxLayout *layout) override;
    void viewDidLoad() override;

private:
    bool m_importSamples = false;
    QCheckBox *m_importSamplesSwitch = nullptr;
};

// Offers to turn sync on.
class RZFirstLaunchSyncViewController final : public RZFirstLaunchPageViewController
{
    Q_OBJECT

public:
    explicit RZFirstLaunchSyncViewController(std::function<bool()> hasCloudAccount);

    bool sync() const { return m_sync; }
    QCheckBox *syncSwitch() const { return m_syncSwitch; }
    void updateView();

protected:
    void addContent(QVBoxLayout *layout) override;
    void viewDidLoad() override;

private:
    std::function<bool()> m_hasCloudAccount;
    bool m_sync = false;
    QCheckBox *m_syncSwitch = nullptr;
};

// The last page: its button ends the flow.
class RZFirstLaunchFinishViewController final : public RZFirstLaunchPageViewController
{
    Q_OBJECT

public:
    explicit RZFirstLaunchFinishViewController(std::function<void()> getStarted);

    // The button waits for the library: the choices are carried out in it.
    void setCanGetStarted(bool can);

protected:
    void addContent(QVBoxLayout *layout) override;

private:
    std::function<void()> m_getStarted;
    QPushButton *m_button = nullptr;
    bool m_canGetStarted = false;
};
