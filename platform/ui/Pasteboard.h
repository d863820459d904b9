#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>

namespace ui
{

// The clipboard as screens read and fill it. A screen is handed one, the desktop's by default,
// so that its tests hand it one of their own.
class Pasteboard
{
public:
    virtual ~Pasteboard() = default;

    // The desktop's clipboard.
    static Pasteboard &general();

    // A null image when the clipboard holds none.
    virtual QImage image() const = 0;
    virtual QList<QUrl> urls() const = 0;
    virtual QString string() const = 0;
    // Each replaces what the clipboard held.
    virtual void setImage(const QImage &image) = 0;
    virtual void setUrls(const QList<QUrl> &urls) = 0;
    virtual void setString(const QString &string) = 0;
};

// A clipboard of its own, in memory: what it is given and nothing else.
class MemoryPasteboard final : public Pasteboard
{
public:
    QImage image() const override { return m_image; }
    QList<QUrl> urls() const override { return m_urls; }
    QString string() const override { return m_string; }
    void setImage(const QImage &image) override { replace(image, {}, {}); }
    void setUrls(const QList<QUrl> &urls) override { replace({}, urls, {}); }
    void setString(const QString &string) override { replace({}, {}, string); }

private:
    void replace(const QImage &image, const QList<QUrl> &urls, const QString &string)
    {
        m_image = image;
        m_urls = urls;
        m_string = string;
    }

    QImage m_image;
    QList<QUrl> m_urls;
    QString m_string;
};

} // namespace ui
