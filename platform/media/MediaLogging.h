#pragma once

#include <QLoggingCategory>

// Messages of this folder go to "tavlora.media", so that QT_LOGGING_RULES can select them
// and the test main can fail a test on a warning it did not expect.
Q_DECLARE_LOGGING_CATEGORY(lcMedia)
