#pragma once

#include "exchange/RZCloudCardSet.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>

class RZLibrary;

// Makes a downloaded card set a new stack after the root cases: one note per card with sides,
// one facet per side with its text, picture and recording. The import is staged like every
// other: it shows in the library whole when it succeeds and leaves nothing when it fails.
// Only the notes of the latest import are marked as in the last import.
class RZCloudCardSetImporter
{
public:
    using Completion = std::function<void(const ns::Error &error)>;

    explicit RZCloudCardSetImporter(RZLibrary *library);

    RZLibrary *library() const { return m_library; }
    bool includeImportedCasesInSync() const { return m_includeImportedCasesInSync; }
    void setIncludeImportedCasesInSync(bool include) { m_includeImportedCasesInSync = include; }

    // Imports on a global queue; the completion runs on the main queue. Several imports may
    // run at once. Pictures and recordings are taken only from the set's own caches folder.
    void importCloudCardSet(const std::shared_ptr<const RZCloudCardSet> &cardSet, Completion completion);

private:
    RZLibrary *m_library;
    bool m_includeImportedCasesInSync = true;
};
