#pragma once

#include <QStringList>

// The titles of the single-choice lists of the study settings screens, in index order, from
// the string table. Each list is made on first use and kept.
namespace RZSlideshowOptionTitles
{
// Index = promptSelectionMode + 1.
const QStringList &promptTitles();
// Index = responseSelectionMode + 1.
const QStringList &responseTitles();
// "Unlimited" at 0, then the limits 10 to 500.
const QStringList &maximumTitles();
// Index = defaultGrade.
const QStringList &defaultGradeTitles();
// Index = noteOrder.
const QStringList &noteOrderTitles();

// The maximum list's index for a limit: 0 when `limitNotes` is off, else the first entry
// whose number equals `maximumNotes` ("Unlimited" counts as 0); -1 when none does.
qsizetype indexWithMaximumLimit(bool limitNotes, int maximumNotes);
// The title at the index, or an empty text for an index outside the list.
QString titleAt(const QStringList &titles, qsizetype index);
} // namespace RZSlideshowOptionTitles
