#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <Qt>
#include <optional>

class RZSlideSetOccurrence;

namespace ns
{
class UserDefaults;
} // namespace ns

// The rules of the session screen that need no widget: how the slide controller follows
// the paging view, the position label, the keys, the choice buttons, which merges reload the
// session, the background photos and the count of completed sessions.
namespace rzsession
{

// What the slide controller is told when the paging view shows page `page` and the
// controller stands at occurrence `occurrence`.
enum class Follow {
    PreviousSlideSet,
    NextSlideSet,
    PreviousSlide,
    NextSlide,
    // The controller takes the slide and facet of the current card.
    TakeSlideAndFacet,
    MoveToOccurrence,
};
// `cardSlideIndex` is the current card's slide; none on the results page.
Follow follow(qsizetype page, qsizetype occurrence, qsizetype slideInSetIndex, std::optional<qsizetype> cardSlideIndex);

// "<stack> <position>|<count>", the stack's title or "No Stack" when empty, the position
// counted from 1.
QString positionText(const QString &stackTitle, qsizetype occurrenceIndex, qsizetype numberOfOccurrences);

enum class KeyCommand { NextSlide, PreviousSlide, TurnCard, GradeCorrect, GradeIncorrect, ToggleFlag };
// Arrows and Return act only without modifiers; F acts with Ctrl whatever else is held.
std::optional<KeyCommand> keyCommand(int key, Qt::KeyboardModifiers modifiers);
// Whether the card at `cardIndex` of a note's stack of `numberOfCards` shows what the note
// asks for: the note's first card is its question while cards follow it. A grade by key on a
// card not yet turned turns it first, so that a grade never comes before the answer showed.
bool cardIsTurned(qsizetype cardIndex, qsizetype numberOfCards);
// The choice button a key presses in a quiz: the letters A to E, as the buttons read, pick
// tags 0 to 4; only without modifiers, as the arrows.
std::optional<int> choiceButtonForKey(int key, Qt::KeyboardModifiers modifiers);

constexpr int kNumberOfChoiceButtons = 5;
// The roles of a quiz's cards: "Question", then "A" to "E".
const QStringList &multipleChoiceRoleLabels();
// Button t answers the facet at t + 1: one button per choice, the question being the first
// of the slide's `facetCount` facets.
bool choiceButtonIsEnabled(int tag, qsizetype facetCount);
// What button t shows: its letter and the whole answer it chooses, its white space made single
// spaces; the letter alone for an answer without text (a picture). Only an answer longer than
// any button could show (a facet of megabytes) ends in an ellipsis after kChoiceButtonTextLength.
QString choiceButtonTitle(int tag, const QString &answerText);
constexpr qsizetype kChoiceButtonTextLength = 1000;

// The slideshow's own entities; a sync merge that touches one of them reloads the session.
const QStringList &slideshowEntityNames();
// A merge without entity names is not the engine's and is left alone.
bool mergeTouchesSlideshow(const QVariantMap &userInfo);

// The completed-session count at which the review prompt is asked for.
constexpr qint64 kReviewRequestSessionCount = 10;
inline const QString kNumberOfCompletedStudySessionsKey = QStringLiteral("numberOfCompletedStudySessions");
// Raises the stored count by one (1 when absent), saves it and answers the new count.
qint64 incrementNumberOfCompletedStudySessions(ns::UserDefaults &defaults);

// The walk stops after the occurrence that brings the collected paths above this.
constexpr qsizetype kBackgroundPhotoScanLimit = 10;
// Fewer readable photos than this and the bundle's photos are shown instead.
constexpr qsizetype kMinimumBackgroundPhotos = 4;
constexpr double kBackgroundPhotoInterval = 20.0;
// The picture of every facet with one, each once, walking the occurrences in order.
QStringList backgroundPhotoPaths(const QList<RZSlideSetOccurrence *> &occurrences);
const QStringList &bundleBackgroundPhotoNames();

} // namespace rzsession
