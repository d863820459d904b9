/*
 * Converts stored size and alignment codes to list indexes, labels and Qt alignments, and a list
 * choice back to a code.
 */
#include "editor/RZFacetAppearance.h"

#include "platform/foundation/LocalizedString.h"

namespace RZFacetAppearance
{

namespace
{

QStringList localized(std::initializer_list<const char *> texts)
{
    QStringList labels;
    for (const char *text : texts)
        labels.append(RZLocalizedString(QString::fromLatin1(text)));
    return labels;
}

} // namespace

const QStringList &alignmentLabels()
{
    static const QStringList labels = localized({ "Default", "Left", "Center", "Right" });
    return labels;
}

const QStringList &sizeLabels()
{
    static const QStringList labels = localized({ "Extra Small", "Small", "Standard", "Large", "Extra Large" });
    return labels;
}

int sizeIndexForCode(int sizeCode)
{
    return sizeCode / 100 - 1;
}

int sizeCodeForIndex(int index)
{
    return 100 * (index + 1);
}

int sizeCodeForChoice(qsizetype chosenIndex)
{
    // No choice (-1) and 5, one past the last index, both store 300.
    if (chosenIndex < 0 || chosenIndex >= kNumberOfSizes)
        return kStandardSizeCode;
    return sizeCodeForIndex(int(chosenIndex));
}

QString sizeLabelForCode(int sizeCode)
{
    // A stored 0 must become 300 before the division, or it would give index -1 and an empty
    // label.
    const int index = sizeIndexForCode(sizeCode == 0 ? kStandardSizeCode : sizeCode);
    // QStringList::value gives an empty string for an index outside the list, as for code 700 with
    // index 6.
    return sizeLabels().value(index);
}

QString alignmentLabelForCode(int alignmentCode)
{
    return alignmentLabels().value(alignmentCode);
}

Qt::Alignment textAlignmentFromScalableTextAlignment(int alignmentCode)
{
    switch (alignmentCode) {
    case 3:
        return Qt::AlignRight;
    case 2:
        return Qt::AlignHCenter;
    // Takes in 0 and 1 as well as unknown codes.
    default:
        return Qt::AlignLeft;
    }
}

} // namespace RZFacetAppearance
