#pragma once

#include "platform/foundation/Error.h"
#include "platform/media/AudioPlayer.h"

#include <QString>
#include <functional>
#include <memory>

namespace ui
{
class ViewController;
}

// What a session plays: a card's recording (av::AudioPlayer), its text spoken aloud and its
// video. Each sits behind a small interface so that the paging view is tested with stand-ins.

// Speaks one text at a time.
class RZSpeechSynthesizer
{
public:
    enum class Event { Start, Continue, Cancel, Finish };

    virtual ~RZSpeechSynthesizer() = default;
    // `language` is a language code such as "fr"; empty for the default voice, which is also
    // used when no voice speaks the language.
    virtual void speak(const QString &text, const QString &language) = 0;
    virtual bool isSpeaking() const = 0;
    // Stops at once; a text being spoken reports Cancel.
    virtual void stopSpeakingImmediately() = 0;
    void setEventHandler(std::function<void(Event)> handler) { m_events = std::move(handler); }

protected:
    void report(Event event)
    {
        if (const std::function<void(Event)> handler = m_events)
            handler(event);
    }

private:
    std::function<void(Event)> m_events;
};

// Guesses the dominant language of a text.
class RZLanguageGuesser
{
public:
    // How much of a text its language is guessed from: a few thousand characters tell it as
    // well as megabytes, whose reading held the window for seconds.
    static constexpr qsizetype kSampleLength = 4096;

    virtual ~RZLanguageGuesser() = default;
    // A language code such as "fr", or "und" when it cannot be told.
    virtual QString dominantLanguage(const QString &text) = 0;
};

// A full-screen video player: a controller to present, which plays its one file and says when
// that file has played to its end.
class RZMoviePlayer
{
public:
    virtual ~RZMoviePlayer() = default;
    virtual ui::ViewController *controller() = 0;
    virtual void play() = 0;
    // The handler is told once, when the opened file has played to its end or the user closed
    // the player (its Close button, Escape, its window); an empty handler stops the
    // observation.
    virtual void setFinishedHandler(std::function<void()> handler) = 0;
};

// Makes the players; the session uses the desktop's media and speech services, tests their
// stand-ins.
struct RZSlideMediaBackend {
    // Null, with `error` set, when the file cannot be opened as a recording.
    std::function<std::unique_ptr<av::AudioPlayer>(const QString &path, ns::Error *error)> makeAudioPlayer;
    std::function<std::unique_ptr<RZSpeechSynthesizer>()> makeSpeechSynthesizer;
    std::function<std::unique_ptr<RZLanguageGuesser>()> makeLanguageGuesser;
    std::function<std::unique_ptr<RZMoviePlayer>(const QString &path)> makeMoviePlayer;
    // The short sound that acknowledges a long press.
    std::function<void()> playFeedbackSound;

    // The desktop's: the multimedia player, text to speech and the n-gram language guesser.
    static RZSlideMediaBackend system();
};
