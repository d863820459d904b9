#pragma once

#include <QString>

// The texts of a session's results page, from its counts: the shares of correct and
// incorrect answers among the graded ones, and the three counts.
struct RZSlideshowStatisticsTexts {
    QString percentCorrect;
    QString percentIncorrect;
    QString correctScore;
    QString incorrectScore;
    QString unstudiedScore;

    static RZSlideshowStatisticsTexts textsForCounts(quint64 correct, quint64 incorrect, quint64 unanswered);
};
