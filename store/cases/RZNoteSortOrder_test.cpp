#include "store/cases/RZNoteSortOrder.h"

#include "model/RZFacetPermutation.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"

#include <QDateTime>
#include <QStringList>

#include <gtest/gtest.h>

namespace
{

const QDateTime kDay = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

struct Values {
    const char *name;
    float orderPriority;
    // A null entry makes a facet without plain text; fewer entries, fewer facets.
    QStringList facetTexts;
    // Days after kDay; missing (invalid) when negative.
    int created;
    int modified;
    int studied;
    int due;
    float retention;
};

// Each order's key has a missing value and a tie among these notes.
const QList<Values> &notes()
{
    static const QList<Values> values {
        { "n1", 2, { "b", "y" }, 3, 1, 2, 3, 0.5f },
        { "n2", 1, { "a" }, 1, 2, -1, 1, 0.9f },
        { "n3", 1, {}, 2, 3, 1, -1, 0.1f },
        { "n4", 3, { "B", QString() }, 1, 1, 3, 2, 0.5f },
    };
    return values;
}

QStringList namesInOrder(const QList<RZNote *> &sorted)
{
    QStringList names;
    for (const RZNote *note : sorted)
        names.append(note->uniqueId());
    return names;
}

TEST(RZNoteSortOrder, EachOrderWithMissingValuesAndTies)
{
    RZTestInMemoryStack stack;
    RZLongTermStudyScheduler scheduler;
    QList<RZNote *> given;
    for (const Values &values : notes()) {
        auto *note = stack.context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->setUniqueId(QString::fromLatin1(values.name));
        note->setOrderPriority(values.orderPriority);
        for (const QString &text : values.facetTexts)
            note->addNoteFacet()->setPlainString(text);
        note->setCreationDate(kDay.addDays(values.created));
        note->setLastModifiedDate(kDay.addDays(values.modified));
        note->setMostRecentlyStudiedDate(values.studied < 0 ? QDateTime() : kDay.addDays(values.studied));
        note->setOneYearRetentionAtLastUpdate(values.retention);
        if (values.due >= 0) {
            auto *prompt = stack.context->insertNewObject<RZFacetPermutation>(QStringLiteral("RZFacetPermutation"));
            prompt->setScheduleProgress(scheduler.newScheduleProgressForBeginDate(kDay.addDays(values.due)));
            prompt->setNote(note);
        }
        given.append(note);
    }
    // Due dates follow the begin dates given above.
    ASSERT_LT(given.at(1)->nextDueForStudyDate(), given.at(3)->nextDueForStudyDate());
    ASSERT_LT(given.at(3)->nextDueForStudyDate(), given.at(0)->nextDueForStudyDate());

    const struct {
        quint64 order;
        bool ascending;
        QStringList expected;
    } cases[] = {
        // Ties by uniqueId, as a stack orders its notes.
        { RZNoteSortOrder::kStackOrder, true, { "n2", "n3", "n1", "n4" } },
        { RZNoteSortOrder::kStackOrder, false, { "n4", "n1", "n3", "n2" } },
        // By code unit: "B" before "a"; no facet at all is missing.
        { RZNoteSortOrder::kFirstFacetText, true, { "n3", "n4", "n2", "n1" } },
        { RZNoteSortOrder::kFirstFacetText, false, { "n1", "n2", "n4", "n3" } },
        // No second facet and no text there are both missing, and tie.
        { RZNoteSortOrder::kSecondFacetText, true, { "n2", "n3", "n4", "n1" } },
        { RZNoteSortOrder::kSecondFacetText, false, { "n1", "n2", "n3", "n4" } },
        { RZNoteSortOrder::kNextDueDate, true, { "n3", "n2", "n4", "n1" } },
        { RZNoteSortOrder::kNextDueDate, false, { "n1", "n4", "n2", "n3" } },
        { RZNoteSortOrder::kCreationDate, true, { "n2", "n4", "n3", "n1" } },
        { RZNoteSortOrder::kLastModifiedDate, false, { "n3", "n2", "n1", "n4" } },
        { RZNoteSortOrder::kMostRecentlyStudiedDate, true, { "n2", "n3", "n1", "n4" } },
        { RZNoteSortOrder::kMostRecentlyStudiedDate, false, { "n4", "n1", "n3", "n2" } },
        { RZNoteSortOrder::kOneYearRetention, true, { "n3", "n1", "n4", "n2" } },
        // Orders without a key leave the notes as they are.
        { 0, true, { "n1", "n2", "n3", "n4" } },
        { 9, false, { "n1", "n2", "n3", "n4" } },
    };
    for (const auto &testCase : cases) {
        const RZNoteSortOrder order(testCase.order, testCase.ascending);
        EXPECT_EQ(namesInOrder(order.sortedNotes(given)), testCase.expected)
            << "order " << testCase.order << (testCase.ascending ? " ascending" : " descending");
    }
}

} // namespace
