/*
 * Builds the choice lists of the study settings from English texts looked up in the string table,
 * and turns a stored limit into a list index and an index into a title. A title's position is the
 * value that gets stored, so reordering a list changes the meaning of saved settings.
 */
#include "study/screens/RZSlideshowOptionTitles.h"

#include "platform/foundation/LocalizedString.h"

namespace
{

QStringList localized(std::initializer_list<const char *> englishTexts)
{
    QStringList titles;
    for (const char *text : englishTexts)
        titles.append(RZLocalizedString(QString::fromLatin1(text)));
    return titles;
}

} // namespace

namespace RZSlideshowOptionTitles
{

const QStringList &promptTitles()
{
    // Translated once, on the first call; a later change of language doesn't reach a list already
    // made.
    static const QStringList titles = localized(
        { "Random Facet", "1st Eligible Facet", "2nd Eligible Facet", "3rd Eligible Facet", "4th Eligible Facet" });
    return titles;
}

const QStringList &responseTitles()
{
    static const QStringList titles = localized({ "All Remaining Facets", "1st Remaining Facet", "2nd Remaining Facet",
        "3rd Remaining Facet", "4th Remaining Facet" });
    return titles;
}

const QStringList &maximumTitles()
{
    // The numbers go through the string table too, and their translations must stay plain digits,
    // because indexWithMaximumLimit parses them.
    static const QStringList titles
        = localized({ "Unlimited", "10", "20", "30", "50", "80", "100", "150", "200", "300", "500" });
    return titles;
}

const QStringList &defaultGradeTitles()
{
    static const QStringList titles = localized({ "Leave Ungraded", "Grade Correct", "Grade Incorrect" });
    return titles;
}

const QStringList &noteOrderTitles()
{
    static const QStringList titles = localized({ "Shuffled", "Stack Order", "Longest Due First", "Longest Due Last",
        "Best Known First", "Best Known Last", "Recently Incorrect First" });
    return titles;
}

qsizetype indexWithMaximumLimit(bool limitNotes, int maximumNotes)
{
    if (!limitNotes)
        return 0;
    const QStringList &titles = maximumTitles();
    // A limit of 50 gives 4 and 70 gives -1. A limit of 0 gives 0, the same as no limit.
    for (qsizetype index = 0; index < titles.size(); ++index) {
        // A title that is no number ("Unlimited", in any language) reads as 0.
        if (titles.at(index).toInt() == maximumNotes)
            return index;
    }
    return -1;
}

QString titleAt(const QStringList &titles, qsizetype index)
{
    return index >= 0 && index < titles.size() ? titles.at(index) : QString();
}

} // namespace RZSlideshowOptionTitles
