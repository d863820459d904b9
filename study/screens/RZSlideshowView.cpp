/*
 * Shows a session as a row of pages on one content item, which holds the cards, the grade badges
 * and the trailing widget. A new content offset goes into that item's transform, and
 * updatePageIndex derives the current page from it, resets the card index and has updateSlideViews
 * load the neighbours and drop the rest. positionSlideViewsForSlideSet lays out the cards from
 * that state, at once or animated. Animations are tweens keyed by the address of what they move
 * and stepped by one shared timer, so a tween has to be stopped before its card or badge is
 * deleted.
 */
#include "study/screens/RZSlideshowView.h"

#include "platform/foundation/TimerSource.h"
#include "platform/ui/Device.h"
#include "study/screens/RZSlideView.h"
#include "study/screens/RZSlideshowViewMouseGestures.h"

#include <QEasingCurve>
#include <QGraphicsPixmapItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QPainter>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

using namespace slideshowlayout;

namespace
{

constexpr double kFrameInterval = 1.0 / 60;
constexpr double kBadgeFadeDuration = 0.2;

// A grade other than 0, 1 or 2 gives a null pixmap, so the badge draws nothing. The circle spans 2
// to 26 and its pen adds 1 on each side, which keeps the ring inside the 28 pixels.
QPixmap badgeImage(int grade)
{
    QColor color;
    switch (grade) {
    case 0:
        color = QColor(160, 160, 160);
        break;
    case 1:
        color = QColor(52, 168, 83);
        break;
    case 2:
        color = QColor(214, 48, 49);
        break;
    default:
        return {};
    }
    QPixmap pixmap(28, 28);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(color);
    painter.drawEllipse(QRectF(2, 2, 24, 24));
    return pixmap;
}

} // namespace

struct RZSlideshowView::Tween {
    const void *key = nullptr;
    double start = 0;
    double duration = 0;
    QEasingCurve curve;
    std::function<void(double)> step;
    std::function<void()> completion;
};

RZSlideshowView::RZSlideshowView(QWidget *parent)
    : QGraphicsView(parent)
    , m_media(RZSlideMediaBackend::system())
{
    setObjectName(QStringLiteral("slideshowView"));
    setAccessibleName(QStringLiteral("Slideshow"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setRenderHint(QPainter::Antialiasing);
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundBrush(Qt::NoBrush);
    setStyleSheet(QStringLiteral("background: transparent"));
    m_scene = new QGraphicsScene(this);
    setScene(m_scene);
    auto *content = new QGraphicsRectItem;
    content->setPen(Qt::NoPen);
    m_content = content;
    m_scene->addItem(m_content);
    m_mouse = std::make_unique<MouseGestures>(*this);
}

// The timer's callback and the tweens' steps hold bare pointers to the view, its cards and badges,
// so they go first. The trailing widget belongs to the delegate and has to leave its proxy before
// the scene, a child of this view, deletes its items.
RZSlideshowView::~RZSlideshowView()
{
    if (m_animationTimer)
        timerSource().cancel(m_animationTimer);
    m_tweens.clear();
    m_mouse.reset();
    stopMediaPlaybackAndInformDelegate(false);
    if (m_moviePlayer)
        m_moviePlayer->setFinishedHandler({});
    removeTrailingView();
    removeAllSlideViews();
    delete m_zoomingImageView.data();
    delete m_helpView.data();
}

void RZSlideshowView::setTimerSource(std::shared_ptr<ns::TimerSource> timers)
{
    m_timers = std::move(timers);
}

ns::TimerSource &RZSlideshowView::timerSource() const
{
    return m_timers ? *m_timers : ns::TimerSource::current();
}

void RZSlideshowView::setMediaBackend(RZSlideMediaBackend backend)
{
    m_media = std::move(backend);
}

QSizeF RZSlideshowView::viewSize() const
{
    return QSizeF(viewport()->size());
}

bool RZSlideshowView::compactLayout() const
{
    return ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Phone
        || ui::Device::horizontalSizeClass(this) == ui::Device::SizeClass::Compact;
}

slideshowlayout::Metrics RZSlideshowView::metrics() const
{
    return metricsForLayout(compactLayout());
}

qsizetype RZSlideshowView::trailingPageCount() const
{
    return m_delegate ? m_delegate->slideshowViewNumberOfTrailingPages(const_cast<RZSlideshowView *>(this)) : 0;
}

qsizetype RZSlideshowView::pageCount() const
{
    return m_numberOfSlideSets + trailingPageCount();
}

// Pages.

void RZSlideshowView::setContentOffset(qreal offsetX)
{
    m_contentOffset = offsetX;
    applyContentTransform();
    // While rotating the page index holds, as an offset of one width read with another could give
    // the wrong page.
    if (!m_rotating)
        updatePageIndex();
}

void RZSlideshowView::applyContentTransform()
{
    // QTransform applies the step added last first: a point is moved so that the middle of the
    // visible part is the origin, scaled, then moved to the middle of the view. Zooming therefore
    // keeps the centre. With a width of 400, an offset of 800 and a scale of 0.5, content x 1000
    // gives 0, 0 and 200, while x 800 gives -200, -100 and 100.
    const QSizeF size = viewSize();
    QTransform transform;
    transform.translate(size.width() / 2, size.height() / 2);
    transform.scale(m_displayScale, m_displayScale);
    transform.translate(-m_contentOffset - size.width() / 2, -size.height() / 2);
    m_content->setTransform(transform);
}

// Called for each step of a scroll, but works only when the estimated page changes. The indices
// are set before selectionDidChange, so the delegate reads the new page with its top card. In
// navigation mode the change is not reported.
void RZSlideshowView::updatePageIndex()
{
    const qsizetype estimate = pageIndexForOffset(m_contentOffset, viewSize().width(), pageCount());
    if (estimate == m_pageIndex)
        return;
    m_pageIndex = estimate;
    m_slideViewIndex = 0;
    if (!m_inNavigationMode)
        selectionDidChange();
    updateSlideViews(true);
    updateTrailingView();
}

void RZSlideshowView::scrollToPage(qsizetype page, bool animated)
{
    const qreal target = rectForPage(page, viewSize()).left();
    if (!animated) {
        // A scroll still running would overwrite the new offset at its next frame.
        stopAnimations(&m_contentOffset);
        setContentOffset(target);
        return;
    }
    // The steps go through setContentOffset, so pages turn and load during the scroll, not at its
    // end. A new scroll has the same key, so it replaces the running one and starts from where
    // that one stood.
    const qreal from = m_contentOffset;
    animate(&m_contentOffset, kCardAnimationDuration, false,
        [this, from, target](double progress) { setContentOffset(from + (target - from) * progress); });
}

void RZSlideshowView::endHorizontalDrag(qreal distance)
{
    if (m_inNavigationMode) {
        const qreal target = snappedOffset(m_contentOffset, viewSize().width());
        scrollToPage(pageIndexForOffset(target, viewSize().width(), pageCount()), true);
        return;
    }
    // A swipe of a fifth of the page turns it, as a flick would.
    qsizetype page = m_pageIndex;
    // The drag may have made the next page current already; that page's offset is then past the
    // content offset, the comparison fails and the page is not turned twice. With a width of 400
    // the threshold is 80: a drag of -100 that ends at offset 500, with the page at 400 still
    // current, goes on to the next page, while one of -80 goes back to 400.
    const qreal pageOffset = rectForPage(m_pageIndex, viewSize()).left();
    const qreal threshold = viewSize().width() / 5;
    if (distance < -threshold && m_contentOffset >= pageOffset)
        page = std::min(m_pageIndex + 1, pageCount() - 1);
    else if (distance > threshold && m_contentOffset <= pageOffset)
        page = std::max<qsizetype>(m_pageIndex - 1, 0);
    scrollToPage(page, true);
}

QRectF RZSlideshowView::doubleTapRegion() const
{
    const RZSlideView *card = currentSlideView();
    if (!card || !card->hasImageContent() || card->occupiedImageRect().isNull())
        return {};
    return card->mapRectToScene(card->occupiedImageRect());
}

void RZSlideshowView::resizeContent()
{
    const QSizeF size = viewSize();
    // The scene keeps the size of one view, so QGraphicsView has nothing to scroll itself; only
    // the content item spans all the pages.
    m_scene->setSceneRect(QRectF(QPointF(), size));
    static_cast<QGraphicsRectItem *>(m_content)->setRect(
        QRectF(QPointF(), contentSize(size, m_numberOfSlideSets, trailingPageCount())));
    applyContentTransform();
}

// m_reloading keeps selectionDidChange from telling the delegate while the stacks are exchanged.
// The page index stays, the card index returns to the top card, and sound may start only once the
// new stack is in place.
void RZSlideshowView::reloadSlideViews()
{
    m_reloading = true;
    m_numberOfSlideSets = m_dataSource ? m_dataSource->numberOfSlideSetsForSlideshowView(this) : 0;
    m_slideViewIndex = 0;
    removeAllSlideViews();
    resizeContent();
    updateSlideViews(false);
    updateTrailingView();
    m_reloading = false;
    playAudioFromAutostart(true);
}

void RZSlideshowView::goToPage(qsizetype page)
{
    stopAnimations(&m_contentOffset);
    setContentOffset(rectForPage(page, viewSize()).left());
}

void RZSlideshowView::moveToSlideSetIndex(qsizetype slideSetIndex, qsizetype slideIndex, bool animated)
{
    if (slideSetIndex != m_pageIndex) {
        scrollToPage(slideSetIndex, animated);
        return;
    }
    m_slideViewIndex = slideIndex;
    selectionDidChange();
    updateSlideViews(true);
    updateTrailingView();
}

void RZSlideshowView::insertSlideSetAtIndex(qsizetype index)
{
    // The count goes up first, because the content size and the loading window are taken from it.
    // Loaded stacks, badges and grades are kept under new page numbers instead of being loaded
    // again, and those behind the new page jump to their place without animation.
    ++m_numberOfSlideSets;
    resizeContent();
    m_slideViewsBySlideSet = rekeyedForInsertion(m_slideViewsBySlideSet, index);
    m_gradeViewsBySlideSet = rekeyedForInsertion(m_gradeViewsBySlideSet, index);
    m_gradesBySlideSet = rekeyedForInsertion(m_gradesBySlideSet, index);
    for (auto it = m_slideViewsBySlideSet.cbegin(); it != m_slideViewsBySlideSet.cend(); ++it) {
        if (it.key() > index)
            positionSlideViewsForSlideSet(it.key(), false);
    }
    for (auto it = m_gradeViewsBySlideSet.cbegin(); it != m_gradeViewsBySlideSet.cend(); ++it) {
        if (it.key() > index)
            positionGradeViewForSlideSet(it.key());
    }
    reloadSlideViewsForSlideSet(index);
    updateSlideViews(true);
    updateTrailingView();
}

void RZSlideshowView::removeAllSlideViews()
{
    // The keys are copied, as removal changes the maps. A page with cards and a badge is listed
    // twice; the second removal finds nothing.
    const QList<qsizetype> pages = m_slideViewsBySlideSet.keys() + m_gradeViewsBySlideSet.keys();
    for (qsizetype page : pages)
        removeSlideViewsForSlideSet(page);
}

// Null on a trailing page, for a stack that is not loaded and for a card index beyond the stack.
RZSlideView *RZSlideshowView::currentSlideView() const
{
    if (!slideSetSelected())
        return nullptr;
    const QList<RZSlideView *> stack = m_slideViewsBySlideSet.value(m_pageIndex);
    return m_slideViewIndex >= 0 && m_slideViewIndex < stack.size() ? stack.at(m_slideViewIndex) : nullptr;
}

void RZSlideshowView::updateSlideViews(bool animated)
{
    const PageRange window = loadingWindow(m_pageIndex, m_numberOfSlideSets);
    for (qsizetype page = window.first; page <= window.last; ++page) {
        if (!m_slideViewsBySlideSet.contains(page))
            reloadSlideViewsForSlideSet(page);
        positionSlideViewsForSlideSet(page, animated);
        updateGradeBadgeForSlideSetIndex(page);
    }
    removeExtraneousSlideViews();
}

void RZSlideshowView::reloadSlideViewsForSlideSet(qsizetype page)
{
    // Inserting over an old stack would lose its cards without deleting them.
    removeSlideViewsForSlideSet(page);
    if (!loadingWindow(m_pageIndex, m_numberOfSlideSets).contains(page) || !m_dataSource)
        return;
    const QSizeF size = slideViewSize(viewSize(), metrics());
    const QList<RZSlideView *> stack = m_dataSource->slideshowViewSlideViewsForSlideSet(this, page, size, 0);
    m_slideViewsBySlideSet.insert(page, stack);
    for (RZSlideView *card : stack)
        card->setParentItem(m_content);
    positionSlideViewsForSlideSet(page, false);

    const int grade = m_dataSource->slideshowViewGradeForSlideSet(this, page);
    auto *badge = new QGraphicsPixmapItem(badgeImage(grade), m_content);
    // Starts at the opacity of the mode, so a newly loaded badge has no fade to go through.
    badge->setOpacity(m_inNavigationMode ? 1 : 0);
    m_gradeViewsBySlideSet.insert(page, badge);
    m_gradesBySlideSet.insert(page, grade);
    positionGradeViewForSlideSet(page);
}

// Stops the tweens before deleting, since a later frame would otherwise step a deleted card or
// badge.
void RZSlideshowView::removeSlideViewsForSlideSet(qsizetype page)
{
    for (RZSlideView *card : m_slideViewsBySlideSet.take(page)) {
        stopAnimations(card);
        delete card;
    }
    if (QGraphicsPixmapItem *badge = m_gradeViewsBySlideSet.take(page)) {
        stopAnimations(badge);
        delete badge;
    }
    m_gradesBySlideSet.remove(page);
}

void RZSlideshowView::removeExtraneousSlideViews()
{
    const QList<qsizetype> pages = m_slideViewsBySlideSet.keys() + m_gradeViewsBySlideSet.keys();
    for (qsizetype page : pages) {
        if (std::abs(page - m_pageIndex) > 1)
            removeSlideViewsForSlideSet(page);
    }
}

// Feeds placeCard the stack from the top down; pages other than the current one count as being at
// card 0. Each card's flapped state goes in and the new one is stored. covered turns true after
// the first card that lies flat: if card 0 of three is flapped up and card 1 is not, only card 2
// is covered. A card that follows the finger is placed without animation, or it would lag behind
// the drag.
void RZSlideshowView::positionSlideViewsForSlideSet(qsizetype page, bool animated)
{
    const QList<RZSlideView *> stack = m_slideViewsBySlideSet.value(page);
    const QRectF cardRect = rectForSlideSet(page, viewSize(), metrics());
    CardPlacementInput input;
    input.page = page < m_pageIndex ? CardPlacementInput::Page::Before
        : page == m_pageIndex       ? CardPlacementInput::Page::Current
                                    : CardPlacementInput::Page::After;
    input.currentIndex = page == m_pageIndex ? m_slideViewIndex : 0;
    input.zoomedOut = m_inNavigationMode || m_transitioningNavigationMode;
    input.panTranslation = m_panTranslation;
    input.viewHeight = viewSize().height();
    input.covered = false;
    for (qsizetype index = 0; index < stack.size(); ++index) {
        RZSlideView *card = stack.at(index);
        input.index = index;
        input.flappedUp = card->flappedUp();
        input.cardHeight = card->size().height();
        const CardPlacement placement = placeCard(input);
        card->setFlappedUp(placement.flappedUp);
        card->setZValue(placement.zValue);
        QRectF frame(QPointF(), card->size());
        frame.moveCenter(cardRect.center());
        placeSlideView(card, frame.topLeft() + placement.translation, animated && !placement.followsFinger,
            placement.easeOut, placement.showsContent);
        input.covered = input.covered || !placement.flappedUp;
    }
}

void RZSlideshowView::placeSlideView(
    RZSlideView *card, const QPointF &position, bool animated, bool easeOut, bool showsContent)
{
    if (!animated) {
        stopAnimations(card);
        card->setPos(position);
        card->setShowsContent(showsContent);
        return;
    }
    // A card that goes beneath another keeps its face until the other has come down on it.
    if (showsContent)
        card->setShowsContent(true);
    const QPointF from = card->pos();
    // Starts from the present position, so a card caught in motion does not jump. A replaced
    // animation does not run its completion; the new one sets the face itself.
    animate(
        card, kCardAnimationDuration, easeOut,
        [card, from, position](double progress) { card->setPos(from + (position - from) * progress); },
        [card, showsContent] { card->setShowsContent(showsContent); });
}

// Reads the grade anew from the data source and fades from the present opacity, so a fade turned
// round midway goes back smoothly. A page that is not loaded is left alone.
void RZSlideshowView::updateGradeBadgeForSlideSetIndex(qsizetype page)
{
    QGraphicsPixmapItem *badge = m_gradeViewsBySlideSet.value(page);
    if (!badge || !m_dataSource)
        return;
    const int grade = m_dataSource->slideshowViewGradeForSlideSet(this, page);
    m_gradesBySlideSet.insert(page, grade);
    badge->setPixmap(badgeImage(grade));
    positionGradeViewForSlideSet(page);
    const qreal from = badge->opacity();
    const qreal to = m_inNavigationMode ? 1 : 0;
    animate(badge, kBadgeFadeDuration, false,
        [badge, from, to](double progress) { badge->setOpacity(from + (to - from) * progress); });
}

void RZSlideshowView::positionGradeViewForSlideSet(qsizetype page)
{
    QGraphicsPixmapItem *badge = m_gradeViewsBySlideSet.value(page);
    if (!badge)
        return;
    const QPointF centre = gradeBadgeCenter(page, viewSize(), metrics());
    const QSizeF size = badge->pixmap().size();
    // An item's position is its top left corner, so a 28 pixel badge is shifted by 14 each way.
    badge->setPos(centre - QPointF(size.width() / 2, size.height() / 2));
}

int RZSlideshowView::gradeBadgeForSlideSet(qsizetype page) const
{
    return m_gradesBySlideSet.value(page, -1);
}

bool RZSlideshowView::gradeBadgeVisible(qsizetype page) const
{
    // Visible once its fade has begun towards shown.
    return m_gradeViewsBySlideSet.contains(page) && m_inNavigationMode;
}

QWidget *RZSlideshowView::trailingView() const
{
    return m_trailingView.data();
}

void RZSlideshowView::updateTrailingView()
{
    // With 5 slide sets the trailing widget is dropped on pages 0 to 2 and fetched from page 3 on,
    // so it is in place before its own pages, which start at 5, are reached.
    if (m_pageIndex < m_numberOfSlideSets - 2) {
        removeTrailingView();
        return;
    }
    if (!m_delegate)
        return;
    if (!m_trailingView)
        m_trailingView = m_delegate->slideshowViewTrailingView(this);
    if (!m_trailingView)
        return;
    const QSizeF size = viewSize();
    const QRectF frame(
        size.width() * qreal(m_numberOfSlideSets), 0, size.width() * qreal(trailingPageCount()), size.height());
    if (!m_trailingProxy) {
        m_delegate->slideshowViewWillAddTrailingView(this, m_trailingView);
        m_trailingProxy = new QGraphicsProxyWidget(m_content);
        m_trailingProxy->setWidget(m_trailingView);
        m_trailingProxy->setGeometry(frame);
        m_trailingView->show();
        m_delegate->slideshowViewDidAddTrailingView(this, m_trailingView);
        return;
    }
    m_trailingProxy->setGeometry(frame);
}

void RZSlideshowView::removeTrailingView()
{
    if (m_trailingProxy) {
        // The delegate keeps the widget: the proxy lets go of it before it goes.
        if (QWidget *widget = m_trailingProxy->widget()) {
            // Hidden before it is let go, as a widget without a parent is a window of its own.
            widget->hide();
            m_trailingProxy->setWidget(nullptr);
            widget->setParent(nullptr);
        }
        delete m_trailingProxy;
        m_trailingProxy = nullptr;
    }
    m_trailingView.clear();
}

// Cards and trailing widget go at the start and come back at the end, laid out for the new size.
// In between, resizeEvent leaves the pages alone, so the same page is current afterwards.
void RZSlideshowView::setRotating(bool rotating)
{
    if (rotating == m_rotating)
        return;
    if (rotating) {
        hideHelp(false);
        removeAllSlideViews();
        removeTrailingView();
    } else {
        resizeContent();
        updateSlideViews(false);
        updateTrailingView();
    }
    m_rotating = rotating;
    m_contentOffset = rectForPage(m_pageIndex, viewSize()).left();
    applyContentTransform();
}

void RZSlideshowView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    // A new size lays every card out afresh, on the page that was current.
    if (m_rotating)
        return;
    removeAllSlideViews();
    resizeContent();
    // Written directly instead of through setContentOffset, so a resize does not count as a change
    // of page.
    m_contentOffset = rectForPage(m_pageIndex, viewSize()).left();
    applyContentTransform();
    updateSlideViews(false);
    updateTrailingView();
}

void RZSlideshowView::hideEvent(QHideEvent *event)
{
    QGraphicsView::hideEvent(event);
    removeAllSlideViews();
}

void RZSlideshowView::showEvent(QShowEvent *event)
{
    QGraphicsView::showEvent(event);
    // The window came back from being minimised: the cards it let go of come back where
    // they were. A show by the program is followed by its own reload.
    if (event->spontaneous() && !m_rotating) {
        updateSlideViews(false);
        updateTrailingView();
    }
}

// Moving between cards and pages.

void RZSlideshowView::selectionDidChange()
{
    // Media stops before the delegate hears of the new selection, and its end is told only if a
    // sound was playing.
    stopMediaPlaybackAndInformDelegate(m_audioPlayer != nullptr);
    if (!m_reloading && m_delegate)
        m_delegate->slideshowViewSlideSelectionDidChange(this);
    if (!m_inNavigationMode)
        playAudioFromAutostart(true);
}

void RZSlideshowView::selectNextSlide()
{
    if (!slideSetSelected())
        return;
    // In a stack of three, index 2 turns the page and a lower one flips a card. For an empty stack
    // the signed size gives -1, so the page turns too.
    if (m_slideViewIndex >= m_slideViewsBySlideSet.value(m_pageIndex).size() - 1) {
        scrollToPage(m_pageIndex + 1, true);
    } else {
        ++m_slideViewIndex;
        selectionDidChange();
    }
    updateSlideViews(true);
    updateTrailingView();
}

// Works from a trailing page as well, where updatePageIndex has put the card index at 0. Going
// back a page lands on its top card, not on its last.
void RZSlideshowView::selectPreviousSlide()
{
    if (m_slideViewIndex > 0) {
        --m_slideViewIndex;
        selectionDidChange();
    } else if (m_pageIndex == 0) {
        return;
    } else {
        scrollToPage(m_pageIndex - 1, true);
    }
    updateSlideViews(true);
    updateTrailingView();
}

void RZSlideshowView::gradeCurrentSlideSetCorrect()
{
    if (!slideSetSelected())
        return;
    if (m_delegate)
        m_delegate->slideshowViewGradeSlideSetCorrect(this);
    // Comes after the delegate's call, because the badge reads the grade back from the data
    // source.
    updateGradeBadgeForSlideSetIndex(m_pageIndex);
}

void RZSlideshowView::gradeCurrentSlideSetIncorrect()
{
    if (!slideSetSelected())
        return;
    if (m_delegate)
        m_delegate->slideshowViewGradeSlideSetIncorrect(this);
    updateGradeBadgeForSlideSetIndex(m_pageIndex);
}

// Animation.

void RZSlideshowView::animate(
    const void *key, double duration, bool easeOut, std::function<void(double)> step, std::function<void()> completion)
{
    stopAnimations(key);
    auto tween = std::make_shared<Tween>();
    tween->key = key;
    tween->start = timerSource().now();
    tween->duration = duration;
    // After a quarter of the time OutQuad has covered 0.4375 of the way and InOutQuad 0.125.
    tween->curve = QEasingCurve(easeOut ? QEasingCurve::OutQuad : QEasingCurve::InOutQuad);
    tween->step = std::move(step);
    tween->completion = std::move(completion);
    m_tweens.append(tween);
    if (!m_animationTimer)
        m_animationTimer = timerSource().schedule(kFrameInterval, [this] { stepAnimations(); });
}

// Drops the tweens where they stand, with no last step and no completion.
void RZSlideshowView::stopAnimations(const void *key)
{
    m_tweens.removeIf([key](const auto &tween) { return tween->key == key; });
}

void RZSlideshowView::stepAnimations()
{
    // Cleared first, so that a step that calls animate can schedule the next frame; the check at
    // the end then adds no second timer.
    m_animationTimer = 0;
    const double now = timerSource().now();
    // A step may start or stop animations: it works on a copy and skips those stopped meanwhile.
    const QList<std::shared_ptr<Tween>> running = m_tweens;
    for (const auto &tween : running) {
        // A scroll step that turns the page, for one, can delete cards whose tweens are still in
        // the copy.
        if (!m_tweens.contains(tween))
            continue;
        // Started at 10.0 with a duration of 0.3, a tween is at 0.5 when the clock reads 10.15. A
        // duration of 0 ends at once instead of dividing by 0.
        const double elapsed = tween->duration > 0 ? (now - tween->start) / tween->duration : 1;
        const double progress = std::clamp(elapsed, 0.0, 1.0);
        if (progress < 1) {
            tween->step(tween->curve.valueForProgress(progress));
            continue;
        }
        m_tweens.removeAll(tween);
        // A plain 1 lands exactly on the target.
        tween->step(1);
        if (tween->completion)
            tween->completion();
    }
    if (!m_tweens.isEmpty() && !m_animationTimer)
        m_animationTimer = timerSource().schedule(kFrameInterval, [this] { stepAnimations(); });
}
