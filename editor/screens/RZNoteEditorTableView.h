#pragma once

#include "editor/RZNoteEditorRows.h"
#include "platform/foundation/IndexPath.h"

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <optional>

class QVBoxLayout;

// What one row of the note editor shows; the editor fills it from the table's rules.
struct RZNoteEditorCellContent {
    RZNoteEditorRows::Kind kind = RZNoteEditorRows::Kind::Role;
    int height = RZNoteEditorRows::kRoleRowHeight;
    // The role, the facet's text or the audio row's label.
    QString text;
    std::optional<QColor> textColor;
    // Shown in place of an empty text or picture.
    QString placeholder;
    bool showsPlaceholder = false;
    QImage picture;
    bool showsVideoBadge = false;
    // Role rows: the prompt button's state and whether it takes clicks.
    bool promptSelected = false;
    bool promptEnabled = false;
    // Role rows: whether the facet's appearance can be opened from here.
    bool settingsAvailable = false;
    RZNoteEditorRows::EditingStyle editingStyle = RZNoteEditorRows::EditingStyle::None;
    bool indented = false;
    bool selectable = false;
    bool moveUpEnabled = false;
    bool moveDownEnabled = false;
    bool flagged = false;
};

struct RZNoteEditorSectionContent {
    QString header;
    QList<RZNoteEditorCellContent> rows;
};

// One row: the controls of its kind, found by object name. A click, Return or Space on a
// selectable row taps it; on a facet's Text row, which takes the keys while the note is read
// too, a typed key (Space among them) taps it and goes on to what the tap opened. While it has
// the focus, the kit's focus ring stands around it.
class RZNoteEditorCell final : public QFrame
{
    Q_OBJECT

public:
    RZNoteEditorCell(const RZNoteEditorCellContent &content, const ns::IndexPath &indexPath, QWidget *parent);
    const RZNoteEditorCellContent &content() const { return m_content; }
    const ns::IndexPath &indexPath() const { return m_indexPath; }

Q_SIGNALS:
    void tapped(const ns::IndexPath &indexPath);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    RZNoteEditorCellContent m_content;
    ns::IndexPath m_indexPath;
};

// The note editor's table: a section per facet and one for the note, in a scrolling column.
// Rows hold real buttons and switches, which a table of drawn cells could not.
class RZNoteEditorTableView final : public QScrollArea
{
    Q_OBJECT

public:
    // Where the keys are in the table: a row, by its section and kind, and the control in it
    // (none for the row itself).
    struct FocusPlace {
        int section = 0;
        QString row;
        QString control;
    };

    explicit RZNoteEditorTableView(QWidget *parent = nullptr);

    // Builds the rows afresh, keeping the scroll position and the focus on its place.
    void setSections(const QList<RZNoteEditorSectionContent> &sections);
    // Where the focus is in the table; none when it is elsewhere.
    std::optional<FocusPlace> focusPlace() const;
    // Gives the focus to the place, else to the first row of its section that takes it, else
    // to the first row that does.
    void restoreFocus(const FocusPlace &place);
    const QList<RZNoteEditorSectionContent> &sections() const { return m_sections; }
    int numberOfSections() const { return int(m_sections.size()); }
    int numberOfRows(int section) const;
    // Null for a row that is not there.
    RZNoteEditorCell *cell(const ns::IndexPath &indexPath) const;
    // The widget below the last section; none for null. The table does not own it.
    void setFooter(QWidget *footer);
    QWidget *footer() const { return m_footer; }
    void scrollToSection(int section);
    void scrollToTop();

Q_SIGNALS:
    void rowTapped(const ns::IndexPath &indexPath);
    void promptToggled(int section);
    void settingsRequested(int section);
    void moveRequested(int section, bool up);
    void editingStyleCommitted(const ns::IndexPath &indexPath, RZNoteEditorRows::EditingStyle style);
    void flaggedChanged(bool flagged);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void connectCell(RZNoteEditorCell *cell);
    // Places the rows at once.
    void layOutNow();

    QWidget *m_content = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QList<RZNoteEditorSectionContent> m_sections;
    QList<QList<QPointer<RZNoteEditorCell>>> m_cells;
    QList<QPointer<QWidget>> m_sectionWidgets;
    QPointer<QWidget> m_footer;
};
