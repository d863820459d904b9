/*
 * Lets a test drive a RZSlideshowView with fake sound, speech and movies, on a clock the test
 * moves by hand. SlideshowFixture wires the view to a data source, a delegate and the backend
 * FakeMedia makes. The test fills the data source, reloads, acts on the view, and then reads what
 * was recorded. Audio, speech and movie players write to one list in a shared MediaLog, so the
 * order of calls between them can be checked too; delegate callbacks go to a list of their own.
 */
#pragma once

#include "platform/foundation/TimerSource.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/ViewController.h"
#include "study/screens/RZSlideView.h"
#include "study/screens/RZSlideshowView.h"

#include <QStringList>
#include <QWidget>
#include <memory>

// Stand-ins for the paging view's surroundings: a data source of plain cards, a delegate
// that writes down what it hears, and players that record their calls.
namespace slideshowtest
{

// The fakes hold this by shared pointer, so a player's entries can still be read after the player
// is destroyed.
struct MediaLog {
    QStringList calls;
    // Audio paths that can be opened. It starts empty, so opening a recording fails until the test
    // adds its path here.
    QStringList openable;
    QString guessedLanguage = QStringLiteral("und");
    // The texts whose language was guessed.
    QStringList guessedTexts;
    // Feedback sounds are only counted here; they leave no entry in `calls`.
    int sounds = 0;
};

class FakeAudioPlayer : public av::AudioPlayer
{
public:
    FakeAudioPlayer(std::shared_ptr<MediaLog> log, QString path)
        : m_log(std::move(log))
        , m_path(std::move(path))
    {
    }
    void play() override
    {
        m_log->calls << QStringLiteral("play %1").arg(m_path);
        m_playing = true;
    }
    // Writes an entry even when nothing is playing, unlike the speech fake, and does not report
    // the recording as finished.
    void stop() override
    {
        m_log->calls << QStringLiteral("stop %1").arg(m_path);
        m_playing = false;
    }
    bool isPlaying() const override { return m_playing; }
    // Acts out a recording reaching its end. The flag is cleared before the report, so a listener
    // that asks isPlaying() in response hears false.
    void finish()
    {
        m_playing = false;
        reportFinished(true);
    }

private:
    std::shared_ptr<MediaLog> m_log;
    QString m_path;
    bool m_playing = false;
};

class FakeSpeech : public RZSpeechSynthesizer
{
public:
    explicit FakeSpeech(std::shared_ptr<MediaLog> log)
        : m_log(std::move(log))
    {
    }
    // Logs text and language together, as in "speak Hund [de]". Start is reported before this
    // returns, with the speaking flag already set.
    void speak(const QString &text, const QString &language) override
    {
        m_log->calls << QStringLiteral("speak %1 [%2]").arg(text, language);
        m_speaking = true;
        report(Event::Start);
    }
    bool isSpeaking() const override { return m_speaking; }
    // Leaves no entry and reports no Cancel when nothing is being spoken, so a "stop speaking" in
    // the log means that speech was really cut off.
    void stopSpeakingImmediately() override
    {
        if (!m_speaking)
            return;
        m_log->calls << QStringLiteral("stop speaking");
        m_speaking = false;
        report(Event::Cancel);
    }
    void finish()
    {
        m_speaking = false;
        report(Event::Finish);
    }

private:
    std::shared_ptr<MediaLog> m_log;
    bool m_speaking = false;
};

class FakeGuesser : public RZLanguageGuesser
{
public:
    explicit FakeGuesser(std::shared_ptr<MediaLog> log)
        : m_log(std::move(log))
    {
    }
    // The answer is the log's preset language whatever the text, so a test sets guessedLanguage
    // before the guess is made.
    QString dominantLanguage(const QString &text) override
    {
        m_log->guessedTexts.append(text);
        return m_log->guessedLanguage;
    }

private:
    std::shared_ptr<MediaLog> m_log;
};

class FakeMoviePlayer : public RZMoviePlayer
{
public:
    FakeMoviePlayer(std::shared_ptr<MediaLog> log, QString path)
        : m_log(std::move(log))
        , m_path(std::move(path))
    {
    }
    // The controller is a member, so the pointer is good only as long as this player lives.
    ui::ViewController *controller() override { return &m_controller; }
    void play() override { m_log->calls << QStringLiteral("play movie %1").arg(m_path); }
    // An empty handler is logged as "stop observing end", which lets a test see that the handler
    // was taken away as well as set.
    void setFinishedHandler(std::function<void()> handler) override
    {
        m_log->calls << (handler ? QStringLiteral("observe end") : QStringLiteral("stop observing end"));
        m_playedToEnd = std::move(handler);
    }
    void playToEnd()
    {
        // Calls a copy, because the handler may set or clear the stored one while it runs, which
        // would destroy the function being executed.
        if (const auto handler = m_playedToEnd)
            handler();
    }

private:
    std::shared_ptr<MediaLog> m_log;
    QString m_path;
    ui::ViewController m_controller;
    std::function<void()> m_playedToEnd;
};

// The raw pointers name the player of each sort made last, and are null before the first. The
// backend's caller owns the players, so a pointer may be used only while that owner keeps its
// player.
struct FakeMedia {
    std::shared_ptr<MediaLog> log = std::make_shared<MediaLog>();
    FakeAudioPlayer *audio = nullptr;
    FakeSpeech *speech = nullptr;
    FakeMoviePlayer *movie = nullptr;

    // The makers capture `this`, so this object must stay in place and outlive every use of the
    // backend.
    RZSlideMediaBackend backend()
    {
        RZSlideMediaBackend media;
        media.makeAudioPlayer = [this](const QString &path, ns::Error *error) -> std::unique_ptr<av::AudioPlayer> {
            // A refused path gives a null player and fills in the error if one is wanted; `audio`
            // keeps pointing at the player made before.
            if (!log->openable.contains(path)) {
                if (error)
                    *error = ns::Error(QStringLiteral("test"), 1);
                return nullptr;
            }
            auto player = std::make_unique<FakeAudioPlayer>(log, path);
            audio = player.get();
            return player;
        };
        media.makeSpeechSynthesizer = [this] {
            auto synthesizer = std::make_unique<FakeSpeech>(log);
            speech = synthesizer.get();
            return synthesizer;
        };
        media.makeLanguageGuesser = [this] { return std::make_unique<FakeGuesser>(log); };
        media.makeMoviePlayer = [this](const QString &path) {
            auto player = std::make_unique<FakeMoviePlayer>(log, path);
            movie = player.get();
            return player;
        };
        media.playFeedbackSound = [this] { ++log->sounds; };
        return media;
    }
};

struct CardSpec {
    QString audioPath;
    QString speakableText;
    QString imagePath;
    QString videoPath;

    static CardSpec recording(const QString &path)
    {
        CardSpec spec;
        spec.audioPath = path;
        return spec;
    }
    static CardSpec text(const QString &text)
    {
        CardSpec spec;
        spec.speakableText = text;
        return spec;
    }
    static CardSpec media(const QString &image, const QString &video)
    {
        CardSpec spec;
        spec.imagePath = image;
        spec.videoPath = video;
        return spec;
    }
};

class FakeDataSource : public RZSlideshowViewDataSource
{
public:
    // Cards of each page; a page's grade.
    QList<QList<CardSpec>> pages;
    // May be shorter than `pages`: a page without an entry has grade 0.
    QList<int> grades;
    QString mediaFolder;
    // The page index of every request for cards, in order and with repeats, showing which pages
    // the view loaded and when.
    QList<qsizetype> asked;

    qsizetype numberOfSlideSetsForSlideshowView(RZSlideshowView *) override { return pages.size(); }
    // Makes new cards on each call and keeps no pointer to them. An index outside `pages` gives an
    // empty list.
    QList<RZSlideView *> slideshowViewSlideViewsForSlideSet(
        RZSlideshowView *, qsizetype slideSet, const QSizeF &size, qsizetype) override
    {
        asked << slideSet;
        QList<RZSlideView *> cards;
        const QList<CardSpec> specs = pages.value(slideSet);
        for (qsizetype index = 0; index < specs.size(); ++index) {
            auto *card = new RZSlideView(size, 0, index);
            const CardSpec &spec = specs.at(index);
            card->setMediaFolder(mediaFolder);
            card->setAudioPath(spec.audioPath);
            card->setSpeakableText(spec.speakableText);
            card->setImagePath(spec.imagePath);
            card->setVideoPath(spec.videoPath);
            // Lets a test tell cards apart: the first card of page 2 is "card 2.0".
            card->setObjectName(QStringLiteral("card %1.%2").arg(slideSet).arg(index));
            cards << card;
        }
        return cards;
    }
    int slideshowViewGradeForSlideSet(RZSlideshowView *, qsizetype slideSet) override
    {
        return grades.value(slideSet, 0);
    }
};

class RecordingDelegate : public RZSlideshowViewDelegate
{
public:
    QStringList events;
    bool autoadvancing = false;
    QWidget trailing;
    ui::ViewController *presented = nullptr;

    // Records the position the view reports during the callback, so "selection 2.1" is page 2,
    // card 1, both counted from zero.
    void slideshowViewSlideSelectionDidChange(RZSlideshowView *view) override
    {
        events << QStringLiteral("selection %1.%2").arg(view->pageIndex()).arg(view->slideViewIndex());
    }
    void slideshowViewGradeSlideSetCorrect(RZSlideshowView *) override { events << QStringLiteral("correct"); }
    void slideshowViewGradeSlideSetIncorrect(RZSlideshowView *) override { events << QStringLiteral("incorrect"); }
    void slideshowViewWillPresentContent(RZSlideshowView *, bool isAudio, bool isAutostart) override
    {
        // The flags are written as digits: audio started by hand gives "will present audio=1
        // auto=0".
        events << QStringLiteral("will present audio=%1 auto=%2").arg(isAudio).arg(isAutostart);
    }
    void slideshowViewDidPresentContent(RZSlideshowView *, bool wasAutostart) override
    {
        events << QStringLiteral("did present auto=%1").arg(wasAutostart);
    }
    void slideshowViewCouldNotPlayAudio(RZSlideshowView *, const ns::Error &, bool wasAutostart) override
    {
        events << QStringLiteral("could not play auto=%1").arg(wasAutostart);
    }
    void slideshowViewWillZoomToScale(double scale, double duration) override
    {
        events << QStringLiteral("zoom %1 in %2").arg(scale).arg(duration);
    }
    void slideshowViewWillEnterNavigationMode(RZSlideshowView *) override { events << QStringLiteral("enter"); }
    void slideshowViewDidExitNavigationMode(RZSlideshowView *) override { events << QStringLiteral("exit"); }
    void slideshowViewToggleAutoadvancing(RZSlideshowView *) override
    {
        autoadvancing = !autoadvancing;
        events << QStringLiteral("toggle");
    }
    bool slideshowViewIsAutoadvancing(RZSlideshowView *) override { return autoadvancing; }
    qsizetype slideshowViewNumberOfTrailingPages(RZSlideshowView *) override { return 1; }
    QWidget *slideshowViewTrailingView(RZSlideshowView *) override { return &trailing; }
    void slideshowViewWillAddTrailingView(RZSlideshowView *, QWidget *) override
    {
        events << QStringLiteral("will add");
    }
    void slideshowViewDidAddTrailingView(RZSlideshowView *, QWidget *) override { events << QStringLiteral("did add"); }
    // Shows nothing: the controller is only remembered, and the completion runs before this
    // returns, so the presentation is over at once.
    void slideshowViewWantsToPresentViewController(
        RZSlideshowView *, ui::ViewController *controller, bool, Completion completion) override
    {
        events << QStringLiteral("present");
        presented = controller;
        completion();
    }
    // Calls no completion, unlike presenting; the test sees the event and a null `presented`.
    void slideshowViewWantsToDismissViewControllerAnimated(RZSlideshowView *, bool, Completion) override
    {
        events << QStringLiteral("dismiss");
        presented = nullptr;
    }

    // Empties the list as it hands it over, so the next check sees only what happened since this
    // one.
    QStringList take()
    {
        QStringList taken = events;
        events.clear();
        return taken;
    }
};

// A shown 300 x 500 paging view (the compact layout) on a stepped clock.
struct SlideshowFixture {
    // Member order matters here: the idiom and the clock are set up before the widgets and
    // destroyed after them.
    const ui::IdiomScope phone { ui::Device::Idiom::Phone };
    std::shared_ptr<ns::SteppedTimerSource> timers = std::make_shared<ns::SteppedTimerSource>();
    ns::CurrentTimerSource currentTimers { *timers };
    FakeMedia media;
    FakeDataSource dataSource;
    RecordingDelegate delegate;
    QWidget window;
    RZSlideshowView *view = nullptr;

    // The clock, the fakes and the size are in place before the window is shown, so the first
    // showing already uses them.
    SlideshowFixture()
    {
        window.resize(300, 500);
        view = new RZSlideshowView(&window);
        view->setTimerSource(timers);
        view->setMediaBackend(media.backend());
        view->setDataSource(&dataSource);
        view->setSlideshowViewDelegate(&delegate);
        view->setGeometry(0, 0, 300, 500);
        window.show();
    }
    // Deletes the view while the fakes it points to are alive. It also leaves its parent window's
    // children, so the window does not delete it again.
    ~SlideshowFixture() { delete view; }

    // Appends pages of blank cards: pages({2, 1}) on an empty source gives page 0 two cards and
    // page 1 one. A second call adds more pages, and the view is not told until reload().
    void pages(std::initializer_list<int> cardCounts)
    {
        for (int count : cardCounts)
            dataSource.pages << QList<CardSpec>(count);
    }
    // Moves the clock on after reloading, so a test that wants to see the animations midway must
    // call the view's own reload instead.
    void reload()
    {
        view->reloadSlideViews();
        settle();
    }
    // Lets every animation and delay run out.
    void settle() { timers->advance(3); }
};

} // namespace slideshowtest
