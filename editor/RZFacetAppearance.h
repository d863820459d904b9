#pragma once

#include <QStringList>
#include <Qt>

// The text-size and alignment codes a facet stores, and how the screens show them.
namespace RZFacetAppearance
{

constexpr int kStandardSizeCode = 300;
constexpr int kNumberOfSizes = 5;

// "Default", "Left", "Center", "Right" for codes 0 to 3, looked up once per process.
const QStringList &alignmentLabels();
// "Extra Small" to "Extra Large" for codes 100 to 500, looked up once per process.
const QStringList &sizeLabels();

// Code c is list index c / 100 - 1 (cut toward zero), so a stored 0 marks no size.
int sizeIndexForCode(int sizeCode);
int sizeCodeForIndex(int index);
// What a choice in the size list stores: the standard size for no choice or one out of range.
int sizeCodeForChoice(qsizetype chosenIndex);
// A stored 0 reads as "Standard"; a code outside the list reads as nothing.
QString sizeLabelForCode(int sizeCode);
QString alignmentLabelForCode(int alignmentCode);

// Right for 3, centred for 2, left for everything else.
Qt::Alignment textAlignmentFromScalableTextAlignment(int alignmentCode);

} // namespace RZFacetAppearance
