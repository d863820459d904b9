/*
 * Gives the object graph's errors a shared domain, numeric codes and user-info keys, so that
 * callers can tell failures apart by domain and code instead of by message text.
 */
#pragma once

#include <QString>

namespace ns
{

// The domain of the object graph's errors and its codes.
inline const QString CocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");

// The numbers are Cocoa's own for these errors and leave gaps, so each is written out; renumbering
// one would break callers that compare codes.
enum CoreDataErrorCode : qint64 {
    FileReadNoPermissionError = 257,
    FileReadCorruptFileError = 259,
    FileReadNoSuchFileError = 260,
    FileWriteUnknownError = 512,
    FileWriteNoPermissionError = 513,
    FileWriteOutOfSpaceError = 640,
    ManagedObjectValidationError = 1550,
    // Stands for several validation failures at once; the single errors travel in the user info
    // under DetailedErrorsKey.
    ValidationMultipleErrorsError = 1560,
    ValidationMissingMandatoryPropertyError = 1570,
    ValidationRelationshipLacksMinimumCountError = 1580,
    ValidationRelationshipDeniedDeleteError = 1600,
    ValidationValueTypeError = 1610,
    ManagedObjectReferentialIntegrityError = 133000,
    ManagedObjectExternalRelationshipError = 133010,
    ManagedObjectMergeError = 133020,
    PersistentStoreInvalidTypeError = 134000,
    PersistentStoreIncompatibleSchemaError = 134020,
    PersistentStoreSaveError = 134030,
    PersistentStoreIncompleteSaveError = 134040,
    CoreDataError = 134060,
    PersistentStoreOperationError = 134070,
    PersistentStoreOpenError = 134080,
    PersistentStoreIncompatibleVersionHashError = 134100,
    MigrationError = 134110,
    ObjectModelInvalidError = 134500,
};

// User-info keys of the errors above.
inline const QString DetailedErrorsKey = QStringLiteral("NSDetailedErrors");
inline const QString ValidationObjectErrorKey = QStringLiteral("NSValidationErrorObject");
inline const QString ValidationKeyErrorKey = QStringLiteral("NSValidationErrorKey");
inline const QString ValidationValueErrorKey = QStringLiteral("NSValidationErrorValue");
// The text is spelt unlike its neighbours, as in Cocoa, so look it up through the constant.
inline const QString PersistentStoreSaveConflictsErrorKey = QStringLiteral("conflictList");
inline const QString AffectedObjectsErrorKey = QStringLiteral("NSAffectedObjectsErrorKey");

} // namespace ns
