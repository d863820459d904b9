#pragma once

#include "platform/ui/ViewController.h"
#include "study/RZSlideshowScorePieChartController.h"
#include "study/screens/RZPieChartView.h"

#include <QPointer>

class QLabel;
class RZSlideshow;

// The results page of a session: the score pie, the shares of correct and incorrect
// answers and the three counts. The pad and the phone each get their own set of labels;
// both are kept current, the one of the other idiom stays hidden.
class RZSlideshowStatisticsViewController : public ui::ViewController
{
    Q_OBJECT

public:
    static constexpr double kPadPieRadius = 250;
    static constexpr double kPhonePieRadius = 110;

    explicit RZSlideshowStatisticsViewController(QObject *parent = nullptr);
    ~RZSlideshowStatisticsViewController() override;

    // Not owned. Counting waits for the next update or appearance.
    RZSlideshow *slideshow() const { return m_slideshow; }
    void setSlideshow(RZSlideshow *slideshow);

    // Recounts the slideshow and refreshes the pie and the labels.
    void update();

    // The pie's look for an idiom: the graph's own, with the idiom's radius and no border,
    // in a square that holds the pulled-out slice.
    static RZPieChartStyle pieStyleForIdiom(bool pad);

    const RZSlideshowScorePieChartController &scorePieChartController() const { return m_scorePieChartController; }
    // Null until the view is loaded.
    RZPieChartView *graphHostView() const { return m_graphHostView.data(); }

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;

private:
    struct Labels {
        QLabel *percentCorrect = nullptr;
        QLabel *percentIncorrect = nullptr;
        QLabel *correctScore = nullptr;
        QLabel *incorrectScore = nullptr;
        QLabel *unstudiedScore = nullptr;
    };

    static QWidget *makeLabels(Labels &labels, const QString &suffix, bool pad);
    void showTexts(const Labels &labels) const;

    RZSlideshow *m_slideshow = nullptr;
    RZSlideshowScorePieChartController m_scorePieChartController;
    QPointer<RZPieChartView> m_graphHostView;
    Labels m_padLabels;
    Labels m_phoneLabels;
};
