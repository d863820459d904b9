/*
 * Keeps the reason both as a QString and as UTF-8 bytes, so the pointer what() returns stays valid
 * as long as the exception does.
 */
#include "model/schedulers/RZException.h"

RZException::RZException(const QString &reason)
    : m_reason(reason)
    , m_what(reason.toUtf8())
{
}
