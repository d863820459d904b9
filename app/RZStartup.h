#pragma once

#include "app/RZLaunchOptions.h"
#include "app/RZStartupRefusal.h"
#include "platform/cloud/CKConfiguration.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class RZSingleInstance;

// What main() does before the window opens, in order: reads the command line, makes the
// documents folder, takes it from any other program (or hands the files to the program that
// holds it) and reads where synced data is kept. A start that cannot go on ends in a refusal
// that says why and what to do.
class RZStartup
{
public:
    enum class Outcome {
        Start,
        // The command line asked for its usage: helpText().
        Help,
        // The program that holds the documents folder has the files; this one ends.
        HandedOver,
        Refused,
    };

    RZStartup();
    ~RZStartup();
    RZStartup(const RZStartup &) = delete;
    RZStartup &operator=(const RZStartup &) = delete;

    // `arguments` as the program got them, its name first.
    Outcome prepare(const QStringList &arguments);

    const RZLaunchOptions &options() const { return m_options; }
    // After Start: the claim on the documents folder, kept for as long as the program runs.
    RZSingleInstance *instance() const { return m_instance.get(); }
    // After Start: where synced data is kept.
    const ck::Configuration &cloud() const { return *m_cloud; }
    const QString &helpText() const { return m_helpText; }
    const RZStartupRefusal &refusal() const { return m_refusal; }

private:
    Outcome refuse(const QString &message, const QString &suggestion, int exitStatus);

    RZLaunchOptions m_options;
    std::unique_ptr<RZSingleInstance> m_instance;
    std::optional<ck::Configuration> m_cloud;
    QString m_helpText;
    RZStartupRefusal m_refusal;
};
