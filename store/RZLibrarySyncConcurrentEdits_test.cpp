#include "store/RZLibrary.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sync/QLNErrors.h"
#include "store/RZSyncMachinesTestSupport.h"

#include <QScopeGuard>
#include <gtest/gtest.h>

#include <optional>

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

// Three machines, B's clock a day ahead of the server's and of the others'. B edits another note
// and syncs: a server refuses it, saying how far off its clock is; a container file, which has no
// clock but the machine's, takes its changes in. Then A and C edit one facet 1.2 seconds apart,
// the earlier after one more save than the later, without syncing: the later edit wins on every
// machine all the same, also once B's clock is right and it syncs, and whatever B edited while it
// was refused.
TEST_P(ConcurrentEdits, TheLaterEditWinsAfterAMachineWhoseClockIsADayAheadSynced)
{
    const bool server = GetParam() == CloudKind::CloudKitPostgres;
    struct Case {
        const char *name;
        // A or C.
        bool aEditsFirst;
        // B, refused, edits the facet too, before either of them.
        bool refusedEditsFacet;
    };
    QList<Case> cases { { "A edits first", true, false }, { "C edits first", false, false } };
    if (server)
        cases.append({ "A edits first, after B's refused edit of the facet", true, true });
    QDateTime serverTime;
    *serverClock = [&serverTime] { return serverTime; };
    const auto restore = qScopeGuard([this] { *serverClock = [] { return ns::Clock::now(); }; });

    for (const Case &testCase : std::as_const(cases)) {
        SCOPED_TRACE(testCase.name);
        useFreshContainer();
        Machine a;
        Machine b;
        Machine c;
        const QDateTime start = ns::Clock::now();
        serverTime = start;
        // The time on the server, and on every machine's clock: B's a day ahead of it.
        auto at = [&](qint64 milliseconds, const Machine *acting) {
            serverTime = start.addMSecs(milliseconds);
            a.clock.setNow(acting == &b ? serverTime.addDays(1) : serverTime);
        };
        a.addNote(QStringLiteral("n1"), { QStringLiteral("as made") });
        a.addNote(QStringLiteral("n2"), { QStringLiteral("as made") });
        for (Machine *machine : { &a, &b, &c })
            ASSERT_FALSE(machine->switchSync(true));
        for (Machine *machine : { &a, &b, &c })
            ASSERT_FALSE(machine->sync());

        at(1000, &b);
        b.note(QStringLiteral("n2"))->noteFacets().at(0)->setPlainString(QStringLiteral("by B, a day ahead"));
        b.library->saveAndWait();
        std::optional<testwarnings::ExpectedWarnings> refusal;
        if (server)
            refusal.emplace(QStringLiteral("clock is 1 day ahead"));
        const ns::Error refused = b.sync();
        refusal.reset();
        if (server) {
            EXPECT_EQ(refused.domain(), QLNErrorDomain);
            EXPECT_EQ(refused.code(), QLNErrorCodeClockOff);
            EXPECT_TRUE(refused.localizedDescription().startsWith(
                QStringLiteral("This machine's clock is 1 day ahead of the server's.")))
                << refused.localizedDescription().toStdString();
            ASSERT_TRUE(b.library->syncControl()->lastSyncEnd());
            EXPECT_EQ(b.library->syncControl()->lastSyncEnd()->error.code(), QLNErrorCodeClockOff);
        } else {
            ASSERT_FALSE(refused);
        }
        if (testCase.refusedEditsFacet) {
            at(5000, &b);
            editFirstFacet(b, QStringLiteral("by B while refused"));
        }
        at(6000, &a);
        for (Machine *machine : { &a, &c })
            ASSERT_FALSE(machine->sync());

        Machine &earlier = testCase.aEditsFirst ? a : c;
        Machine &later = testCase.aEditsFirst ? c : a;
        at(10000, &earlier);
        earlier.addNote(QStringLiteral("extra"), { QStringLiteral("x") });
        editFirstFacet(earlier, QStringLiteral("the earlier edit"));
        at(11200, &later);
        editFirstFacet(later, QStringLiteral("the later edit"));
        at(20000, &a);
        for (Machine *machine : { &a, &c, &a })
            ASSERT_FALSE(machine->sync());
        // B, its clock set right.
        for (Machine *machine : { &b, &a, &c, &b })
            ASSERT_FALSE(machine->sync());

        for (Machine *machine : { &a, &b, &c }) {
            EXPECT_EQ(firstFacetText(*machine), QStringLiteral("the later edit"));
            EXPECT_EQ(machine->note(QStringLiteral("n2"))->noteFacets().at(0)->plainString(),
                QStringLiteral("by B, a day ahead"));
        }
        EXPECT_EQ(a.storeContents(), b.storeContents());
        EXPECT_EQ(a.storeContents(), c.storeContents());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, ConcurrentEdits, ::testing::Values(CloudKind::CloudKitSqlite, CloudKind::CloudKitPostgres), cloudName);
