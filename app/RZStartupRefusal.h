#pragma once

#include <QString>
#include <memory>

class QMessageBox;

// Why the program does not start, for a user who may have started it from a menu and has no
// terminal to read: what stops it, what to do about it, and the status the program ends with.
struct RZStartupRefusal {
    QString message;
    QString suggestion;
    int exitStatus = 1;

    // The window that says it: titled with the program's name, the message above what to do,
    // and a button that ends the program.
    std::unique_ptr<QMessageBox> makeMessageBox() const;
    // Writes the message and what to do to standard error, where a terminal's user reads them,
    // and shows the window until the user closes it; answers the status to end with.
    int show() const;
};
