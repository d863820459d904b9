#pragma once

class RZLibrary;

// A long-lived screen that works on the library: the shell hands it the library once it has
// loaded, and never before.
class RZLibraryReceiver
{
public:
    virtual ~RZLibraryReceiver() = default;
    // Null when the shell runs without a library of its own (in tests).
    virtual void setLibrary(RZLibrary *library) = 0;
};
