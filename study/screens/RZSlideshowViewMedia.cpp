// The paging view's media: the current card's recording or spoken text, its picture shown full
// screen and its video.
#include "study/screens/RZSlideshowView.h"

#include "model/extensions/RZStringExtensions.h"
#include "platform/foundation/TimerSource.h"
#include "screenkit/RZBoundedText.h"
#include "study/RZStudyLogging.h"
#include "study/screens/RZSlideView.h"

#include <QAbstractButton>

using slideshowlayout::rectForPage;

namespace
{

constexpr double kCrossDissolveDuration = 0.3;

} // namespace

RZSpeechSynthesizer &RZSlideshowView::speechSynthesizer()
{
    if (!m_speechSynthesizer) {
        m_speechSynthesizer = m_media.makeSpeechSynthesizer();
        m_speechSynthesizer->setEventHandler([this](RZSpeechSynthesizer::Event event) { speechEvent(event); });
    }
    return *m_speechSynthesizer;
}

void RZSlideshowView::speechEvent(RZSpeechSynthesizer::Event event)
{
    switch (event) {
    case RZSpeechSynthesizer::Event::Start:
    case RZSpeechSynthesizer::Event::Continue:
        if (m_delegate)
            m_delegate->slideshowViewWillPresentContent(this, true, false);
        break;
    case RZSpeechSynthesizer::Event::Cancel:
    case RZSpeechSynthesizer::Event::Finish:
        stopMediaPlaybackAndInformDelegate(true);
        break;
    }
}

void RZSlideshowView::playAudioFromAutostart(bool autostart)
{
    RZSlideView *card = currentSlideView();
    if (!card)
        return;
    if (!card->audioPath().isEmpty()) {
        stopMediaPlaybackAndInformDelegate(m_audioPlayer != nullptr);
        if (m_delegate)
            m_delegate->slideshowViewWillPresentContent(this, true, autostart);
        ns::Error error;
        std::unique_ptr<av::AudioPlayer> player;
        if (card->isInsideMediaFolder(card->audioPath()))
            player = m_media.makeAudioPlayer(card->audioPath(), &error);
        // Set before a failure too, whose end is told as begun: the screen pauses the automatic
        // advance only for a sound the user asked for, and resumes it only after one.
        m_automaticallyPlayingAudio = autostart;
        if (!player) {
            stopMediaPlaybackAndInformDelegate(true);
            if (!error.isNull() && m_delegate)
                m_delegate->slideshowViewCouldNotPlayAudio(this, error, autostart);
            return;
        }
        m_audioPlayer = std::move(player);
        m_audioPlayer->setFinishedHandler([this](bool) { stopMediaPlaybackAndInformDelegate(true); });
        m_audioPlayer->play();
        return;
    }
    if (autostart && !m_ttsAutoplayEnabled)
        return;
    RZSpeechSynthesizer &synthesizer = speechSynthesizer();
    synthesizer.stopSpeakingImmediately();
    const QString text = card->speakableText();
    if (rz::isEmpty(text))
        return;
    if (!m_languageGuesser)
        m_languageGuesser = m_media.makeLanguageGuesser();
    const QString language
        = m_languageGuesser->dominantLanguage(RZBoundedText::beginning(text, RZLanguageGuesser::kSampleLength));
    synthesizer.speak(text, language == QLatin1String("und") ? QString() : language);
}

void RZSlideshowView::stopMediaPlaybackAndInformDelegate(bool inform)
{
    if (m_audioPlayer) {
        // The player goes first, so that its end cannot report a second time; it is released
        // on the next turn, as this may run inside its own report.
        std::shared_ptr<av::AudioPlayer> player = std::move(m_audioPlayer);
        player->setFinishedHandler({});
        player->stop();
        timerSource().schedule(0, [player] {});
    }
    if (m_speechSynthesizer && m_speechSynthesizer->isSpeaking())
        m_speechSynthesizer->stopSpeakingImmediately();
    if (inform && m_delegate)
        m_delegate->slideshowViewDidPresentContent(this, m_automaticallyPlayingAudio);
    m_automaticallyPlayingAudio = false;
}

void RZSlideshowView::showImageMedia()
{
    stopMediaPlaybackAndInformDelegate(m_audioPlayer != nullptr);
    RZSlideView *card = currentSlideView();
    if (!card || m_zoomingImageView)
        return;
    QImage picture;
    if (card->isInsideMediaFolder(card->imagePath()))
        picture = QImage(card->imagePath());
    const bool playsVideo = picture.isNull() && card->isInsideMediaFolder(card->videoPath());
    // A picture that cannot be read opens nothing: there would be nothing to look at.
    if (picture.isNull() && !playsVideo) {
        if (!card->imagePath().isEmpty())
            qCWarning(lcStudy) << "The picture of the card cannot be read:" << card->imagePath();
        return;
    }
    if (m_delegate)
        m_delegate->slideshowViewWillPresentContent(this, false, false);
    if (playsVideo) {
        showMovie(card->videoPath());
        return;
    }

    // Over the whole window: the session's controls would otherwise sit on the picture.
    QWidget *host = window();
    auto *zooming = new RZZoomingImageView(host);
    zooming->setGeometry(host->rect());
    zooming->setImage(picture);
    connect(zooming->dismissButton(), &QAbstractButton::clicked, this, &RZSlideshowView::dismissZoomingImageView);
    zooming->show();
    zooming->raise();
    zooming->setFocus();
    m_zoomingImageView = zooming;
}

void RZSlideshowView::dismissZoomingImageView()
{
    if (!m_zoomingImageView)
        return;
    QWidget *zooming = m_zoomingImageView;
    m_zoomingImageView.clear();
    zooming->hide();
    zooming->deleteLater();
    setFocus();
    timerSource().afterDelay(this, kCrossDissolveDuration, [this] {
        if (m_delegate)
            m_delegate->slideshowViewDidPresentContent(this, false);
    });
}

void RZSlideshowView::showMovie(const QString &path)
{
    m_preMovieSlideSetIndex = m_pageIndex;
    m_preMovieSlideIndex = m_slideViewIndex;
    m_moviePlayer = m_media.makeMoviePlayer(path);
    // Only the end of this one file, played out or closed, brings the pages back.
    m_moviePlayer->setFinishedHandler([this] { dismissMoviePlayer(); });
    if (!m_delegate)
        return;
    RZMoviePlayer *player = m_moviePlayer.get();
    m_delegate->slideshowViewWantsToPresentViewController(this, player->controller(), true, [this, player] {
        if (m_moviePlayer.get() == player)
            player->play();
    });
}

void RZSlideshowView::dismissMoviePlayer()
{
    if (!m_moviePlayer)
        return;
    m_moviePlayer->setFinishedHandler({});
    removeAllSlideViews();
    resizeContent();
    m_pageIndex = m_preMovieSlideSetIndex;
    m_slideViewIndex = m_preMovieSlideIndex;
    m_contentOffset = rectForPage(m_pageIndex, viewSize()).left();
    applyContentTransform();
    timerSource().afterDelay(this, 0, [this] {
        if (m_delegate)
            m_delegate->slideshowViewWantsToDismissViewControllerAnimated(this, true, {});
        m_moviePlayer.reset();
        if (m_delegate)
            m_delegate->slideshowViewDidPresentContent(this, false);
    });
}
