/*
 * Edits the plain text of a note's facets, one at a time, in a single text view. updateView loads
 * the facet at m_facetIndex with its colours, alignment and font; writeText carries the typed text
 * back. Until then the typing lives only in the view, so the methods that step to another facet,
 * ask for a new note or leave the screen write first. Paste goes through the controller, which
 * gives the pasted text the facet's own look.
 */
#include "editor/screens/RZTextEditorViewController.h"

#include "editor/RZFacetAppearance.h"
#include "editor/RZFontFaces.h"
#include "editor/RZTextEditing.h"
#include "editor/screens/RZChunkedPlainText.h"
#include "editor/screens/RZEditorScreenSupport.h"
#include "model/RZNoteFacet.h"
#include "model/RZTextScale.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/NavigationController.h"

#include <QMimeData>
#include <QShortcut>
#include <QVBoxLayout>

namespace
{

// Text that RZTextEditing says may break anywhere is wrapped at any character; other text wraps
// between words and splits a word only when it does not fit on a line.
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

// Off screen only the index changes, and viewWillAppear fills the view later.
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

// Gives null when the list is empty or the index lies outside it; updateText, writeText and
// pasteMimeData each allow for that.
RZNoteFacet *RZTextEditorViewController::noteFacet() const
{
    return m_noteFacets.value(m_facetIndex);
}

QStringList RZTextEditorViewController::titles() const
{
    return RZTextEditing::titles(m_noteFacets);
}

RZFacetTextView *RZTextEditorViewController::textView()
{
    view();
    return m_textView;
}

QWidget *RZTextEditorViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_textView = new RZFacetTextView(this, root);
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

    // The shortcuts belong to the root widget and work only while it or a child, such as the text
    // view, has the focus, so they do not fire from other screens of the window.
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
    // The last chance to keep what was typed: the next appearance fills the view from the facet
    // again.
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
    // With no facet only the text is cleared; colours, alignment and font stay as the last facet
    // left them.
    if (!facet) {
        m_textView->clear();
        return;
    }
    const QString text = facet->plainString();
    // Set before the text comes, which is then laid out once.
    m_textView->setWordWrapMode(wrapModeFor(text));
    m_textView->setText(text);
    QPalette palette = m_textView->palette();
    // A facet without a valid colour of its own gets black text on white, whatever the desktop's
    // palette says.
    palette.setColor(QPalette::Base, facet->backgroundColor().isValid() ? facet->backgroundColor() : QColor(Qt::white));
    palette.setColor(QPalette::Text, facet->textColor().isValid() ? facet->textColor() : QColor(Qt::black));
    m_textView->setPalette(palette);
    // The option is read, changed and set back, so that its other settings, the wrap mode among
    // them, survive the new alignment.
    QTextOption option = m_textView->document()->defaultTextOption();
    option.setAlignment(RZFacetAppearance::textAlignmentFromScalableTextAlignment(facet->alignment()));
    m_textView->document()->setDefaultTextOption(option);
    // Kept in a member because pasteMimeData formats its text with the same font. The size is
    // kBaseFontSize multiplied out by the facet's scale.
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

// The two arrows are enabled by the same tests that guard showPreviousFacet and showNextFacet, so
// an enabled arrow always has a facet to go to. showFacetInTurn goes round the ends and does not
// depend on them.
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
    const QString text = m_textView->text();
    if (text != facet->plainString())
        facet->setAllTextWithPlainText(text);
}

void RZTextEditorViewController::showPreviousFacet()
{
    if (!RZTextEditing::canShowPreviousFacet(m_facetIndex))
        return;
    // Must come before the index moves: writeText writes to the facet at the current index, so the
    // other way round this text would replace the neighbour's.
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
    // With one facet there is nothing to turn to, and with none the remainder below would divide
    // by zero.
    if (count < 2)
        return;
    writeText();
    // Goes round at both ends. With three facets, next from 2 gives 3 % 3 = 0, and previous from 0
    // gives (0 + 2) % 3 = 2. Adding count - 1 instead of taking 1 away keeps the sum from going
    // negative, where % would give a negative index.
    m_facetIndex = (m_facetIndex + (next ? 1 : count - 1)) % count;
    updateView();
}

void RZTextEditorViewController::addNote()
{
    // Stored first, so the delegate finds the typed text in the facet when it acts on the note.
    writeText();
    if (m_delegate)
        m_delegate->textEditorNewNoteWasRequested(this);
    // The delegate may have given the editor other facets or taken it off screen; the view is
    // filled again only if it still shows.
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
    // A paste can only switch to breaking anywhere. Other pasted text leaves the mode alone, since
    // the text around it may need it; the next updateText judges the whole text afresh.
    if (wrapModeFor(pasted) == QTextOption::WrapAnywhere)
        m_textView->setWordWrapMode(QTextOption::WrapAnywhere);
    // Font and colour are set outright, so the pasted text looks like the rest of the facet and
    // not like its source.
    QTextCharFormat format;
    format.setFont(m_textViewFontCopy);
    if (const RZNoteFacet *facet = noteFacet())
        format.setForeground(facet->textColor().isValid() ? facet->textColor() : QColor(Qt::black));
    // textCursor() gives a copy, so the cursor is handed back after the insertion for the view to
    // go on from there.
    QTextCursor cursor = m_textView->textCursor();
    RZChunkedPlainText::insertText(cursor, pasted, format);
    m_textView->setTextCursor(cursor);
}
