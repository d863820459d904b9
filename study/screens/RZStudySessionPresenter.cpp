/*
 * Holds the provider in a function-local static, which exists from its first use, and calls it
 * anew for each request.
 */
#include "study/screens/RZStudySessionPresenter.h"

namespace
{

RZStudySessionPresenter::Provider &provider()
{
    static RZStudySessionPresenter::Provider shared;
    return shared;
}

} // namespace

RZStudySessionPresenter *RZStudySessionPresenter::shared()
{
    return provider() ? provider()() : nullptr;
}

void RZStudySessionPresenter::setSharedProvider(Provider newProvider)
{
    provider() = std::move(newProvider);
}
