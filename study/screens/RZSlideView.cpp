#include "study/screens/RZSlideView.h"

#include "model/RZTextScale.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/TimerSource.h"
#include "platform/graphics/RZGraphics.h"
#include "platform/ui/Device.h"
#include "screenkit/RZBoundedText.h"
#include "study/RZStudyLogging.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace
{

constexpr double kRoleFontSizePad = 13;
constexpr double kRoleFontSizePhone = 12;

bool isInsideFolder(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    if (canonicalFolder.isEmpty() || canonicalPath.isEmpty())
        return false;
    return canonicalPath.startsWith(canonicalFolder + QLatin1Char('/'));
}

// A page that reads files only from the allowed folders: anything else it refers to, local or
// remote, stays empty.
class RestrictedTextDocument : public QTextDocument
{
public:
    explicit RestrictedTextDocument(QStringList allowedFolders)
        : m_allowedFolders(std::move(allowedFolders))
    {
    }

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        const QUrl url = baseUrl().resolved(name);
        if (!url.isLocalFile())
            return {};
        const QString path = url.toLocalFile();
        const bool allowed = std::any_of(m_allowedFolders.cbegin(), m_allowedFolders.cend(),
            [&](const QString &folder) { return isInsideFolder(path, folder); });
        if (!allowed)
            return {};
        if (type == QTextDocument::ImageResource)
            return QImage(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

private:
    QStringList m_allowedFolders;
};

class StandardTextRenderer final : public RZSlideTextRenderer
{
public:
    void render(const QString &html, const QStringList &allowedFolders, qreal width, Completion done) override
    {
        auto document = std::make_unique<RestrictedTextDocument>(allowedFolders);
        document->setBaseUrl(QUrl::fromLocalFile(RZSlideView::templateFolder() + QLatin1Char('/')));
        document->setDocumentMargin(0);
        document->setHtml(html);
        document->setTextWidth(width);
        done(std::move(document));
    }
};

std::shared_ptr<RZSlideTextRenderer> &installedRenderer()
{
    static std::shared_ptr<RZSlideTextRenderer> renderer = RZSlideTextRenderer::standard();
    return renderer;
}

// A family name goes into the page's style only when it is plainly a name, so that a note
// cannot end the declaration and add rules of its own.
bool isPlainFontFamily(const QString &family)
{
    if (family.isEmpty())
        return false;
    return std::all_of(family.cbegin(), family.cend(), [](QChar c) {
        return c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_')
            || c == QLatin1Char('.');
    });
}

struct BackgroundCache {
    QSizeF size;
    QHash<QRgb, QImage> images;
};

QImage slideBackgroundImage(const QColor &color, const QSizeF &size)
{
    static BackgroundCache cache;
    if (cache.size != size) {
        cache.images.clear();
        cache.size = size;
    }
    const auto found = cache.images.constFind(color.rgba());
    if (found != cache.images.cend())
        return *found;

    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(QPointF(), size);
    QPainterPath outline;
    RZContextAddRoundedRect(outline, bounds.adjusted(8, 8, -8, -8), 4);
    painter.setPen(QPen(QColor::fromRgbF(0.7f, 0.7f, 0.7f, 0.5f), 12));
    painter.drawPath(outline);
    const QRectF face = bounds.adjusted(14, 14, -14, -14);
    painter.fillRect(face.translated(0, 1), QColor::fromRgbF(0, 0, 0, 0.2f));
    painter.fillRect(face, color);
    painter.end();
    cache.images.insert(color.rgba(), image);
    return image;
}

} // namespace

// One card's load: its picture first, then its text. It lives in the process-wide queue, which
// runs one at a time, prioritized cards first; each step runs on its own turn of the event
// loop so that the interface stays responsive between cards.
class RZLoadOperation : public std::enable_shared_from_this<RZLoadOperation>
{
public:
    RZLoadOperation(RZSlideView *card, bool prioritized)
        : m_card(card)
        , m_prioritized(prioritized)
    {
    }

    bool prioritized() const { return m_prioritized; }
    // A running load ends at once, without touching its card again.
    void cancel();
    bool isFinished() const { return m_finished; }
    void start();

private:
    bool finishIfNecessary();
    void layoutImage();
    void layoutText();
    void finish();

    QPointer<RZSlideView> m_card;
    bool m_prioritized;
    bool m_cancelled = false;
    bool m_executing = false;
    bool m_finished = false;
    ns::TimerSource::TimerId m_timeout = 0;
};

namespace
{

struct LoadQueue {
    QList<std::shared_ptr<RZLoadOperation>> waiting;
    std::shared_ptr<RZLoadOperation> running;

    void add(std::shared_ptr<RZLoadOperation> operation)
    {
        // Prioritized ones go ahead of every normal one, in the order they came.
        auto position = waiting.end();
        if (operation->prioritized())
            position = std::find_if(
                waiting.begin(), waiting.end(), [](const auto &waiter) { return !waiter->prioritized(); });
        waiting.insert(position, std::move(operation));
        startNext();
    }

    void startNext()
    {
        if (running || waiting.isEmpty())
            return;
        running = waiting.takeFirst();
        const std::weak_ptr<RZLoadOperation> operation = running;
        ns::TimerSource::current().schedule(0, [operation] {
            if (const auto started = operation.lock())
                started->start();
        });
    }

    void finished(RZLoadOperation *operation)
    {
        if (running.get() != operation)
            return;
        running.reset();
        startNext();
    }
};

LoadQueue &loadQueue()
{
    static LoadQueue queue;
    return queue;
}

} // namespace

void RZLoadOperation::cancel()
{
    m_cancelled = true;
    // One whose turn came but that has not started yet (its start waits on the event loop,
    // or on a clock that is gone) must still give up its turn, or no card would load again.
    if (!m_executing && !m_finished) {
        m_finished = true;
        const auto keepAlive = shared_from_this();
        loadQueue().finished(this);
        return;
    }
    finishIfNecessary();
}

void RZLoadOperation::start()
{
    if (m_finished)
        return;
    m_executing = true;
    if (!finishIfNecessary())
        layoutImage();
}

bool RZLoadOperation::finishIfNecessary()
{
    if (!m_executing)
        return true;
    if (m_cancelled || !m_card) {
        finish();
        return true;
    }
    return false;
}

void RZLoadOperation::layoutImage()
{
    if (m_card->hasImageContent())
        m_card->placeImage(m_card->stillImage());
    layoutText();
}

void RZLoadOperation::layoutText()
{
    if (m_card->htmlText().isEmpty()) {
        finish();
        return;
    }
    const QString html = m_card->instantiatedTextHTML();
    QStringList allowed { RZSlideView::templateFolder() };
    if (!m_card->mediaFolder().isEmpty())
        allowed.append(m_card->mediaFolder());
    const qreal width = m_card->textRect().adjusted(10, 10, -10, -10).toAlignedRect().width();

    const std::weak_ptr<RZLoadOperation> weak = weak_from_this();
    m_timeout = ns::TimerSource::current().schedule(RZSlideView::kTextRenderTimeout, [weak] {
        const auto operation = weak.lock();
        if (!operation)
            return;
        operation->m_timeout = 0;
        qCWarning(lcStudy) << "A card's text did not render in time; the card is shown without it";
        operation->finish();
    });
    RZSlideView::textRenderer()->render(html, allowed, width, [weak](std::unique_ptr<QTextDocument> document) {
        const auto operation = weak.lock();
        if (!operation || operation->finishIfNecessary())
            return;
        if (document)
            operation->m_card->setTextDocument(std::move(document));
        else
            qCWarning(lcStudy) << "Failed to load web view";
        ns::TimerSource::current().schedule(RZSlideView::kFinishDelay, [weak] {
            if (const auto finishing = weak.lock())
                finishing->finish();
        });
    });
}

void RZLoadOperation::finish()
{
    if (!m_executing)
        return;
    m_executing = false;
    m_finished = true;
    if (m_timeout) {
        ns::TimerSource::current().cancel(m_timeout);
        m_timeout = 0;
    }
    if (m_card && !m_cancelled)
        m_card->setLoaded();
    const auto keepAlive = shared_from_this();
    loadQueue().finished(this);
}

std::shared_ptr<RZSlideTextRenderer> RZSlideTextRenderer::standard()
{
    return std::make_shared<StandardTextRenderer>();
}

void RZSlideView::setTextRenderer(std::shared_ptr<RZSlideTextRenderer> renderer)
{
    installedRenderer() = renderer ? std::move(renderer) : RZSlideTextRenderer::standard();
}

std::shared_ptr<RZSlideTextRenderer> RZSlideView::textRenderer()
{
    return installedRenderer();
}

QString RZSlideView::templateFolder()
{
    return ns::Bundle::main().resourcesPath() + QStringLiteral("/RZSlideViewWebView Resources");
}

qsizetype RZSlideView::pendingLoadCount()
{
    const LoadQueue &queue = loadQueue();
    return queue.waiting.size() + (queue.running ? 1 : 0);
}

RZSlideView::RZSlideView(const QSizeF &size, qsizetype slideIndex, qsizetype slideFacetIndex, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_slideIndex(slideIndex)
    , m_slideFacetIndex(slideFacetIndex)
    , m_size(size)
{
    setCacheMode(QGraphicsItem::DeviceCoordinateCache);
}

RZSlideView::~RZSlideView()
{
    // A card that goes away takes its waiting load with it.
    if (m_loadOperation) {
        loadQueue().waiting.removeAll(m_loadOperation);
        m_loadOperation->cancel();
    }
}

void RZSlideView::setRole(const QString &role)
{
    if (role == m_role)
        return;
    m_role = role;
    update();
}

void RZSlideView::setIsMemberOfMultipleSlideSet(bool member)
{
    if (member == m_isMemberOfMultipleSlideSet)
        return;
    m_isMemberOfMultipleSlideSet = member;
    update();
}

void RZSlideView::setShowsContent(bool shows)
{
    if (shows == m_showsContent)
        return;
    m_showsContent = shows;
    update();
}

bool RZSlideView::isInsideMediaFolder(const QString &path) const
{
    return isInsideFolder(path, m_mediaFolder);
}

QImage RZSlideView::stillImage() const
{
    if (isInsideMediaFolder(m_imagePath))
        return QImage(m_imagePath);
    if (isInsideMediaFolder(m_videoPosterImagePath))
        return QImage(m_videoPosterImagePath);
    return {};
}

QRectF RZSlideView::contentRect() const
{
    const qreal vertical = isLandscape() ? 20 : 40;
    return bounds().adjusted(20, vertical, -20, -vertical);
}

QRectF RZSlideView::textRect() const
{
    const QRectF content = contentRect();
    if (!hasImageContent())
        return content.toAlignedRect();
    if (m_htmlText.isEmpty())
        return {};
    if (isLandscape()) {
        const qreal pictureWidth = std::floor(0.5f * float(content.width()));
        return QRectF(content.left() + pictureWidth, content.top(), content.width() - pictureWidth, content.height())
            .toAlignedRect();
    }
    const qreal pictureHeight = std::floor(0.667f * float(content.height()));
    return QRectF(content.left(), content.top() + pictureHeight, content.width(), content.height() - pictureHeight)
        .toAlignedRect();
}

QRectF RZSlideView::imageRect() const
{
    const QRectF content = contentRect();
    if (!hasImageContent())
        return {};
    if (m_htmlText.isEmpty())
        return content.toAlignedRect();
    if (isLandscape())
        return QRectF(content.topLeft(), QSizeF(std::floor(0.5f * float(content.width())), content.height()))
            .toAlignedRect();
    return QRectF(content.topLeft(), QSizeF(content.width(), std::floor(0.667f * float(content.height()))))
        .toAlignedRect();
}

QString RZSlideView::CSSStringForAlignment(int alignment, qsizetype htmlLength)
{
    switch (alignment) {
    case 1:
        return QStringLiteral("left");
    case 2:
        return QStringLiteral("center");
    case 3:
        return QStringLiteral("right");
    default:
        return htmlLength < 100 ? QStringLiteral("center") : QStringLiteral("left");
    }
}

RZSlideTextStyle RZSlideView::textStyle() const
{
    RZSlideTextStyle style;
    style.textScale = m_textScale;
    style.textAlignment = m_textAlignment;
    style.textColor = m_textColor;
    style.fontFamily = m_fontFamily;
    style.centerAlignText = !hasImageContent() || isLandscape();
    return style;
}

qsizetype RZSlideView::shownTextLength() const
{
    const QSizeF area = textRect().adjusted(10, 10, -10, -10).size();
    const qreal fontSize = std::max(1.0, RZTextScaleFactorForSizeCode(m_textScale, 18));
    const qreal columns = std::ceil(std::max<qreal>(area.width(), 0) / (fontSize / 4));
    const qreal lines = std::ceil(std::max<qreal>(area.height(), 0) / fontSize);
    return qsizetype(columns * lines);
}

QString RZSlideView::instantiatedTextHTML() const
{
    return instantiateTextHTML(
        textTemplate(), textStyle(), RZBoundedText::htmlBeginning(m_htmlText, shownTextLength()));
}

QString RZSlideView::instantiateTextHTML(
    const QString &templateHTML, const RZSlideTextStyle &style, const QString &html)
{
    QString page = templateHTML;
    const int fontSize = int(RZTextScaleFactorForSizeCode(style.textScale, 18));
    page.replace(QStringLiteral("%fontSize%"), QStringLiteral("%1px").arg(fontSize));
    page.replace(QStringLiteral("%textAlignment%"), CSSStringForAlignment(style.textAlignment, html.size()));
    const QColor color = style.textColor.toRgb();
    page.replace(QStringLiteral("%textColor%"),
        QStringLiteral("rgba(%1,%2,%3,%4)")
            .arg(int(color.redF() * 255))
            .arg(int(color.greenF() * 255))
            .arg(int(color.blueF() * 255))
            .arg(color.alphaF(), 0, 'f', 6));
    page.replace(QStringLiteral("%fontFamily%"),
        isPlainFontFamily(style.fontFamily) ? style.fontFamily : QStringLiteral("Helvetica"));
    page.replace(
        QStringLiteral("%centerAlignText%"), style.centerAlignText ? QStringLiteral("true") : QStringLiteral("false"));
    page.replace(QStringLiteral("%htmlText%"), html);
    return page;
}

QString RZSlideView::textTemplate()
{
    QFile file(templateFolder() + QStringLiteral("/main.html"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void RZSlideView::loadPrioritized(bool prioritized)
{
    m_background = slideBackgroundImage(m_slideBackgroundColor, m_size);
    m_loadOperation = std::make_shared<RZLoadOperation>(this, prioritized);
    loadQueue().add(m_loadOperation);
}

QRectF RZSlideView::boundingRect() const
{
    return bounds();
}

QRectF RZSlideView::roleLabelRect() const
{
    const bool pad = ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Pad;
    const qreal width = std::floor(0.6f * float(m_size.width()));
    const qreal right = m_size.width() - (pad ? 40 : 25);
    const qreal height = QFontMetricsF(roleFont()).height();
    return QRectF(right - width, 20, width, height).toAlignedRect();
}

QFont RZSlideView::roleFont() const
{
    QFont font;
    font.setPointSizeF(
        ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Pad ? kRoleFontSizePad : kRoleFontSizePhone);
    return font;
}

void RZSlideView::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option);
    Q_UNUSED(widget);
    if (!m_background.isNull())
        painter->drawImage(QPointF(), m_background);
    if (!m_showsContent)
        return;
    if (!m_role.isEmpty()) {
        painter->setFont(roleFont());
        painter->setPen(QColor::fromRgbF(0.7f, 0.7f, 0.7f));
        painter->drawText(roleLabelRect(), Qt::AlignRight | Qt::AlignVCenter, m_role);
    }
    if (!m_borderedImage.isNull())
        painter->drawImage(m_occupiedImageRect, m_borderedImage);
    if (hasVideo() && !m_occupiedImageRect.isNull()) {
        // The movie badge: a play triangle in a dark disc.
        const QPointF centre = m_occupiedImageRect.center();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0, 0, 0, 140));
        painter->drawEllipse(centre, 24, 24);
        painter->setBrush(Qt::white);
        const QPolygonF triangle { centre + QPointF(-8, -12), centre + QPointF(-8, 12), centre + QPointF(13, 0) };
        painter->drawPolygon(triangle);
    }
    if (m_textDocument) {
        const QRectF area = textRect().adjusted(10, 10, -10, -10).toAlignedRect();
        const qreal height = m_textDocument->size().height();
        const qreal top
            = textStyle().centerAlignText ? area.top() + std::max<qreal>(0, (area.height() - height) / 2) : area.top();
        painter->save();
        painter->translate(area.left(), top);
        m_textDocument->drawContents(painter, QRectF(0, 0, area.width(), area.height()));
        painter->restore();
    }
}

void RZSlideView::placeImage(const QImage &image)
{
    m_borderedImage = image;
    if (image.isNull())
        return;
    const QRectF area = imageRect();
    const RZAspectFit fit = RZAspectFitScaling(image.width(), image.height(), area.width(), area.height());
    QRectF fitted(0, 0, fit.width, fit.height);
    fitted.moveCenter(area.center());
    m_occupiedImageRect = fitted.toAlignedRect();
    update();
}

void RZSlideView::setTextDocument(std::unique_ptr<QTextDocument> document)
{
    m_textDocument = std::move(document);
    update();
}

void RZSlideView::setLoaded()
{
    m_loaded = true;
    m_loadOperation.reset();
    Q_EMIT loadFinished();
}
