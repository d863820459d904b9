#pragma once

#include "platform/ui/RZZoomingImageView.h"
#include "study/screens/RZSlideMedia.h"
#include "study/screens/RZSlideshowLayout.h"

#include <QGraphicsView>
#include <QList>
#include <QMap>
#include <QPointer>
#include <functional>
#include <memory>

class QGraphicsItem;
class QGraphicsPixmapItem;
class QGraphicsProxyWidget;
class RZSlideView;
class RZSlideshowView;

namespace ns
{
class TimerSource;
}
namespace ui
{
class ViewController;
}

// Where the pages come from. The paging view owns the cards once they are handed over.
class RZSlideshowViewDataSource
{
public:
    virtual ~RZSlideshowViewDataSource() = default;
    virtual qsizetype numberOfSlideSetsForSlideshowView(RZSlideshowView *view) = 0;
    // The page's cards, top card first, each sized to `size` and loading; `maximum` 0 means all.
    virtual QList<RZSlideView *> slideshowViewSlideViewsForSlideSet(
        RZSlideshowView *view, qsizetype slideSet, const QSizeF &size, qsizetype maximum)
        = 0;
    // 0 ungraded, 1 correct, 2 incorrect.
    virtual int slideshowViewGradeForSlideSet(RZSlideshowView *view, qsizetype slideSet) = 0;
};

// Hears every intention of the user on the pages.
class RZSlideshowViewDelegate
{
public:
    using Completion = std::function<void()>;

    virtual ~RZSlideshowViewDelegate() = default;
    // The current page or card changed (not during a full reload).
    virtual void slideshowViewSlideSelectionDidChange(RZSlideshowView *view) = 0;
    virtual void slideshowViewGradeSlideSetCorrect(RZSlideshowView *view) = 0;
    virtual void slideshowViewGradeSlideSetIncorrect(RZSlideshowView *view) = 0;
    virtual void slideshowViewWillPresentContent(RZSlideshowView *view, bool isAudio, bool isAutostart) = 0;
    virtual void slideshowViewDidPresentContent(RZSlideshowView *view, bool wasAutostart) = 0;
    // The card's recording could not be played (no sound output, a file that cannot be read);
    // the view has stopped and told the content's end already.
    virtual void slideshowViewCouldNotPlayAudio(RZSlideshowView *view, const ns::Error &error, bool wasAutostart) = 0;
    virtual void slideshowViewWillZoomToScale(double scale, double animationDuration) = 0;
    virtual void slideshowViewWillEnterNavigationMode(RZSlideshowView *view) = 0;
    virtual void slideshowViewDidExitNavigationMode(RZSlideshowView *view) = 0;
    virtual void slideshowViewToggleAutoadvancing(RZSlideshowView *view) = 0;
    virtual bool slideshowViewIsAutoadvancing(RZSlideshowView *view) = 0;
    virtual qsizetype slideshowViewNumberOfTrailingPages(RZSlideshowView *view) = 0;
    // The widget of the trailing pages; the delegate keeps owning it.
    virtual QWidget *slideshowViewTrailingView(RZSlideshowView *view) = 0;
    virtual void slideshowViewWillAddTrailingView(RZSlideshowView *view, QWidget *trailingView) = 0;
    virtual void slideshowViewDidAddTrailingView(RZSlideshowView *view, QWidget *trailingView) = 0;
    virtual void slideshowViewWantsToPresentViewController(
        RZSlideshowView *view, ui::ViewController *controller, bool animated, Completion completion)
        = 0;
    virtual void slideshowViewWantsToDismissViewControllerAnimated(
        RZSlideshowView *view, bool animated, Completion completion)
        = 0;
};

// The paging view of a session: one page per slide-set occurrence, each a fanned stack of
// cards, then the trailing pages. It keeps the stacks of the current page and its neighbours
// only, and turns the user's gestures into requests to its delegate. The desktop forms of the
// gestures: a click is a tap, a double click a double tap, the middle button or Space the
// two-finger tap, a press held for a second the long press, a vertical drag flips cards, a
// horizontal drag pages, and Ctrl+wheel pinches.
//
// Every delay and animation runs on the timer source (the event loop unless one is given).
class RZSlideshowView : public QGraphicsView
{
    Q_OBJECT

public:
    static constexpr double kLongPressDuration = 1.0;
    static constexpr double kCardAnimationDuration = 0.3;
    static constexpr double kZoomAnimationDuration = 0.2;
    static constexpr double kLeaveNavigationModeDelay = 0.3;

    // The key that starts and stops the automatic advance, as the middle button does.
    static constexpr int kAutoadvanceKey = Qt::Key_Space;

    explicit RZSlideshowView(QWidget *parent = nullptr);
    ~RZSlideshowView() override;

    void setTimerSource(std::shared_ptr<ns::TimerSource> timers);
    ns::TimerSource &timerSource() const;
    // The players; the desktop's unless replaced. Replace before the first media plays.
    void setMediaBackend(RZSlideMediaBackend backend);

    // Not owned; each outlives the view or is cleared first.
    RZSlideshowViewDataSource *dataSource() const { return m_dataSource; }
    void setDataSource(RZSlideshowViewDataSource *dataSource) { m_dataSource = dataSource; }
    RZSlideshowViewDelegate *slideshowViewDelegate() const { return m_delegate; }
    void setSlideshowViewDelegate(RZSlideshowViewDelegate *delegate) { m_delegate = delegate; }

    qsizetype numberOfSlideSets() const { return m_numberOfSlideSets; }
    qsizetype pageIndex() const { return m_pageIndex; }
    qsizetype slideViewIndex() const { return m_slideViewIndex; }
    bool inNavigationMode() const { return m_inNavigationMode; }
    bool rotating() const { return m_rotating; }
    bool ttsAutoplayEnabled() const { return m_ttsAutoplayEnabled; }
    // The horizontal content offset, in page coordinates.
    qreal contentOffset() const { return m_contentOffset; }
    void setContentOffset(qreal offsetX);
    QSizeF viewSize() const;
    bool compactLayout() const;

    // Pages.
    void reloadSlideViews();
    void goToPage(qsizetype page);
    void moveToSlideSetIndex(qsizetype slideSetIndex, qsizetype slideIndex, bool animated);
    void insertSlideSetAtIndex(qsizetype index);
    void removeAllSlideViews();
    RZSlideView *currentSlideView() const;
    bool slideSetSelected() const { return m_pageIndex < m_numberOfSlideSets; }
    void setRotating(bool rotating);
    void showHelp();
    void hideHelp(bool animated);
    bool isShowingHelp() const { return m_helpView != nullptr; }

    // The loaded stacks, top card first, and the grade of each loaded badge.
    QList<qsizetype> loadedSlideSets() const { return m_slideViewsBySlideSet.keys(); }
    QList<RZSlideView *> slideViewsForSlideSet(qsizetype page) const { return m_slideViewsBySlideSet.value(page); }
    int gradeBadgeForSlideSet(qsizetype page) const;
    bool gradeBadgeVisible(qsizetype page) const;
    QWidget *trailingView() const;

    // Navigation, as the gestures and the session screen ask for it.
    void selectNextSlide();
    void selectPreviousSlide();
    void gradeCurrentSlideSetCorrect();
    void gradeCurrentSlideSetIncorrect();

    // Gestures, at points in the view's coordinates.
    void handleTap(const QPointF &point);
    void handleDoubleTap(const QPointF &point);
    void handlePlayPauseTap();
    void handleLongPress(const QPointF &point);
    enum class GestureState { Began, Changed, Ended, Cancelled };
    void handleVerticalPan(GestureState state, qreal translation);
    void handlePinch(GestureState state, qreal scale);
    qreal displayScale() const { return m_displayScale; }

    // Media of the current card.
    void playAudioFromAutostart(bool autostart);
    void stopMediaPlaybackAndInformDelegate(bool inform);
    void showImageMedia();
    bool isShowingImage() const { return m_zoomingImageView != nullptr; }
    // The open picture inspector; null when none is open.
    RZZoomingImageView *zoomingImageView() const { return m_zoomingImageView; }
    void dismissZoomingImageView();
    bool isPlayingAudio() const { return m_audioPlayer != nullptr; }
    bool isShowingMovie() const { return m_moviePlayer != nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Tween;
    class MouseGestures;

    // Layout.
    slideshowlayout::Metrics metrics() const;
    qsizetype pageCount() const;
    qsizetype trailingPageCount() const;
    void updatePageIndex();
    void updateSlideViews(bool animated);
    void reloadSlideViewsForSlideSet(qsizetype page);
    void removeSlideViewsForSlideSet(qsizetype page);
    void removeExtraneousSlideViews();
    void positionSlideViewsForSlideSet(qsizetype page, bool animated);
    void updateTrailingView();
    void removeTrailingView();
    void resizeContent();
    void updateGradeBadgeForSlideSetIndex(qsizetype page);
    void positionGradeViewForSlideSet(qsizetype page);
    void applyContentTransform();
    void scrollToPage(qsizetype page, bool animated);
    // A horizontal drag let go after moving `distance` points.
    void endHorizontalDrag(qreal distance);
    // The current card's picture in view coordinates, where a double click opens it.
    QRectF doubleTapRegion() const;
    void selectionDidChange();
    void setInNavigationMode(bool inNavigationMode);
    // Animates the pages to the scale of the mode they are in and tells the delegate.
    void zoomToModeScale();
    void leaveNavigationModeAfterTap();
    slideshowlayout::TapRegions regions() const;
    QRectF currentPictureRectInView() const;
    void showAutoadvanceOverlay(bool autoadvancing);

    // Animation on the timer source.
    // Runs `step` with the eased progress from 0 to 1 over `duration`, then `completion`; a new
    // animation of the same key replaces the running one.
    void animate(const void *key, double duration, bool easeOut, std::function<void(double progress)> step,
        std::function<void()> completion = {});
    void stopAnimations(const void *key);
    void stepAnimations();
    void placeSlideView(RZSlideView *card, const QPointF &position, bool animated, bool easeOut, bool showsContent);

    // Media.
    RZSpeechSynthesizer &speechSynthesizer();
    void speechEvent(RZSpeechSynthesizer::Event event);
    void showMovie(const QString &path);
    void dismissMoviePlayer();

    std::shared_ptr<ns::TimerSource> m_timers;
    RZSlideMediaBackend m_media;
    RZSlideshowViewDataSource *m_dataSource = nullptr;
    RZSlideshowViewDelegate *m_delegate = nullptr;

    QGraphicsScene *m_scene = nullptr;
    QGraphicsItem *m_content = nullptr;
    qreal m_contentOffset = 0;
    qreal m_displayScale = 1;
    qsizetype m_numberOfSlideSets = 0;
    qsizetype m_pageIndex = 0;
    qsizetype m_slideViewIndex = 0;
    QMap<qsizetype, QList<RZSlideView *>> m_slideViewsBySlideSet;
    QMap<qsizetype, QGraphicsPixmapItem *> m_gradeViewsBySlideSet;
    QMap<qsizetype, int> m_gradesBySlideSet;
    QGraphicsProxyWidget *m_trailingProxy = nullptr;
    QPointer<QWidget> m_trailingView;
    bool m_reloading = false;
    bool m_inNavigationMode = false;
    bool m_transitioningNavigationMode = false;
    bool m_rotating = false;
    bool m_ttsAutoplayEnabled = false;
    bool m_userInteractionEnabled = true;
    qreal m_panTranslation = 0;
    QPointer<QWidget> m_helpView;

    QList<std::shared_ptr<Tween>> m_tweens;
    quint64 m_animationTimer = 0;

    std::shared_ptr<av::AudioPlayer> m_audioPlayer;
    std::unique_ptr<RZSpeechSynthesizer> m_speechSynthesizer;
    std::unique_ptr<RZLanguageGuesser> m_languageGuesser;
    bool m_automaticallyPlayingAudio = false;
    QPointer<RZZoomingImageView> m_zoomingImageView;
    std::unique_ptr<RZMoviePlayer> m_moviePlayer;
    qsizetype m_preMovieSlideSetIndex = 0;
    qsizetype m_preMovieSlideIndex = 0;

    std::unique_ptr<MouseGestures> m_mouse;
};
