#pragma once

#include "editor/screens/RZFacetTextView.h"
#include "platform/ui/ViewController.h"

#include <QFont>
#include <QList>
#include <QPointer>

class QAction;
class QMimeData;
class RZNoteFacet;
class RZTextEditorViewController;

class RZTextEditorViewControllerDelegate
{
public:
    virtual ~RZTextEditorViewControllerDelegate() = default;
    // Command-N: the note editor saves the note, makes a new one and hands its facets back.
    virtual void textEditorNewNoteWasRequested(RZTextEditorViewController *textEditor) = 0;
};

// The full-screen editor of one facet's plain text, shown in the facet's own colours,
// alignment, face and size, with the cursor after the text. Steps to the facet before or after
// without leaving; Escape goes back to the note. The text goes into the facet left at every
// step and when the screen goes. Saves nothing itself.
class RZTextEditorViewController final : public ui::ViewController
{
    Q_OBJECT

public:
    static constexpr double kBaseFontSize = 18;

    explicit RZTextEditorViewController(QObject *parent = nullptr);
    ~RZTextEditorViewController() override;

    qsizetype facetIndex() const { return m_facetIndex; }
    void setFacetIndex(qsizetype facetIndex);
    const QList<RZNoteFacet *> &noteFacets() const { return m_noteFacets; }
    void setNoteFacets(const QList<RZNoteFacet *> &noteFacets);
    // Not owned.
    void setDelegate(RZTextEditorViewControllerDelegate *delegate) { m_delegate = delegate; }
    // Null when the index is out of range.
    RZNoteFacet *noteFacet() const;
    QStringList titles() const;

    RZFacetTextView *textView();
    QAction *previousFacetButton() const { return m_previousItem; }
    QAction *nextFacetButton() const { return m_nextItem; }

    void showPreviousFacet();
    void showNextFacet();
    // Tab: the facet after the one shown, or before it, the first following the last.
    void showFacetInTurn(bool next);
    void addNote();
    void popToLastViewController();
    void updateView();
    // What a paste inserts: the items' plain texts, each with a line break after it.
    void pasteMimeData(const QMimeData &mimeData);
    // The text view's text goes into the facet shown.
    void writeText();

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void updateText();
    void updateTitle();
    void updateSegmentedControl();

    QList<RZNoteFacet *> m_noteFacets;
    qsizetype m_facetIndex = 0;
    RZTextEditorViewControllerDelegate *m_delegate = nullptr;
    QPointer<RZFacetTextView> m_textView;
    QFont m_textViewFontCopy;
    QAction *m_previousItem = nullptr;
    QAction *m_nextItem = nullptr;
    QList<QAction *> m_keyCommands;
};
