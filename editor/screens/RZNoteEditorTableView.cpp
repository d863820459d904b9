/*
 * Builds a scrolling column of sections, each a box of fixed-height rows with real controls in
 * them, from plain content values. setSections() throws the old boxes away and makes new ones, so
 * rows are not updated in place; the scroll position and the focus are carried across by value.
 * Each new row goes through connectCell(), which turns clicks on its controls into the table's
 * signals, named by section or index path. m_sections, m_cells and m_sectionWidgets share the
 * section number as their index and are refilled together. The column's last layout item is a
 * stretch, and sections and footer are inserted just before it.
 */
#include "editor/screens/RZNoteEditorTableView.h"

#include "editor/screens/RZNoteEditorRowText.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/KeyboardFocus.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

using RZNoteEditorRows::EditingStyle;
using RZNoteEditorRows::Kind;

constexpr int kIndentation = 24;
constexpr int kSectionSpacing = 18;

// Makes a button that takes the focus by Tab as well as by click. restoreFocus() accepts only
// widgets that take Tab, and connectCell() watches only those that take the focus at all, so a
// weaker policy would drop the button from both.
QToolButton *toolButton(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setText(text);
    button->setAccessibleName(text);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QLabel *label(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // instead of shown as it is written.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *placeholder(const QString &text, QWidget *parent)
{
    QLabel *shown = label(QStringLiteral("placeholder"), text, parent);
    QPalette palette = shown->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    shown->setPalette(palette);
    return shown;
}

// The Image row's picture: shown whole in the room the row leaves it, from its left edge, with
// a faint shadow below.
class FacetPictureView final : public QWidget
{
public:
    FacetPictureView(const QImage &picture, QWidget *parent)
        : QWidget(parent)
        , m_picture(picture)
    {
        setObjectName(QStringLiteral("pictureView"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *shadow = new QGraphicsDropShadowEffect(this);
        // With no blur and an offset of one pixel, the shadow is a sharp line under the picture.
        // The effect follows the pixels drawn, so it edges the picture and not the whole widget.
        shadow->setBlurRadius(0);
        shadow->setOffset(0, 1);
        shadow->setColor(QColor(0, 0, 0, 77));
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_picture.isNull())
            return;
        // Two pixels stay free above and below, which leaves room for the shadow. A 400 x 300
        // picture in a widget of 300 x 64 gets a room of 300 x 60, is shown at 80 x 60 and starts
        // at y = (64 - 60) / 2 = 2. A smaller picture is scaled up in the same way: 40 x 30 also
        // becomes 80 x 60.
        const QSize shown = m_picture.size().scaled(size().shrunkBy(QMargins(0, 2, 0, 2)), Qt::KeepAspectRatio);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, (height() - shown.height()) / 2), shown), m_picture);
    }

private:
    QImage m_picture;
};

} // namespace

// Makes the row's widgets once from the content; a changed row needs a new cell. The object names
// are more than labels: connectCell() finds the controls by them, and restoreFocus() uses them to
// find the same row and control after a rebuild. A control renamed here but not in connectCell()
// would still show, yet its clicks would reach no signal.
RZNoteEditorCell::RZNoteEditorCell(
    const RZNoteEditorCellContent &content, const ns::IndexPath &indexPath, QWidget *parent)
    : QFrame(parent)
    , m_content(content)
    , m_indexPath(indexPath)
{
    setObjectName(RZNoteEditorRows::cellId(content.kind));
    setFixedHeight(content.height);
    // A facet's text takes the keys also while the note is only read: it is what a user reads.
    setFocusPolicy(content.selectable || content.kind == Kind::Text ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(content.selectable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    auto *layout = new QHBoxLayout(this);
    // An indented row starts its contents at 12 + 24 = 36 pixels. The margins of 2 above and below
    // come out of the fixed height, so a row of 44 leaves 40 for its contents.
    layout->setContentsMargins(12 + (content.indented ? kIndentation : 0), 2, 12, 2);

    if (content.editingStyle == EditingStyle::Delete)
        layout->addWidget(toolButton(QStringLiteral("deleteControl"), QStringLiteral("\u2212"), this));
    else if (content.editingStyle == EditingStyle::Insert)
        layout->addWidget(toolButton(QStringLiteral("insertControl"), QStringLiteral("+"), this));
    // The search has no name and takes whatever tool button there is, so it must run before the
    // switch adds the style and move buttons. It replaces the accessible name that toolButton()
    // took from the bare sign with a word.
    if (QToolButton *control = findChild<QToolButton *>()) {
        control->setAccessibleName(
            content.editingStyle == EditingStyle::Delete ? RZLocalizedString("Delete") : RZLocalizedString("Insert"));
    }

    const auto textLabel = [&](const QString &objectName, RZNoteEditorRowText::Lines lines) {
        auto *shown = new RZNoteEditorRowText(content.text, lines, this);
        shown->setObjectName(objectName);
        if (content.textColor) {
            QPalette palette = shown->palette();
            palette.setColor(QPalette::WindowText, *content.textColor);
            shown->setPalette(palette);
        }
        return shown;
    };
    switch (content.kind) {
    case Kind::Role: {
        layout->addWidget(textLabel(QStringLiteral("roleLabel"), RZNoteEditorRowText::Lines::One), 1);
        auto *prompt = new QCheckBox(RZLocalizedString("Prompt"), this);
        prompt->setObjectName(QStringLiteral("promptButton"));
        prompt->setToolTip(RZLocalizedString("The facet may be asked in a study session"));
        prompt->setChecked(content.promptSelected);
        prompt->setEnabled(content.promptEnabled);
        layout->addWidget(prompt);
        if (content.settingsAvailable)
            layout->addWidget(toolButton(QStringLiteral("facetSettingsButton"), RZLocalizedString("Style"), this));
        break;
    }
    case Kind::Text: {
        RZNoteEditorRowText *text = textLabel(QStringLiteral("textLabel"), RZNoteEditorRowText::Lines::AsRoomAllows);
        // Text and placeholder are both made, and one is hidden. A hidden widget takes no room in
        // the layout, so the other gets the whole width.
        text->setVisible(!content.showsPlaceholder);
        layout->addWidget(text, 1);
        QLabel *empty = placeholder(content.placeholder, this);
        empty->setVisible(content.showsPlaceholder);
        layout->addWidget(empty, 1);
        break;
    }
    case Kind::Image: {
        auto *picture = new FacetPictureView(content.picture, this);
        picture->setVisible(!content.picture.isNull());
        layout->addWidget(picture, 1);
        QLabel *empty = placeholder(content.placeholder, this);
        empty->setVisible(content.showsPlaceholder);
        layout->addWidget(empty, 1);
        // Added after the stretched widgets and without a stretch of its own, so that it keeps its
        // natural width at the right end.
        QLabel *badge = label(QStringLiteral("videoBadge"), RZLocalizedString("Video"), this);
        badge->setVisible(content.showsVideoBadge);
        layout->addWidget(badge);
        break;
    }
    case Kind::Audio:
        layout->addWidget(textLabel(QStringLiteral("audioLabel"), RZNoteEditorRowText::Lines::One), 1);
        break;
    case Kind::Controls: {
        QToolButton *up = toolButton(QStringLiteral("moveUpButton"), RZLocalizedString("Move Up"), this);
        up->setEnabled(content.moveUpEnabled);
        QToolButton *down = toolButton(QStringLiteral("moveDownButton"), RZLocalizedString("Move Down"), this);
        down->setEnabled(content.moveDownEnabled);
        layout->addWidget(up);
        layout->addWidget(down);
        layout->addStretch();
        break;
    }
    case Kind::Flagged: {
        layout->addWidget(label(QStringLiteral("flaggedLabel"), RZLocalizedString("Flagged"), this), 1);
        auto *flagged = new QCheckBox(this);
        flagged->setObjectName(QStringLiteral("flaggedSwitch"));
        flagged->setAccessibleName(RZLocalizedString("Flagged"));
        flagged->setChecked(content.flagged);
        layout->addWidget(flagged);
        break;
    }
    case Kind::Schedule:
        layout->addWidget(label(QStringLiteral("scheduleLabel"), RZLocalizedString("Study History"), this), 1);
        layout->addWidget(label(QStringLiteral("disclosure"), QStringLiteral("\u203a"), this));
        break;
    }
}

// The release decides, not the press: a press that is dragged off the row and let go outside taps
// nothing.
void RZNoteEditorCell::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped(m_indexPath);
}

void RZNoteEditorCell::keyPressEvent(QKeyEvent *event)
{
    // Space opens a selectable row of another kind, but on a Text row it is a character to type,
    // so there it falls through to the typed-key branch below.
    const bool opensTextEditor = m_content.selectable && m_content.kind == Kind::Text;
    const bool opens = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
        || (event->key() == Qt::Key_Space && !opensTextEditor);
    if (m_content.selectable && opens) {
        Q_EMIT tapped(m_indexPath);
        return;
    }
    // What is typed on a facet's text goes on at its end: the text editor opens with the key,
    // a space as well as a letter.
    const QString typed = event->text();
    // Return and Enter have been dealt with above, and keys such as Backspace carry no printable
    // character, so they go on to the base class. Shift is allowed: Shift+H opens the editor with
    // "H", while Ctrl+H is left for shortcuts.
    if (opensTextEditor && !typed.isEmpty() && typed.at(0).isPrint()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        Q_EMIT tapped(m_indexPath);
        // This relies on the tap having moved the focus within this window before the signal
        // returns; an editor that takes it later would miss the key. If the focus is still on this
        // row, nothing is sent, since the row would get its own key again and tap without end.
        QWidget *now = window()->focusWidget();
        if (now && now != this) {
            QKeyEvent again(event->type(), event->key(), event->modifiers(), typed);
            QCoreApplication::sendEvent(now, &again);
        }
        return;
    }
    QFrame::keyPressEvent(event);
}

// The stretch added here stays the last item for good, and keeps a short table at the top. Code
// that inserts into the layout counts on it: with two sections the items are section, section,
// stretch, so count() - 1 = 2 is the place after the second section. The layout is set before
// setWidget(), as QScrollArea asks for.
RZNoteEditorTableView::RZNoteEditorTableView(QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("facetTable"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    m_content = new QWidget;
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(10, 10, 10, 10);
    m_layout->setSpacing(kSectionSpacing);
    m_layout->addStretch();
    setWidget(m_content);
}

int RZNoteEditorTableView::numberOfRows(int section) const
{
    return section >= 0 && section < m_sections.size() ? int(m_sections.at(section).rows.size()) : 0;
}

// The path is checked against the cells that were built, so an old path from before a rebuild
// gives null if it is out of range; within range it gives the row that is there now. The QPointer
// also gives null for a cell that has been deleted.
RZNoteEditorCell *RZNoteEditorTableView::cell(const ns::IndexPath &indexPath) const
{
    const qsizetype section = indexPath.section();
    const qsizetype row = indexPath.row();
    if (section < 0 || section >= m_cells.size() || row < 0 || row >= m_cells.at(section).size())
        return nullptr;
    return m_cells.at(section).at(row);
}

// Describes the focus by section number and object names instead of pointers, because the widgets
// do not outlive a rebuild. It asks the window for its focus widget, which also answers while the
// window is inactive. Going up from the focused widget, it stops at the first cell. A widget in
// the content but in no cell, such as the footer, gives none, so setSections() leaves the focus
// there alone.
std::optional<RZNoteEditorTableView::FocusPlace> RZNoteEditorTableView::focusPlace() const
{
    QWidget *focused = window()->focusWidget();
    if (!focused || !m_content->isAncestorOf(focused))
        return std::nullopt;
    for (QWidget *widget = focused; widget && widget != m_content; widget = widget->parentWidget()) {
        if (auto *row = qobject_cast<RZNoteEditorCell *>(widget)) {
            return FocusPlace { int(row->indexPath().section()), row->objectName(),
                row == focused ? QString() : focused->objectName() };
        }
    }
    return std::nullopt;
}

// Tries ever wider places until a widget takes the focus: the named control, its row, the
// section's other rows, then the table's tab order. For example, if the focus was on moveUpButton
// and the button is now disabled, the Controls row itself is tried, and then the first row of that
// section that takes Tab.
void RZNoteEditorTableView::restoreFocus(const FocusPlace &place)
{
    const auto takes = [](const QWidget *widget) {
        return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() && !widget->isHidden();
    };
    // The section may be gone: a place in section 3 with three sections left becomes section 2.
    // With no sections this is -1, which the loop's condition turns into an empty list of rows.
    const int section = std::min(place.section, numberOfSections() - 1);
    QList<RZNoteEditorCell *> rows;
    for (int row = 0; section >= 0 && row < numberOfRows(section); ++row) {
        if (RZNoteEditorCell *shown = cell(ns::IndexPath::indexPathForRow(row, section)))
            rows.append(shown);
    }
    QWidget *target = nullptr;
    for (RZNoteEditorCell *row : std::as_const(rows)) {
        if (row->objectName() != place.row)
            continue;
        auto *control = place.control.isEmpty() ? nullptr : row->findChild<QWidget *>(place.control);
        // The search does not stop at a match, so if a section holds several rows of one kind, the
        // last of them decides.
        target = control && takes(control) ? control : takes(row) ? row : nullptr;
    }
    for (auto found = rows.cbegin(); !target && found != rows.cend(); ++found)
        target = takes(*found) ? *found : nullptr;
    if (!target) {
        // The last resort is not limited to rows: whatever widget comes first in this order and
        // takes Tab gets the focus.
        for (QWidget *widget : ui::tabOrder(m_content)) {
            if (takes(widget)) {
                target = widget;
                break;
            }
        }
    }
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}

void RZNoteEditorTableView::setSections(const QList<RZNoteEditorSectionContent> &sections)
{
    const int scrolled = verticalScrollBar()->value();
    // The rows go; a focused one would pass the focus on to whatever widget comes next.
    const std::optional<FocusPlace> place = focusPlace();
    if (place)
        window()->focusWidget()->clearFocus();
    // The footer leaves the layout while the sections are rebuilt. Were it still there, the new
    // boxes, which go in just before the stretch, would land below it.
    if (m_footer)
        m_layout->removeWidget(m_footer);
    for (const QPointer<QWidget> &widget : std::as_const(m_sectionWidgets))
        delete widget;
    m_sectionWidgets.clear();
    m_cells.clear();
    m_sections = sections;

    for (qsizetype section = 0; section < sections.size(); ++section) {
        const RZNoteEditorSectionContent &content = sections.at(section);
        auto *box = new QWidget(m_content);
        box->setObjectName(QStringLiteral("section%1").arg(section));
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->setSpacing(0);
        if (!content.header.isEmpty()) {
            QLabel *header = label(QStringLiteral("sectionHeader"), content.header.toUpper(), box);
            QPalette palette = header->palette();
            palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
            header->setPalette(palette);
            header->setContentsMargins(12, 0, 0, 4);
            boxLayout->addWidget(header);
        }
        auto *rows = new QFrame(box);
        rows->setObjectName(QStringLiteral("rows"));
        rows->setFrameShape(QFrame::StyledPanel);
        rows->setAutoFillBackground(true);
        rows->setBackgroundRole(QPalette::Base);
        auto *rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(0);
        QList<QPointer<RZNoteEditorCell>> cells;
        for (qsizetype row = 0; row < content.rows.size(); ++row) {
            // A rule stands above each row but the first, so three rows have two rules. Positions
            // in rowsLayout are therefore not row numbers; rows are to be looked up through
            // m_cells.
            if (row > 0) {
                auto *rule = new QFrame(rows);
                rule->setFrameShape(QFrame::HLine);
                rule->setFrameShadow(QFrame::Plain);
                rule->setForegroundRole(QPalette::Midlight);
                rowsLayout->addWidget(rule);
            }
            // The cell carries its position from this build for as long as it lives. Rows cannot
            // be moved or inserted singly without making the paths of those after them wrong.
            auto *cell = new RZNoteEditorCell(content.rows.at(row), ns::IndexPath::indexPathForRow(row, section), rows);
            connectCell(cell);
            rowsLayout->addWidget(cell);
            cells.append(cell);
        }
        boxLayout->addWidget(rows);
        m_layout->insertWidget(m_layout->count() - 1, box);
        // Shown now rather than on the layout's later turn, so that the rows have their places
        // at once and a row can take the focus.
        box->show();
        m_sectionWidgets.append(box);
        m_cells.append(cells);
    }
    if (m_footer)
        m_layout->insertWidget(m_layout->count() - 1, m_footer);
    // The order of these last steps matters. The scroll bar clamps a value to its range, which
    // fits the new rows only after the layout has run: an old value of 300 becomes 120 if the
    // range now ends there. The focus comes last, because receiving it scrolls the row into view
    // through eventFilter(), and from the old position the table then moves no further than it
    // must.
    layOutNow();
    verticalScrollBar()->setValue(scrolled);
    if (place)
        restoreFocus(*place);
}

void RZNoteEditorTableView::layOutNow()
{
    // The scroll area sizes its content, and the layout places the rows, on a request posted
    // for later; a scroll to a row made now would read the old places.
    QEvent request(QEvent::LayoutRequest);
    // Sent first, so that the scroll area brings its content to the new size before the layout
    // divides that size among the boxes.
    QCoreApplication::sendEvent(this, &request);
    m_layout->activate();
}

bool RZNoteEditorTableView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        // Whatever has the keys shows: the row of it whole where it fits, from its top where not.
        for (auto *widget = qobject_cast<QWidget *>(watched); widget; widget = widget->parentWidget()) {
            if (qobject_cast<RZNoteEditorCell *>(widget)) {
                ensureWidgetVisible(widget, 0, 0);
                break;
            }
        }
    }
    // The event goes on to its receiver, as the filter only watches. The base class has to be
    // called, because QScrollArea follows the size of its content through this same function.
    return QScrollArea::eventFilter(watched, event);
}

// Must run once for each new cell, after its constructor, which has made the controls by then.
// Each control is looked up by name and skipped where the row's kind has none. The section and
// path are captured by value and stay right because a rebuild replaces the cells together with
// these connections.
void RZNoteEditorTableView::connectCell(RZNoteEditorCell *cell)
{
    cell->installEventFilter(this);
    // The focus event goes to the control and not to the row around it, so the filter has to sit
    // on each control that can take the focus as well as on the cell.
    for (QWidget *control : cell->findChildren<QWidget *>()) {
        if (control->focusPolicy() != Qt::NoFocus)
            control->installEventFilter(this);
    }
    const ns::IndexPath path = cell->indexPath();
    const int section = int(path.section());
    connect(cell, &RZNoteEditorCell::tapped, this, &RZNoteEditorTableView::rowTapped);
    // clicked comes only from the user, so setting the box from code raises no promptToggled. The
    // flagged switch below uses toggled, which setChecked() does raise; its first state is set in
    // the cell's constructor, before this connection, and so is not reported.
    if (auto *prompt = cell->findChild<QCheckBox *>(QStringLiteral("promptButton")))
        connect(prompt, &QCheckBox::clicked, this, [this, section] { Q_EMIT promptToggled(section); });
    if (auto *settings = cell->findChild<QToolButton *>(QStringLiteral("facetSettingsButton")))
        connect(settings, &QToolButton::clicked, this, [this, section] { Q_EMIT settingsRequested(section); });
    if (auto *up = cell->findChild<QToolButton *>(QStringLiteral("moveUpButton")))
        connect(up, &QToolButton::clicked, this, [this, section] { Q_EMIT moveRequested(section, true); });
    if (auto *down = cell->findChild<QToolButton *>(QStringLiteral("moveDownButton")))
        connect(down, &QToolButton::clicked, this, [this, section] { Q_EMIT moveRequested(section, false); });
    if (auto *remove = cell->findChild<QToolButton *>(QStringLiteral("deleteControl")))
        connect(remove, &QToolButton::clicked, this,
            [this, path] { Q_EMIT editingStyleCommitted(path, EditingStyle::Delete); });
    if (auto *insert = cell->findChild<QToolButton *>(QStringLiteral("insertControl")))
        connect(insert, &QToolButton::clicked, this,
            [this, path] { Q_EMIT editingStyleCommitted(path, EditingStyle::Insert); });
    if (auto *flagged = cell->findChild<QCheckBox *>(QStringLiteral("flaggedSwitch")))
        connect(flagged, &QCheckBox::toggled, this, &RZNoteEditorTableView::flaggedChanged);
}

// Setting the same footer again does nothing, and null only takes the present one away. The old
// footer is hidden because, out of the layout, it would otherwise stay where it was last placed,
// over the rows.
void RZNoteEditorTableView::setFooter(QWidget *footer)
{
    if (m_footer == footer)
        return;
    if (m_footer) {
        m_layout->removeWidget(m_footer);
        m_footer->hide();
    }
    m_footer = footer;
    if (m_footer) {
        m_footer->setParent(m_content);
        m_layout->insertWidget(m_layout->count() - 1, m_footer);
        // setParent() hides a widget even if it was visible before, so it has to be shown again.
        m_footer->show();
    }
}

// Scrolls only as far as needed, so a section that is already in view with its margin does not
// move. A number out of range is ignored.
void RZNoteEditorTableView::scrollToSection(int section)
{
    if (section < 0 || section >= m_sectionWidgets.size() || !m_sectionWidgets.at(section))
        return;
    layOutNow();
    // With the margin the first section has above it, so that the first shows from the top.
    ensureWidgetVisible(m_sectionWidgets.at(section), 0, m_layout->contentsMargins().top());
}

void RZNoteEditorTableView::scrollToTop()
{
    verticalScrollBar()->setValue(0);
}
