#pragma once

#include "platform/foundation/Error.h"

#include <QString>

class QWidget;

// An error told to the user over `over` (a window's view, or none): an alert of the title, the
// error's description with its reason where it gives one, and its recovery suggestion, and OK.
void RZPresentErrorAlert(const QString &title, const ns::Error &error, QWidget *over);
