#pragma once

#include <QString>
#include <initializer_list>

namespace rzeditor
{

// The looked-up format with its "%d" and "%ld" filled by the numbers in order and "%%" made a
// percent sign. A translation cannot make it read anything but these numbers.
QString withNumbers(const QString &format, std::initializer_list<qint64> numbers);

} // namespace rzeditor
