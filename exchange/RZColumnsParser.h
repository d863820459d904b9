#pragma once

#include "platform/foundation/Error.h"

#include <QStringList>

class RZColumnsParser;

// Receives the rows of a columns parser; every operation is optional.
class RZColumnsParserDelegate
{
public:
    virtual ~RZColumnsParserDelegate() = default;
    virtual void columnsParserDidBegin(RZColumnsParser *) { }
    // `columns` is never empty.
    virtual void columnsParserDidParseColumns(RZColumnsParser *, const QStringList &) { }
    virtual void columnsParserDidFinish(RZColumnsParser *) { }
    virtual void columnsParserDidFail(RZColumnsParser *) { }
};

// A reader of a file of rows of values, which it hands one row at a time to its delegate.
class RZColumnsParser
{
public:
    virtual ~RZColumnsParser() = default;
    // Reads the whole file; false when it could not be read or was stopped (see error()).
    virtual bool parse() = 0;
    // Asks a running parse to stop after the part it is reading.
    virtual void stop() = 0;
    // Why the last parse failed; null when the failure came without an error.
    virtual const ns::Error &error() const = 0;
    virtual RZColumnsParserDelegate *delegate() const = 0;
    virtual void setDelegate(RZColumnsParserDelegate *delegate) = 0;
};
