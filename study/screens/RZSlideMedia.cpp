/*
 * Builds the media backend that works with the real system: audio, speech, language guessing,
 * movies and a beep. system() fills a struct of factories, and the classes here wrap Qt's speech
 * engine, the text categorizer and the movie controller behind the study code's own interfaces.
 * Speech runs asynchronously: speak() only starts it, and the engine's state changes drive both
 * isSpeaking() and the reported events.
 */
#include "study/screens/RZSlideMedia.h"

#include "platform/foundation/TimerSource.h"
#include "platform/ui/ViewController.h"
#include "screenkit/RZMoviePlayerViewController.h"
#include "study/RZStudyLogging.h"

#include <QApplication>
#include <QTextToSpeech>

#include <textcat.h>

namespace
{

// The library puts this in front of the model file names found in the list, so the closing slash
// has to stay.
const char *const kLanguageModels = "/usr/share/libexttextcat/";
const char *const kLanguageModelList = "/usr/share/libexttextcat/fpdb.conf";

class SystemSpeechSynthesizer final : public RZSpeechSynthesizer
{
public:
    SystemSpeechSynthesizer()
    {
        // Remembered before speak() switches the locale, so that later texts can return to it.
        m_defaultLocale = m_speech.locale();
        QObject::connect(&m_speech, &QTextToSpeech::stateChanged, &m_speech, [this](QTextToSpeech::State state) {
            // m_speaking makes each event come once per utterance: a pause and resume report
            // nothing, since Paused neither ends the speech nor clears the flag.
            if (state == QTextToSpeech::Speaking && !m_speaking) {
                m_speaking = true;
                report(Event::Start);
            } else if (state != QTextToSpeech::Speaking && state != QTextToSpeech::Paused && m_speaking) {
                m_speaking = false;
                report(m_stopping ? Event::Cancel : Event::Finish);
            }
        });
    }

    // Only the language is compared, not the territory: a wish for fr_CA is met by the first
    // French locale on offer. Without a match the default locale speaks.
    void speak(const QString &text, const QString &language) override
    {
        const QLocale wanted = language.isEmpty() ? m_defaultLocale : QLocale(language);
        QLocale chosen = m_defaultLocale;
        for (const QLocale &available : m_speech.availableLocales()) {
            if (available.language() == wanted.language()) {
                chosen = available;
                break;
            }
        }
        if (m_speech.locale() != chosen)
            m_speech.setLocale(chosen);
        // Cleared for each new text, or an earlier stop would make this one's normal end report as
        // Cancel.
        m_stopping = false;
        m_speech.say(text);
    }

    bool isSpeaking() const override { return m_speaking; }

    void stopSpeakingImmediately() override
    {
        if (!m_speaking)
            return;
        // Set before the call, because the state change may arrive while stop() is still running
        // and must then report as Cancel.
        m_stopping = true;
        m_speech.stop(QTextToSpeech::BoundaryHint::Immediate);
    }

private:
    QTextToSpeech m_speech;
    QLocale m_defaultLocale;
    bool m_speaking = false;
    bool m_stopping = false;
};

// The n-gram guesser with the language models the system ships.
class TextCatLanguageGuesser final : public RZLanguageGuesser
{
public:
    TextCatLanguageGuesser()
        : m_handle(special_textcat_Init(kLanguageModelList, kLanguageModels))
    {
        // The guesser stays usable without its models and answers "und" for each text.
        if (!m_handle)
            qCWarning(lcStudy) << "The language models cannot be read; text is spoken with the default voice";
    }
    ~TextCatLanguageGuesser() override
    {
        if (m_handle)
            textcat_Done(m_handle);
    }
    // A copy would share the handle and release it a second time.
    TextCatLanguageGuesser(const TextCatLanguageGuesser &) = delete;
    TextCatLanguageGuesser &operator=(const TextCatLanguageGuesser &) = delete;

    QString dominantLanguage(const QString &text) override
    {
        const QString undetermined = QStringLiteral("und");
        if (!m_handle)
            return undetermined;
        const QByteArray utf8 = text.toUtf8();
        // The answer lies in a buffer of the library's, so it is copied into a QString at once.
        const QString answer = QString::fromUtf8(textcat_Classify(m_handle, utf8.constData(), size_t(utf8.size())));
        // "[fr--utf8][..]": the first candidate leads; "SHORT" and "UNKNOWN" tell nothing.
        if (!answer.startsWith(QLatin1Char('[')))
            return undetermined;
        // For "[fr--utf8][en--utf8]" the first bracket closes at index 9, so mid(1, 8) takes
        // "fr--utf8", and the part before the first hyphen is "fr".
        const QString first = answer.mid(1, answer.indexOf(QLatin1Char(']')) - 1);
        const QString language = first.section(QLatin1Char('-'), 0, 0);
        return language.isEmpty() ? undetermined : language;
    }

private:
    void *m_handle;
};

class SystemMoviePlayer final : public RZMoviePlayer
{
public:
    explicit SystemMoviePlayer(const QString &path)
        : m_controller(new RZMoviePlayerViewController(RZMoviePlayback::system(path)))
    {
    }
    // Deletion waits for the event loop, so the player can be dropped from its own finished
    // handler while the controller is still running code.
    ~SystemMoviePlayer() override { m_controller->deleteLater(); }
    SystemMoviePlayer(const SystemMoviePlayer &) = delete;
    SystemMoviePlayer &operator=(const SystemMoviePlayer &) = delete;

    ui::ViewController *controller() override { return m_controller; }
    void play() override { m_controller->play(); }
    void setFinishedHandler(std::function<void()> handler) override
    {
        m_controller->setFinishedHandler(std::move(handler));
    }

private:
    RZMoviePlayerViewController *m_controller;
};

} // namespace

RZSlideMediaBackend RZSlideMediaBackend::system()
{
    RZSlideMediaBackend backend;
    // The audio devices are looked up once, when the backend is made, and the factory keeps them
    // for each player it builds.
    backend.makeAudioPlayer = [devices = av::AudioDevices::system()](const QString &path, ns::Error *error) {
        return av::makeAudioPlayer(path, devices, error);
    };
    backend.makeSpeechSynthesizer = [] { return std::make_unique<SystemSpeechSynthesizer>(); };
    // Each call loads the language models, so a guesser is better kept than made anew for each
    // text.
    backend.makeLanguageGuesser = [] { return std::make_unique<TextCatLanguageGuesser>(); };
    backend.makeMoviePlayer = [](const QString &path) { return std::make_unique<SystemMoviePlayer>(path); };
    backend.playFeedbackSound = [] { QApplication::beep(); };
    return backend;
}
