#pragma once

#include <QString>

// One identifier per installation, which the user quotes to support and which support staff
// see in a diagnostic mail or log.
class RZSupportID
{
public:
    static inline const QString kDefaultsKey = QStringLiteral("x_sentry_support_id");

    // Called first at launch; the identifier is made by whoever asks for it first.
    static void setup() { }
    // The installation's identifier: an upper-case UUID made and stored at the first call,
    // the same at every later call and launch.
    static QString getID();
};
