#include "app/RZStartupRefusal.h"

#include "platform/foundation/LocalizedString.h"

#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

std::unique_ptr<QMessageBox> RZStartupRefusal::makeMessageBox() const
{
    auto box = std::make_unique<QMessageBox>();
    box->setObjectName(QStringLiteral("startupRefusal"));
    box->setIcon(QMessageBox::Critical);
    box->setWindowTitle(QStringLiteral("Tavlora"));
    box->setText(message);
    box->setInformativeText(suggestion);
    // Paths and option names are copied from here into a file manager or a terminal.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setDefaultButton(box->addButton(RZLocalizedString("Quit"), QMessageBox::AcceptRole));
    return box;
}

int RZStartupRefusal::show() const
{
    std::fprintf(stderr, "%s\n%s\n", qPrintable(message), qPrintable(suggestion));
    makeMessageBox()->exec();
    return exitStatus;
}
