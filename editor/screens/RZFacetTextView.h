#pragma once

#include <QPlainTextEdit>

class RZTextEditorViewController;

// The text editor's editing area, over a document of chunked plain text (RZChunkedPlainText),
// so that a paragraph of megabytes opens and takes keys without holding the window up. The
// breaks between the blocks of one paragraph are no characters: moving, deleting and copying
// pass over them, and Enter and pastes begin paragraphs where they put line breaks. What is
// pasted arrives as plain text, in the facet's colour and face. Tab goes on to the next
// facet's text and Shift+Tab back, round the note, so that what is typed after it is written
// still; Ctrl+Tab types a tab. The bar's buttons have keys of their own.
class RZFacetTextView final : public QPlainTextEdit
{
public:
    RZFacetTextView(RZTextEditorViewController *controller, QWidget *parent);

    // The facet's text as typed.
    QString text() const;
    void setText(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    RZTextEditorViewController *m_controller;
};
