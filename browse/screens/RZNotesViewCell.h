#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

class RZNote;

// What one row of the notes list shows: one column per facet, up to three.
struct RZNoteRow {
    static constexpr int kMaximumColumns = 3;
    // A column shows at most a line or two, laid out on every paint: of a text of megabytes
    // only its beginning is kept.
    static constexpr qsizetype kMaximumTextLength = 1000;

    struct Column {
        QString text;
        // Empty: the placeholder.
        QString imagePath;
        bool hasAudio = false;
        bool hasVideo = false;
    };

    // The cell kind: the facet count clamped to 1..3.
    int kind = 1;
    QList<Column> columns;
    bool flagged = false;
    bool due = false;
    bool wrong = false;

    // The row of a note; its columns follow the note's facets, empty where it has fewer.
    static RZNoteRow forNote(RZNote *note);
    static int kindForFacetCount(qsizetype facetCount);
    // The height of a row of that kind, the same for every list of the process.
    static int heightForKind(int kind);
};

// Draws a note row: its columns of text with their picture, sound and film marks, and the
// flagged, due and wrong badges. The badges and the rules between the columns are drawn at the
// opacity the list gives (they fade out while the list is edited).
class RZNotesViewCell final : public QStyledItemDelegate
{
public:
    using RowSource = std::function<std::optional<RZNoteRow>(const QModelIndex &index)>;
    using OpacitySource = std::function<double()>;

    explicit RZNotesViewCell(RowSource rows, OpacitySource badgeOpacity = {}, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    RowSource m_rows;
    OpacitySource m_badgeOpacity;
};
