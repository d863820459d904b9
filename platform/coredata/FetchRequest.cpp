/*
 * Builds a request from an entity name or from a model's template, whose format is parsed before
 * its variables are replaced; an unknown template or a null predicate from either step ends in a
 * default-constructed request.
 */
#include "platform/coredata/FetchRequest.h"

#include "platform/coredata/CoreDataErrors.h"

namespace ns
{

FetchRequest::FetchRequest(const QString &entityName)
    : m_entityName(entityName)
{
}

FetchRequest FetchRequest::fetchRequestWithEntityName(const QString &entityName)
{
    return FetchRequest(entityName);
}

FetchRequest FetchRequest::fetchRequestFromTemplateWithName(
    const ObjectModel &model, const QString &name, const QVariantMap &substitutionVariables, Error *error)
{
    const auto it = model.fetchRequestTemplates().constFind(name);
    if (it == model.fetchRequestTemplates().cend()) {
        setError(error,
            Error::withDescription(CocoaErrorDomain, CoreDataError,
                QStringLiteral("The model has no fetch request template \"%1\".").arg(name)));
        return {};
    }
    // Parsed with an empty argument list: the template's own variables stay in the predicate until
    // the next step puts in the caller's values.
    const Predicate parsed = Predicate::predicateWithFormat(it->predicateFormat, {}, error);
    if (parsed.isNull())
        return {};
    const Predicate substituted = parsed.predicateWithSubstitutionVariables(substitutionVariables, error);
    if (substituted.isNull())
        return {};
    FetchRequest request(it->entityName);
    request.setPredicate(substituted);
    return request;
}

} // namespace ns
