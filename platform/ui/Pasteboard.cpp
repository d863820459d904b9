/*
 * Reads and fills the desktop's clipboard through QClipboard, by one stateless object that the
 * whole process shares. Each call looks the clipboard up anew; without one, reads give an empty
 * value and writes do nothing.
 */
#include "platform/ui/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ui
{

namespace
{

class ClipboardPasteboard final : public Pasteboard
{
public:
    QImage image() const override
    {
        const QMimeData *data = mimeData();
        return data && data->hasImage() ? qvariant_cast<QImage>(data->imageData()) : QImage();
    }
    QList<QUrl> urls() const override
    {
        const QMimeData *data = mimeData();
        return data && data->hasUrls() ? data->urls() : QList<QUrl>();
    }
    QString string() const override
    {
        const QMimeData *data = mimeData();
        return data && data->hasText() ? data->text() : QString();
    }
    void setImage(const QImage &image) override
    {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setImage(image);
    }
    void setUrls(const QList<QUrl> &urls) override
    {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) {
            // The clipboard takes ownership of the data in setMimeData(), so it is neither deleted
            // nor used here afterwards.
            auto *data = new QMimeData;
            data->setUrls(urls);
            clipboard->setMimeData(data);
        }
    }
    void setString(const QString &string) override
    {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(string);
    }

private:
    // The data belongs to the clipboard and may go when its content changes, so callers read it at
    // once and keep no pointer.
    static const QMimeData *mimeData()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        return clipboard ? clipboard->mimeData() : nullptr;
    }
};

} // namespace

Pasteboard &Pasteboard::general()
{
    static ClipboardPasteboard clipboard;
    return clipboard;
}

} // namespace ui
