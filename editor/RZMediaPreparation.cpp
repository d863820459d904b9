/*
 * Turns a file into facet media on a worker queue and reports back on the main queue. Each prepare
 * takes a copy of the current generation; cancelAll raises the generation, so older work is
 * recognised when it returns. The counters are plain members also touched by the main-queue block,
 * so prepare and cancelAll must be called on the main thread.
 */
#include "editor/RZMediaPreparation.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/media/MediaAsset.h"

#include <QPointer>
#include <QUrl>

double RZMediaPreparation::systemDuration(const QString &path)
{
    return av::durationOfMediaAsset(QUrl::fromLocalFile(path), nullptr);
}

RZMediaPreparation::RZMediaPreparation(DurationReader durations, QObject *parent)
    : QObject(parent)
    , m_durations(std::move(durations))
{
}

RZMediaPreparation::~RZMediaPreparation() = default;

void RZMediaPreparation::prepare(
    RZFacetMedia::Kind kind, const QString &path, std::optional<double> timeLength, Completion completion)
{
    ++m_running;
    const quint64 generation = m_generation;
    QPointer<RZMediaPreparation> self(this);
    // The worker gets its own copy of the duration reader and does not look through self, as the
    // object may be destroyed on the main thread meanwhile.
    ns::DispatchQueue::global()->async(
        [self, generation, kind, path, timeLength, durations = m_durations, completion = std::move(completion)] {
            ns::Error error;
            std::optional<RZFacetMedia> media;
            switch (kind) {
            case RZFacetMedia::Kind::Image:
                media = RZFacetMedia::imageFromFileAtPath(path, &error);
                break;
            case RZFacetMedia::Kind::Video:
                media = RZFacetMedia::videoFromFileAtPath(path, timeLength.value_or(0), &error);
                break;
            case RZFacetMedia::Kind::Audio:
                media = RZFacetMedia::audioFromFileAtPath(path, timeLength.value_or(0), &error);
                break;
            }
            // Measured only once the file proved good; a length that cannot be told is stored as 0.
            if (media && !timeLength && kind != RZFacetMedia::Kind::Image && durations)
                media->timeLength = durations(path);
            ns::DispatchQueue::main()->async([self, generation, media = std::move(media), error, completion] {
                if (!self)
                    return;
                // Counted down before the completion runs, so isPreparing no longer includes this
                // file when the completion asks.
                --self->m_running;
                if (!completion)
                    return;
                // Cancelled work is still told, with nothing, so that its caller can tidy up.
                if (generation == self->m_generation)
                    completion(media, error);
                else
                    completion(std::nullopt, ns::Error());
            });
        });
}

void RZMediaPreparation::cancelAll()
{
    // Stops no work and leaves m_running alone, so isPreparing stays true until the cancelled
    // files have reported.
    ++m_generation;
}
