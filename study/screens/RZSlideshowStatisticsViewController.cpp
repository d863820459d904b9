/*
 * Shows a slideshow's score as a pie with figures beside or below it. The pie chart controller
 * holds the counts: update has it recount, then redraws the pie and writes the texts from the same
 * numbers, so the two agree. Labels are built twice, for pad and phone, and only the set that fits
 * the device is visible. A new slideshow reaches the screen at the next update, which
 * viewWillAppear runs.
 */
#include "study/screens/RZSlideshowStatisticsViewController.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/ui/Device.h"
#include "study/RZSlideshowStatisticsTexts.h"
#include "study/screens/RZPieChartView.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>

namespace
{

// The object name also serves as the accessible name until a caller sets a better one, as
// makeLabels does for the two counts.
QLabel *makeLabel(const QString &name, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setAccessibleName(name);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

RZSlideshowStatisticsViewController::RZSlideshowStatisticsViewController(QObject *parent)
    : ui::ViewController(parent)
{
}

RZSlideshowStatisticsViewController::~RZSlideshowStatisticsViewController()
{
    // The view may outlive the pie's data source by a moment while the base deletes it.
    if (m_graphHostView)
        m_graphHostView->setDataSource(nullptr);
}

void RZSlideshowStatisticsViewController::setSlideshow(RZSlideshow *slideshow)
{
    if (slideshow == m_slideshow)
        return;
    // Only hands the slideshow on. The figures on screen stay as they are until update is called.
    m_slideshow = slideshow;
    m_scorePieChartController.setSlideshow(slideshow);
}

RZPieChartStyle RZSlideshowStatisticsViewController::pieStyleForIdiom(bool pad)
{
    RZPieChartStyle style = RZSlideshowScorePieChartController::graphStyle();
    style.pieRadius = pad ? kPadPieRadius : kPhonePieRadius;
    style.borderWidth = 0;
    style.borderColor = Qt::transparent;
    // The incorrect slice is pushed out of the pie by its offset, and it may point in any
    // direction, so the room is added on both sides. A radius of 100 with an offset of 10 would
    // need a side of 220.
    const double side = 2 * (style.pieRadius + RZSlideshowScorePieChartController::kIncorrectSliceOffset);
    style.graphSize = QSizeF(side, side);
    return style;
}

// Fills the given struct with labels owned by the returned box, which has no parent until the
// caller puts it in a layout. The suffix keeps the object names of the two sets apart.
QWidget *RZSlideshowStatisticsViewController::makeLabels(Labels &labels, const QString &suffix, bool pad)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("scoreLabels") + suffix);
    auto *grid = new QGridLayout(box);
    const QColor positive = RZSlideshowScorePieChartController::statisticsPositiveColor();
    const QColor negative = RZSlideshowScorePieChartController::statisticsNegativeColor();
    const QColor neutral = RZSlideshowScorePieChartController::statisticsNeutralColor();
    // "percentCorrect" becomes "percentCorrectLabel" for the pad and "percentCorrectPhoneLabel"
    // for the phone.
    const auto name
        = [&suffix](const char *outlet) { return QLatin1String(outlet) + suffix + QStringLiteral("Label"); };
    labels.percentCorrect = makeLabel(name("percentCorrect"), positive, box);
    labels.percentIncorrect = makeLabel(name("percentIncorrect"), negative, box);
    labels.correctScore = makeLabel(name("correctScore"), positive, box);
    labels.incorrectScore = makeLabel(name("incorrectScore"), negative, box);
    labels.unstudiedScore = makeLabel(name("unstudiedScore"), neutral, box);
    QFont percentFont = box->font();
    // Scaled from the box's own font, so the percentages keep their proportion to the other
    // figures: 10 points become 30 on a pad and 20 on a phone.
    percentFont.setPointSizeF(percentFont.pointSizeF() * (pad ? 3.0 : 2.0));
    percentFont.setBold(true);
    labels.percentCorrect->setFont(percentFont);
    labels.percentIncorrect->setFont(percentFont);

    // A count alone reads as a bare number: each stands over what it counts.
    QLabel *correctCaption = makeLabel(name("correctCaption"), positive, box);
    QLabel *incorrectCaption = makeLabel(name("incorrectCaption"), negative, box);
    correctCaption->setText(RZLocalizedString("Correct"));
    incorrectCaption->setText(RZLocalizedString("Incorrect"));
    // Replaces the object name makeLabel put there, so that a screen reader speaks the translated
    // caption.
    labels.correctScore->setAccessibleName(correctCaption->text());
    labels.incorrectScore->setAccessibleName(incorrectCaption->text());

    grid->addWidget(labels.percentCorrect, 0, 0);
    grid->addWidget(labels.percentIncorrect, 0, 1);
    grid->addWidget(labels.correctScore, 1, 0);
    grid->addWidget(labels.incorrectScore, 1, 1);
    grid->addWidget(correctCaption, 2, 0);
    grid->addWidget(incorrectCaption, 2, 1);
    // Spans both columns, as the unstudied notes belong to neither side.
    grid->addWidget(labels.unstudiedScore, 3, 0, 1, 2);
    return box;
}

QWidget *RZSlideshowStatisticsViewController::loadView()
{
    const bool pad = ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Pad;
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("slideshowStatisticsView"));
    auto *layout = new QBoxLayout(pad ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, root);

    m_graphHostView = new RZPieChartView(root);
    m_graphHostView->setObjectName(QStringLiteral("graphHostView"));
    m_graphHostView->setStyle(pieStyleForIdiom(pad));
    // The data source is a member of this controller while the view is a separate object, so the
    // destructor has to break this link.
    m_graphHostView->setDataSource(&m_scorePieChartController);
    // The pie alone has a stretch factor and takes the room that the labels leave.
    layout->addWidget(m_graphHostView, 1);

    // Both sets are made whatever the device, so update can fill them without asking which one is
    // shown.
    QWidget *padLabels = makeLabels(m_padLabels, QString(), true);
    QWidget *phoneLabels = makeLabels(m_phoneLabels, QStringLiteral("Phone"), false);
    // The figures stay together beside or under the pie, however much room the pie leaves.
    layout->addWidget(padLabels, 0, Qt::AlignCenter);
    layout->addWidget(phoneLabels, 0, Qt::AlignCenter);
    padLabels->setVisible(pad);
    phoneLabels->setVisible(!pad);
    return root;
}

void RZSlideshowStatisticsViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // Repeated here because setSlideshow returns early when the slideshow is unchanged and then
    // passes nothing on.
    m_scorePieChartController.setSlideshow(m_slideshow);
    update();
}

void RZSlideshowStatisticsViewController::update()
{
    // Must come first: the pie and the texts both read the counts it refreshes.
    m_scorePieChartController.updateData();
    // Null until the view is loaded; update may be called before that and then only refreshes the
    // counts.
    if (m_graphHostView)
        m_graphHostView->reloadData();
    showTexts(m_padLabels);
    showTexts(m_phoneLabels);
}

void RZSlideshowStatisticsViewController::showTexts(const Labels &labels) const
{
    // makeLabels creates the five labels together, so the first one stands for them all. Before
    // the view is loaded there is nothing to write to.
    if (!labels.percentCorrect)
        return;
    const RZSlideshowStatisticsTexts texts
        = RZSlideshowStatisticsTexts::textsForCounts(m_scorePieChartController.correctAnswers(),
            m_scorePieChartController.incorrectAnswers(), m_scorePieChartController.unanswered());
    labels.percentCorrect->setText(texts.percentCorrect);
    labels.percentIncorrect->setText(texts.percentIncorrect);
    labels.correctScore->setText(texts.correctScore);
    labels.incorrectScore->setText(texts.incorrectScore);
    labels.unstudiedScore->setText(texts.unstudiedScore);
}
