#pragma once

#include "model/RZFacetMedia.h"
#include "platform/foundation/Error.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// Readies picked files for a facet without holding up the window: each file is read, checked
// and, when its length is not known, measured on a worker thread, and the result comes back on
// the main thread. Reading a large file, decoding a picture, drawing a document's page or
// asking the media backend for a length or a frame may each take seconds.
class RZMediaPreparation : public QObject
{
    Q_OBJECT

public:
    // Runs on a worker thread: the length in seconds of the sound or video at `path`, 0 when it
    // cannot be told.
    using DurationReader = std::function<double(const QString &path)>;
    using Completion = std::function<void(const std::optional<RZFacetMedia> &media, const ns::Error &error)>;

    // The media backend's reader.
    static double systemDuration(const QString &path);

    explicit RZMediaPreparation(DurationReader durations = &systemDuration, QObject *parent = nullptr);
    ~RZMediaPreparation() override;

    // Readies the file as media of that kind; a sound's or video's length is measured unless
    // given. `completion` runs on the main thread, with the media or the error, unless this
    // object goes first.
    void prepare(RZFacetMedia::Kind kind, const QString &path, std::optional<double> timeLength, Completion completion);
    bool isPreparing() const { return m_running > 0; }
    // The files under way are still read, but their completions hear of neither media nor error.
    void cancelAll();

private:
    DurationReader m_durations;
    quint64 m_generation = 0;
    int m_running = 0;
};
