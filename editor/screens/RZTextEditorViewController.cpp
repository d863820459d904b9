#include "editor/screens/RZTextEditorViewController.h"

#include "editor/RZFacetAppearance.h"
#include "editor/RZFontFaces.h"
#include "editor/RZTextEditing.h"
#include "editor/screens/RZEditorScreenSupport.h"
#include "model/RZNoteFacet.h"
#include "model/RZTextScale.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/NavigationController.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QVBoxLayout>

namespace
{

// The editing area: what is pasted arrives as plain text, in the facet's colour and face. Tab
// goes on to the next facet's text and Shift+Tab back, round the note, so that what is typed
// after it is written still; Ctrl+Tab types a tab. The bar's buttons have keys of their own.
// A plain text view lays out only the paragraphs it shows, so that a text of many megabytes
// opens and takes keys without holding the window up.
class FacetTextView final : public QPlainTextEdit
{
public:
    FacetTextView(RZTextEditorViewController *controller, QWidget *parent)
        : QPlainTextEdit(parent)
        , m_controller(controller)
    {
    }

protected:
    // The keys themselves, not the move of focus: that is asked for too when the view is hidden
    // with the keys, where it must not turn the facet.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::ControlModifier) {
            insertPlainText(QStringLiteral("\t"));
            return;
        }
        if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            if (event->key() == Qt::Key_Backtab
                || (event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ShiftModifier))) {
                m_controller->showFacetInTurn(false);
                return;
            }
            if (event->key() == Qt::Key_Tab) {
                m_controller->showFacetInTurn(true);
                return;
            }
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    bool canInsertFromMimeData(const QMimeData *source) const override
    {
        return source->hasText() || source->hasHtml() || source->hasUrls();
    }
    void insertFromMimeData(const QMimeData *source) override { m_controller->pasteMimeData(*source); }

private:
    RZTextEditorViewController *m_controller;
};

QTextOption::WrapMode wrapModeFor(const QString &text)
{
    return RZTextEditing::breaksLinesAnywhere(text) ? QTextOption::WrapAnywhere
                                                    : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

} // namespace

RZTextEditorViewController::RZTextEditorViewController(QObject *parent)
    : ui::ViewController(parent)
{
}

RZTextEditorViewController::~RZTextEditorViewController() = default;

void RZTextEditorViewController::setFacetIndex(qsizetype facetIndex)
{
    m_facetIndex = facetIndex;
    if (isVisible())
        updateView();
}

void RZTextEditorViewController::setNoteFacets(const QList<RZNoteFacet *> &noteFacets)
{
    m_noteFacets = noteFacets;
}

RZNoteFacet *RZTextEditorViewController::noteFacet() const
{
    return m_noteFacets.value(m_facetIndex);
}

QStringList RZTextEditorViewController::titles() const
{
    return RZTextEditing::titles(m_noteFacets);
}

QPlainTextEdit *RZTextEditorViewController::textView()
{
    view();
    return m_textView;
}

QWidget *RZTextEditorViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_textView = new FacetTextView(this, root);
    m_textView->setObjectName(QStringLiteral("textView"));
    m_textView->setAccessibleName(RZLocalizedString("Text"));
    m_textView->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_textView);

    m_previousItem = ui::barItem(
        QStringLiteral("\u25b2"), QStringLiteral("previousFacetButton"), this, [this] { showPreviousFacet(); });
    m_previousItem->setToolTip(RZLocalizedString("Previous Facet"));
    m_nextItem
        = ui::barItem(QStringLiteral("\u25bc"), QStringLiteral("nextFacetButton"), this, [this] { showNextFacet(); });
    m_nextItem->setToolTip(RZLocalizedString("Next Facet"));
    navigationItem().setRightBarButtonItems({ m_previousItem, m_nextItem });

    const auto keyCommand = [this, root](const QKeySequence &keys, std::function<void()> run) {
        auto *shortcut = new QShortcut(keys, root);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [run = std::move(run)] { run(); });
    };
    keyCommand(QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { showPreviousFacet(); });
    keyCommand(QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { showNextFacet(); });
    keyCommand(QKeySequence(Qt::CTRL | Qt::Key_N), [this] { addNote(); });
    // Back is the stack's Alt+Left, as on a desktop; Ctrl+Left moves by words in the text.
    // Escape goes back too, to the note, rather than closing the note's window.
    keyCommand(QKeySequence(Qt::Key_Escape), [this] { popToLastViewController(); });
    return root;
}

void RZTextEditorViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    updateView();
    m_textView->setFocus();
}

void RZTextEditorViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    writeText();
    m_textView->clearFocus();
}

void RZTextEditorViewController::updateView()
{
    view();
    updateText();
    updateTitle();
    updateSegmentedControl();
}

void RZTextEditorViewController::updateText()
{
    const RZNoteFacet *facet = noteFacet();
    if (!facet) {
        m_textView->clear();
        return;
    }
    const QString text = facet->plainString();
    // Set before the text comes, which is then laid out once.
    m_textView->setWordWrapMode(wrapModeFor(text));
    m_textView->setPlainText(text);
    QPalette palette = m_textView->palette();
    palette.setColor(QPalette::Base, facet->backgroundColor().isValid() ? facet->backgroundColor() : QColor(Qt::white));
    palette.setColor(QPalette::Text, facet->textColor().isValid() ? facet->textColor() : QColor(Qt::black));
    m_textView->setPalette(palette);
    QTextOption option = m_textView->document()->defaultTextOption();
    option.setAlignment(RZFacetAppearance::textAlignmentFromScalableTextAlignment(facet->alignment()));
    m_textView->document()->setDefaultTextOption(option);
    m_textViewFontCopy = RZFontFaces::textEditorFont(RZSystemFontCatalog::shared(), facet->fontFamily(),
        RZTextScaleFactorForSizeCode(facet->scale(), kBaseFontSize));
    m_textView->setFont(m_textViewFontCopy);
    m_textView->document()->setDefaultFont(m_textViewFontCopy);
    // Typing goes on after what the facet says.
    m_textView->moveCursor(QTextCursor::End);
}

void RZTextEditorViewController::updateTitle()
{
    setTitle(titles().value(m_facetIndex));
}

void RZTextEditorViewController::updateSegmentedControl()
{
    m_previousItem->setEnabled(RZTextEditing::canShowPreviousFacet(m_facetIndex));
    m_nextItem->setEnabled(RZTextEditing::canShowNextFacet(m_facetIndex, m_noteFacets.size()));
}

void RZTextEditorViewController::writeText()
{
    RZNoteFacet *facet = noteFacet();
    if (!facet || !m_textView)
        return;
    // A text only looked at is no change of the note, which leaving would then ask to save: the
    // empty view of a facet without text stands for that missing text.
    const QString text = m_textView->toPlainText();
    if (text != facet->plainString())
        facet->setAllTextWithPlainText(text);
}

void RZTextEditorViewController::showPreviousFacet()
{
    if (!RZTextEditing::canShowPreviousFacet(m_facetIndex))
        return;
    writeText();
    --m_facetIndex;
    updateView();
}

void RZTextEditorViewController::showNextFacet()
{
    if (!RZTextEditing::canShowNextFacet(m_facetIndex, m_noteFacets.size()))
        return;
    writeText();
    ++m_facetIndex;
    updateView();
}

void RZTextEditorViewController::showFacetInTurn(bool next)
{
    const qsizetype count = m_noteFacets.size();
    if (count < 2)
        return;
    writeText();
    m_facetIndex = (m_facetIndex + (next ? 1 : count - 1)) % count;
    updateView();
}

void RZTextEditorViewController::addNote()
{
    writeText();
    if (m_delegate)
        m_delegate->textEditorNewNoteWasRequested(this);
    if (isVisible())
        updateView();
}

void RZTextEditorViewController::popToLastViewController()
{
    if (ui::NavigationController *navigation = navigationController())
        navigation->popViewController(true);
}

void RZTextEditorViewController::pasteMimeData(const QMimeData &mimeData)
{
    const QString pasted = RZTextEditing::combinedPaste(RZTextEditing::pastedItems(mimeData));
    if (wrapModeFor(pasted) == QTextOption::WrapAnywhere)
        m_textView->setWordWrapMode(QTextOption::WrapAnywhere);
    QTextCharFormat format;
    format.setFont(m_textViewFontCopy);
    if (const RZNoteFacet *facet = noteFacet())
        format.setForeground(facet->textColor().isValid() ? facet->textColor() : QColor(Qt::black));
    m_textView->textCursor().insertText(pasted, format);
}
