/*
 * Decides from the command line whether the program starts, shows help, ends after handing its
 * files over, or refuses. It takes the options, the documents folder, the claim on that folder and
 * the cloud configuration in this order, and stops at the first that ends the launch. The claim is
 * kept in a member, so the folder stays held while this object lives.
 */
#include "app/RZStartup.h"

#include "app/RZSingleInstance.h"
#include "platform/foundation/LocalizedString.h"

#include <QDir>

RZStartup::RZStartup() = default;

// Defined where RZSingleInstance is a complete type, which deleting the held instance requires.
RZStartup::~RZStartup() = default;

RZStartup::Outcome RZStartup::prepare(const QStringList &arguments)
{
    QString message;
    switch (RZLaunchOptions::parse(arguments, &m_options, &message)) {
    case RZLaunchOptions::Parsed::Start:
        break;
    case RZLaunchOptions::Parsed::Help:
        m_helpText = message;
        return Outcome::Help;
    case RZLaunchOptions::Parsed::Refused:
        // A launcher or a file manager may pass what the program does not take.
        return refuse(message,
            RZLocalizedString("Start Tavlora without it; \"tavlora --help\" lists what the command line takes."), 2);
    }

    const QString folder = QDir::toNativeSeparators(m_options.documentsDirectory);
    // Must come before the claim, which puts its lock file in this folder and names its socket by
    // the folder's canonical path.
    if (!QDir().mkpath(m_options.documentsDirectory)) {
        return refuse(RZLocalizedString("Tavlora cannot make its documents folder %1.").arg(folder),
            RZLocalizedString("Make sure that the folder above it can be written, or start Tavlora with "
                              "\"--documents\" and a folder that can."),
            1);
    }

    m_instance = std::make_unique<RZSingleInstance>(m_options.documentsDirectory);
    switch (m_instance->claim(m_options.openedURLs, &m_refusal)) {
    case RZSingleInstance::Role::Primary:
        break;
    case RZSingleInstance::Role::HandedOver:
        return Outcome::HandedOver;
    case RZSingleInstance::Role::Refused:
        // A refused claim fills in the texts but no exit status; it is added here.
        return refuse(m_refusal.message, m_refusal.suggestion, 1);
    }

    // A launch that handed its files over has already returned, so a faulty cloud configuration
    // cannot stop it.
    ns::Error cloudError;
    m_cloud = ck::Configuration::load(m_options.cloudUrl, &cloudError);
    if (!m_cloud) {
        QString suggestion = m_options.cloudUrl.isEmpty()
            ? RZLocalizedString(
                "Correct the first line of %1, or remove that file to keep synced data on this machine.")
                  .arg(QDir::toNativeSeparators(ck::Configuration::configurationFilePath()))
            : RZLocalizedString("Start Tavlora with a usable \"--cloud\" URL, or without \"--cloud\".");
        // The loader's own advice goes first and the general advice follows, joined by a space.
        if (!cloudError.localizedRecoverySuggestion().isEmpty())
            suggestion = cloudError.localizedRecoverySuggestion() + QLatin1Char(' ') + suggestion;
        return refuse(cloudError.localizedDescription(), suggestion, 2);
    }
    return Outcome::Start;
}

RZStartup::Outcome RZStartup::refuse(const QString &message, const QString &suggestion, int exitStatus)
{
    m_refusal = { message, suggestion, exitStatus };
    return Outcome::Refused;
}
