#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

class QIODevice;

namespace ns
{

// Writes a property list in the XML form to a device a piece at a time, so that a list far
// larger than any one of its values is never held whole: the writer opens and closes the
// containers and writes the values in them as they come. What it writes reads back through
// PropertyList::read and PropertyListStreamReader alike, and it takes and refuses values as
// PropertyList::write does for the XML form.
//
// A dictionary's keys are written in the order given; PropertyList::write gives them sorted.
// Once a value is refused or the device fails, nothing more is written and every call
// answers false, with the first failure in error().
class PropertyListStreamWriter
{
public:
    explicit PropertyListStreamWriter(QIODevice *device);

    // The XML declaration and the opening of the plist element.
    bool writeStartDocument();
    bool writeStartDictionary();
    bool writeStartArray();
    bool writeEndContainer();
    bool writeKey(const QString &key);
    // A whole value, containers included.
    bool writeValue(const QVariant &value);
    // Closes the plist element and writes out what is held; the list is then complete when
    // the answer is true.
    bool writeEndDocument();

    bool hasError() const { return !m_error.isNull(); }
    const Error &error() const { return m_error; }

private:
    int depth() const { return int(m_openDictionaries.size()); }
    bool writeStartContainer(bool dictionary);
    bool writeValue(const QVariant &value, int depth);
    bool writeText(int depth, const char *element, const QString &text);
    void writeIndent(int depth);
    void writeLine(int depth, QByteArrayView line);
    bool flushIfFull();
    bool writeOut();
    bool fail(const QString &reason);

    QIODevice *m_device;
    QByteArray m_buffer;
    // The containers open through writeStart...(), which writeValue's containers nest in:
    // whether each is a dictionary.
    QList<bool> m_openDictionaries;
    Error m_error;
};

} // namespace ns
