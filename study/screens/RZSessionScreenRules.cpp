/*
 * Decides what the session screen does from plain values and hands back an answer for the caller
 * to act on. Both key lookups strip the keypad flag first, so they agree on what counts as a bare
 * key. The choice-button functions share one offset: button t belongs to role label t + 1 and
 * facet t + 1, as index 0 is the question. Only the session counter, which writes to the user
 * defaults, and the photo walk, which reads the model, reach beyond their arguments and constant
 * tables.
 */
#include "study/screens/RZSessionScreenRules.h"

#include "model/RZNoteFacet.h"
#include "model/RZSlide.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideSetOccurrence.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "screenkit/RZBoundedText.h"
#include "study/RZStudyObjects.h"
#include "study/screens/StudyScreensLogging.h"

#include <QSet>

namespace rzsession
{

// Neighbouring pages are tested first and need no card, so stepping onto a page without one, say
// page 5 from occurrence 4, still answers NextSlideSet. Slides are compared only once page and
// occurrence agree; there, slide 2 against card slide 1 is one step back, while a gap of two or
// more falls through to TakeSlideAndFacet.
Follow follow(qsizetype page, qsizetype occurrence, qsizetype slideInSetIndex, std::optional<qsizetype> cardSlideIndex)
{
    if (occurrence == page + 1)
        return Follow::PreviousSlideSet;
    if (page == occurrence + 1)
        return Follow::NextSlideSet;
    if (page != occurrence)
        return Follow::MoveToOccurrence;
    // Without a card there is no slide to compare with, so the controller is only placed at the
    // occurrence.
    if (!cardSlideIndex)
        return Follow::MoveToOccurrence;
    if (slideInSetIndex == *cardSlideIndex + 1)
        return Follow::PreviousSlide;
    if (*cardSlideIndex == slideInSetIndex + 1)
        return Follow::NextSlide;
    return Follow::TakeSlideAndFacet;
}

QString positionText(const QString &stackTitle, qsizetype occurrenceIndex, qsizetype numberOfOccurrences)
{
    const QString title = stackTitle.isEmpty() ? RZLocalizedString(QStringLiteral("No Stack")) : stackTitle;
    return QStringLiteral("%1 %2|%3").arg(title).arg(occurrenceIndex + 1).arg(numberOfOccurrences);
}

namespace
{

// Arrow keys report the keypad flag on some keyboards; it is no modifier the user holds.
Qt::KeyboardModifiers heldModifiers(Qt::KeyboardModifiers modifiers)
{
    return modifiers & ~Qt::KeypadModifier;
}

} // namespace

std::optional<KeyCommand> keyCommand(int key, Qt::KeyboardModifiers modifiers)
{
    const Qt::KeyboardModifiers held = heldModifiers(modifiers);
    // Tested before the check for bare keys, which would otherwise turn Ctrl+F away.
    if (key == Qt::Key_F && held.testFlag(Qt::ControlModifier))
        return KeyCommand::ToggleFlag;
    if (held != Qt::NoModifier)
        return std::nullopt;
    switch (key) {
    case Qt::Key_Right:
        return KeyCommand::NextSlide;
    case Qt::Key_Left:
        return KeyCommand::PreviousSlide;
    case Qt::Key_Up:
        return KeyCommand::GradeCorrect;
    case Qt::Key_Down:
        return KeyCommand::GradeIncorrect;
    // Qt reports the main key as Return and the keypad's as Enter.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return KeyCommand::TurnCard;
    default:
        return std::nullopt;
    }
}

bool cardIsTurned(qsizetype cardIndex, qsizetype numberOfCards)
{
    // A stack of one card, or none, has no answer to wait for and counts as turned from the start;
    // in a stack of three, index 0 does not.
    return cardIndex > 0 || numberOfCards < 2;
}

std::optional<int> choiceButtonForKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Qt's letter keys have consecutive codes, so the range check leaves A to E and the
    // subtraction below gives the tag: C is 2.
    if (heldModifiers(modifiers) != Qt::NoModifier || key < Qt::Key_A || key >= Qt::Key_A + kNumberOfChoiceButtons)
        return std::nullopt;
    return key - Qt::Key_A;
}

const QStringList &multipleChoiceRoleLabels()
{
    // Built at the first call and kept for the rest of the run, so the returned reference stays
    // valid.
    static const QStringList labels { RZLocalizedString(QStringLiteral("Question")),
        RZLocalizedString(QStringLiteral("A")), RZLocalizedString(QStringLiteral("B")),
        RZLocalizedString(QStringLiteral("C")), RZLocalizedString(QStringLiteral("D")),
        RZLocalizedString(QStringLiteral("E")) };
    return labels;
}

bool choiceButtonIsEnabled(int tag, qsizetype facetCount)
{
    // The count is signed, so 0 facets compare against -1 and disable each button. With 5 facets,
    // tags 0 to 3 pass.
    return tag < facetCount - 1;
}

QString choiceButtonTitle(int tag, const QString &answerText)
{
    // value() answers an empty string for a tag past the last label, where indexing would be out
    // of range.
    const QString letter = multipleChoiceRoleLabels().value(tag + 1);
    // One character more than shown tells whether the answer goes on.
    const QString text = RZBoundedText::simplifiedBeginning(answerText, kChoiceButtonTextLength + 1);
    if (text.isEmpty())
        return letter;
    // 999 characters and the ellipsis make exactly 1000; an answer of 1000 is still shown whole.
    const QString shown
        = text.size() > kChoiceButtonTextLength ? text.left(kChoiceButtonTextLength - 1) + QChar(0x2026) : text;
    // Both texts go in with one call, so a "%2" inside an answer stays as written.
    return QStringLiteral("%1  %2").arg(letter, shown);
}

const QStringList &slideshowEntityNames()
{
    static const QStringList names { QStringLiteral("RZSlideshow"), QStringLiteral("RZSlide"),
        QStringLiteral("RZSlideFacetOccurrence"), QStringLiteral("RZSlideSet"),
        QStringLiteral("RZSlideSetOccurrence") };
    return names;
}

bool mergeTouchesSlideshow(const QVariantMap &userInfo)
{
    const auto entities = userInfo.constFind(QStringLiteral("entities"));
    if (entities == userInfo.cend())
        return false;
    const QStringList touched = entities->toStringList();
    // One matching name is enough, and an empty list matches nothing.
    return std::any_of(
        touched.cbegin(), touched.cend(), [](const QString &name) { return slideshowEntityNames().contains(name); });
}

qint64 incrementNumberOfCompletedStudySessions(ns::UserDefaults &defaults)
{
    const qint64 count = defaults.integerForKey(kNumberOfCompletedStudySessionsKey) + 1;
    defaults.setInteger(kNumberOfCompletedStudySessionsKey, count);
    // A failed save is only logged; the raised count is still answered, so the caller carries on
    // as usual.
    if (!defaults.synchronize())
        qCWarning(lcStudyScreens) << "The count of completed study sessions could not be saved";
    return count;
}

QStringList backgroundPhotoPaths(const QList<RZSlideSetOccurrence *> &occurrences)
{
    // The list keeps the order of the walk, while the set answers quickly whether a path was met
    // before.
    QStringList paths;
    QSet<QString> seen;
    for (const RZSlideSetOccurrence *occurrence : occurrences) {
        // An occurrence that is not live is never asked for its slide set.
        const RZSlideSet *slideSet = rz::isLive(occurrence) ? occurrence->slideSet() : nullptr;
        if (!rz::isLive(slideSet))
            continue;
        for (const RZSlide *slide : slideSet->slides()) {
            for (RZNoteFacet *facet : slide->orderedNoteFacets()) {
                if (!rz::isLive(facet) || !facet->hasImage())
                    continue;
                const QString path = facet->imagePath();
                if (!path.isEmpty() && !seen.contains(path)) {
                    seen.insert(path);
                    paths.append(path);
                }
            }
        }
        // Checked only after a whole occurrence, so the result can pass the limit: 9 paths and an
        // occurrence adding 4 give 13. Exactly 10 does not stop the walk.
        if (paths.size() > kBackgroundPhotoScanLimit)
            break;
    }
    return paths;
}

const QStringList &bundleBackgroundPhotoNames()
{
    static const QStringList names { QStringLiteral("Pond.jpg"), QStringLiteral("Lavender.jpg"),
        QStringLiteral("RedAndWhiteFlowers.jpg"), QStringLiteral("Stanford.jpg"), QStringLiteral("OrangeFlowers.jpg"),
        QStringLiteral("WildFlowers.jpg") };
    return names;
}

} // namespace rzsession
