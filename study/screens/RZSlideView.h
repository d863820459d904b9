#pragma once

#include <QColor>
#include <QFont>
#include <QGraphicsObject>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

#include <functional>

class QTextDocument;
class RZLoadOperation;

// Lays a card's page out. The program's renders with QTextDocument: no scripts, nothing from
// the network, and files only from the allowed folders.
class RZSlideTextRenderer
{
public:
    using Completion = std::function<void(std::unique_ptr<QTextDocument> document)>;

    virtual ~RZSlideTextRenderer() = default;
    // Reports the laid-out page through `done`, a null one when it cannot be made. A renderer
    // may also never report; the card's loading does not wait for it forever.
    virtual void render(const QString &html, const QStringList &allowedFolders, qreal width, Completion done) = 0;

    static std::shared_ptr<RZSlideTextRenderer> standard();
};

// The values the slide template is filled with, in the order they are put in.
struct RZSlideTextStyle {
    int textScale = 300;
    int textAlignment = 0;
    QColor textColor = Qt::black;
    QString fontFamily = QStringLiteral("Helvetica");
    bool centerAlignText = true;
};

// One card of a session: a note facet on a rounded card, with its role label at the top
// right, its picture (or video poster) and its text rendered from the slide template. The
// paging view owns it once the data source has handed it over, places it by its position
// and removes it; the card loads its content by itself, one card at a time.
class RZSlideView : public QGraphicsObject
{
    Q_OBJECT

public:
    // A card's text must have rendered by then, or the card counts as loaded without it, so
    // that one bad card cannot hold up the ones after it.
    static constexpr double kTextRenderTimeout = 2.0;
    // From a rendered page to the end of the card's load.
    static constexpr double kFinishDelay = 0.05;

    // Process-wide; the standard one unless replaced (tests use stand-ins).
    static void setTextRenderer(std::shared_ptr<RZSlideTextRenderer> renderer);
    static std::shared_ptr<RZSlideTextRenderer> textRenderer();
    // The folder the slide template and the files it refers to are in.
    static QString templateFolder();
    // Loads waiting or running, for tests and for callers that want to know the queue is idle.
    static qsizetype pendingLoadCount();

    RZSlideView(const QSizeF &size, qsizetype slideIndex, qsizetype slideFacetIndex, QGraphicsItem *parent = nullptr);
    ~RZSlideView() override;

    qsizetype slideIndex() const { return m_slideIndex; }
    qsizetype slideFacetIndex() const { return m_slideFacetIndex; }
    QSizeF size() const { return m_size; }
    QRectF bounds() const { return QRectF(QPointF(), m_size); }

    const QString &role() const { return m_role; }
    void setRole(const QString &role);
    bool isMemberOfMultipleSlideSet() const { return m_isMemberOfMultipleSlideSet; }
    void setIsMemberOfMultipleSlideSet(bool member);
    bool flappedUp() const { return m_flappedUp; }
    void setFlappedUp(bool flapped) { m_flappedUp = flapped; }
    // Whether the card draws its role, picture and text, or only its background: the paging
    // view hides them while the card lies beneath another.
    bool showsContent() const { return m_showsContent; }
    void setShowsContent(bool shows);
    QColor slideBackgroundColor() const { return m_slideBackgroundColor; }
    void setSlideBackgroundColor(const QColor &color) { m_slideBackgroundColor = color; }
    // The facet's HTML; empty when the facet has no text.
    const QString &htmlText() const { return m_htmlText; }
    void setHtmlText(const QString &html) { m_htmlText = html; }
    const QString &speakableText() const { return m_speakableText; }
    void setSpeakableText(const QString &text) { m_speakableText = text; }
    // 0 default, 1 left, 2 centre, 3 right.
    int textAlignment() const { return m_textAlignment; }
    void setTextAlignment(int alignment) { m_textAlignment = alignment; }
    // 100 to 500.
    int textScale() const { return m_textScale; }
    void setTextScale(int scale) { m_textScale = scale; }
    const QString &fontFamily() const { return m_fontFamily; }
    void setFontFamily(const QString &family) { m_fontFamily = family; }
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &color) { m_textColor = color; }
    const QString &imagePath() const { return m_imagePath; }
    void setImagePath(const QString &path) { m_imagePath = path; }
    const QString &videoPath() const { return m_videoPath; }
    void setVideoPath(const QString &path) { m_videoPath = path; }
    const QString &videoPosterImagePath() const { return m_videoPosterImagePath; }
    void setVideoPosterImagePath(const QString &path) { m_videoPosterImagePath = path; }
    const QString &audioPath() const { return m_audioPath; }
    void setAudioPath(const QString &path) { m_audioPath = path; }
    // The library's media folder. Only files inside it are read for the card (its picture,
    // its recording, its video and whatever its HTML refers to); with none set, none are.
    const QString &mediaFolder() const { return m_mediaFolder; }
    void setMediaFolder(const QString &folder) { m_mediaFolder = folder; }

    // Where the picture is drawn, in the card's coordinates; null until the picture is placed.
    QRectF occupiedImageRect() const { return m_occupiedImageRect; }
    QImage borderedImage() const { return m_borderedImage; }

    bool hasImageContent() const { return !m_imagePath.isEmpty() || !m_videoPath.isEmpty(); }
    bool hasVideo() const { return !m_videoPosterImagePath.isEmpty(); }
    // The picture, else the video poster; null when neither can be read from the media folder.
    QImage stillImage() const;
    bool isLandscape() const { return m_size.width() > m_size.height(); }
    QRectF contentRect() const;
    QRectF textRect() const;
    QRectF imageRect() const;

    // Whether `path` names a file inside the card's media folder.
    bool isInsideMediaFolder(const QString &path) const;

    static QString CSSStringForAlignment(int alignment, qsizetype htmlLength);
    RZSlideTextStyle textStyle() const;
    // The most characters of its text the card can show: its text area filled with letters a
    // quarter of the font's size wide, in lines as tall as that size. A facet of megabytes
    // shows its beginning; laying out the rest, never drawn, held the window for seconds.
    qsizetype shownTextLength() const;
    // The template filled in for this card, with as much of its text as it can show.
    QString instantiatedTextHTML() const;
    // Fills the placeholders in order, the note's HTML last so that text in it that looks like
    // a placeholder stays as written. A font family outside the allowed characters falls back
    // to the default.
    static QString instantiateTextHTML(const QString &templateHTML, const RZSlideTextStyle &style, const QString &html);
    // The slide template; empty when it cannot be read.
    static QString textTemplate();

    // Draws the card background and queues the card's loading; prioritized cards (the first
    // slide of each set) load ahead of the rest.
    void loadPrioritized(bool prioritized);
    // The text rendered for the card, once loaded; null before or without text.
    const QTextDocument *textDocument() const { return m_textDocument.get(); }
    // Whether the load has finished (also when it was cut short).
    bool isLoaded() const { return m_loaded; }

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

Q_SIGNALS:
    void loadFinished();

private:
    friend class RZLoadOperation;

    void placeImage(const QImage &image);
    void setTextDocument(std::unique_ptr<QTextDocument> document);
    void setLoaded();
    QRectF roleLabelRect() const;
    QFont roleFont() const;

    qsizetype m_slideIndex;
    qsizetype m_slideFacetIndex;
    QSizeF m_size;
    QString m_role;
    bool m_isMemberOfMultipleSlideSet = false;
    bool m_flappedUp = false;
    bool m_showsContent = true;
    QColor m_slideBackgroundColor = Qt::white;
    QString m_htmlText;
    QString m_speakableText;
    int m_textAlignment = 0;
    int m_textScale = 300;
    QString m_fontFamily = QStringLiteral("Helvetica");
    QColor m_textColor = Qt::black;
    QString m_imagePath;
    QString m_videoPath;
    QString m_videoPosterImagePath;
    QString m_audioPath;
    QString m_mediaFolder;
    QRectF m_occupiedImageRect;
    QImage m_borderedImage;
    QImage m_background;
    std::unique_ptr<QTextDocument> m_textDocument;
    std::shared_ptr<RZLoadOperation> m_loadOperation;
    bool m_loaded = false;
};
