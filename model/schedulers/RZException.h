#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// A programming error: an operation sent to an object that has no rule for it. It is
// thrown, not returned, because no caller can recover from it.
class RZException : public std::exception
{
public:
    explicit RZException(const QString &reason);

    const QString &reason() const { return m_reason; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_reason;
    QByteArray m_what;
};
