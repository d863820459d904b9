#include "store/RZLibrary.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "store/RZSyncMachinesTestSupport.h"

#include <gtest/gtest.h>

// One property edited on two machines: of two edits made without either machine having seen
// the other's, the later one wins on both, however many more saves the other machine made and
// whichever syncs first; an edit made after seeing the other's wins whatever the clocks say.

namespace
{

using ConcurrentEdits = TwoMachines;

enum class Side { A, B };

QString sideName(Side side)
{
    return side == Side::A ? QStringLiteral("A") : QStringLiteral("B");
}

void editFirstFacet(Machine &machine, const QString &text)
{
    machine.note(QStringLiteral("n1"))->noteFacets().at(0)->setPlainString(text);
    machine.library->saveAndWait();
}

QString firstFacetText(Machine &machine)
{
    const RZNote *note = machine.note(QStringLiteral("n1"));
    return note ? note->noteFacets().at(0)->plainString() : QStringLiteral("<gone>");
}

} // namespace

TEST_P(ConcurrentEdits, TheLaterEditWinsOnBothMachines)
{
    struct Case {
        QString name;
        Side earlier;
        // Saves this machine makes, unseen by the other, before either edits.
        Side savesMore;
        Side syncsFirst;
        bool laterSawEarlier;
    };
    QList<Case> cases;
    for (const Side earlier : { Side::A, Side::B }) {
        for (const Side savesMore : { Side::A, Side::B }) {
            for (const Side syncsFirst : { Side::A, Side::B })
                cases.append({ QStringLiteral("%1 edits first, %2 saves more, %3 syncs first")
                                   .arg(sideName(earlier), sideName(savesMore), sideName(syncsFirst)),
                    earlier, savesMore, syncsFirst, false });
        }
    }
    // B's clock reads ten minutes behind A's when it edits after merging A's edit.
    cases.append(
        { QStringLiteral("B edits after seeing A's edit, by a clock behind A's"), Side::A, Side::A, Side::B, true });

    for (const Case &testCase : std::as_const(cases)) {
        SCOPED_TRACE(testCase.name.toStdString());
        useFreshContainer();
        Machine a;
        Machine b;
        auto machine = [&](Side side) -> Machine & { return side == Side::A ? a : b; };
        auto other = [&](Side side) -> Machine & { return side == Side::A ? b : a; };
        a.addNote(QStringLiteral("n1"), { QStringLiteral("as made") });
        ASSERT_FALSE(a.switchSync(true));
        ASSERT_FALSE(b.switchSync(true));
        ASSERT_FALSE(a.sync());

        for (int i = 0; i < 5; ++i)
            machine(testCase.savesMore)
                .addNote(QStringLiteral("%1-%2").arg(sideName(testCase.savesMore)).arg(i), { QStringLiteral("x") });
        Machine &earlier = machine(testCase.earlier);
        Machine &later = other(testCase.earlier);
        a.clock.advance(60);
        editFirstFacet(earlier, QStringLiteral("the earlier edit"));
        if (testCase.laterSawEarlier) {
            ASSERT_FALSE(earlier.sync());
            ASSERT_FALSE(later.sync());
            ASSERT_EQ(firstFacetText(later), QStringLiteral("the earlier edit"));
            a.clock.advance(-600);
        } else {
            a.clock.advance(60);
        }
        editFirstFacet(later, QStringLiteral("the later edit"));
        Machine &first = machine(testCase.syncsFirst);
        Machine &second = other(testCase.syncsFirst);
        for (Machine *syncing : { &first, &second, &first })
            ASSERT_FALSE(syncing->sync());

        EXPECT_EQ(firstFacetText(a), QStringLiteral("the later edit"));
        EXPECT_EQ(firstFacetText(b), QStringLiteral("the later edit"));
        EXPECT_EQ(a.storeContents(), b.storeContents());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, ConcurrentEdits, ::testing::Values(CloudKind::CloudKitSqlite, CloudKind::CloudKitPostgres), cloudName);
