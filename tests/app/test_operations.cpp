#include "base/Failure.h"
#include "Operations.h"

#include <QtTest>

#include <array>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// What runs when the action under test comes, in a turn of it.
enum class Running { Nothing, Step, ListOperation, RegionRefill, ListLoopOfAStep };
// The action of a control that comes meanwhile.
enum class Action { Step, ListOperation, RegionRefill, Close, CloseButton, LanguageApplied };

// Runs `inner` inside the operation `running` (as a click in one of its turns).
void inside(app::Operations &operations, Running running, const std::function<void()> &inner)
{
    switch (running) {
    case Running::Nothing:
        inner();
        return;
    case Running::Step:
        operations.runStep(inner);
        return;
    case Running::ListOperation:
        operations.runListOperation(inner);
        return;
    case Running::RegionRefill:
        operations.runRegionRefill(inner);
        return;
    case Running::ListLoopOfAStep:
        operations.runStep([&] { operations.runListLoop(inner); });
        return;
    }
}

// Whether the action went ahead: a step or a list operation ran, the refill ran, the
// window may close now, the Close button closes, the window texts may clear blnProceed.
bool act(app::Operations &operations, Action action)
{
    bool ran = false;
    switch (action) {
    case Action::Step:
        operations.runStep([&] { ran = true; });
        return ran;
    case Action::ListOperation:
        operations.runListOperation([&] { ran = true; });
        return ran;
    case Action::RegionRefill:
        operations.runRegionRefill([&] { ran = true; });
        return ran;
    case Action::Close:
        return operations.requestClose();
    case Action::CloseButton:
        return operations.closeButtonMayClose();
    case Action::LanguageApplied:
        return operations.mayClearProceed();
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Running)
Q_DECLARE_METATYPE(Action)

class OperationsTest : public QObject {
    Q_OBJECT

private slots:
    void whatMayRunMeanwhile_data()
    {
        QTest::addColumn<Running>("running");
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("goesAhead");

        const struct {
            const char *name;
            Running running;
            // Step, list operation, region refill, close now, Close button, blnProceed cleared.
            std::array<bool, 6> goesAhead;
        } table[] = {
            {"nothing runs", Running::Nothing, {true, true, true, true, true, true}},
            // A second step would start a second run on the same temporary files; a
            // language chosen during a download must not pause it.
            {"a step", Running::Step, {false, true, true, false, false, false}},
            {"a list button", Running::ListOperation, {false, false, true, false, true, true}},
            {"the region refill", Running::RegionRefill, {false, false, true, false, true, true}},
            {"a step's list loop", Running::ListLoopOfAStep, {false, false, true, false, false, false}},
        };
        const std::pair<const char *, Action> actions[] = {
            {"step", Action::Step},
            {"list button", Action::ListOperation},
            {"region refill", Action::RegionRefill},
            {"close", Action::Close},
            {"Close button", Action::CloseButton},
            {"language applied", Action::LanguageApplied},
        };
        for (const auto &row : table) {
            for (size_t a = 0; a < std::size(actions); ++a)
                QTest::addRow("%s, then %s", row.name, actions[a].first)
                    << row.running << actions[a].second << row.goesAhead[a];
        }
    }
    void whatMayRunMeanwhile()
    {
        QFETCH(Running, running);
        QFETCH(Action, action);
        QFETCH(bool, goesAhead);

        app::Operations operations;
        bool reached = false;
        bool wentAhead = false;
        inside(operations, running, [&] {
            reached = true;
            wentAhead = act(operations, action);
        });
        QVERIFY(reached);
        QCOMPARE(wentAhead, goesAhead);
        // Whatever ran has ended; a close that had to wait is due now.
        QVERIFY(!operations.anyRunning());
        QCOMPARE(operations.closeDue(), action == Action::Close && !goesAhead);
    }

    // A close in the middle of a step hides nothing by itself: the next turn unwinds
    // the step, and the window closes once the step has ended, not before.
    void closeDuringAStepUnwindsAtTheNextTurn()
    {
        app::Operations operations;
        QStringList seen;
        const bool ran = operations.runStep([&] {
            seen << u"step"_s;
            QVERIFY(!operations.requestClose());
            QVERIFY(operations.cancelRequested());
            QVERIFY(!operations.closeDue());
            // A list button clicked in the same turn runs and unwinds at its first turn;
            // the step still runs, so the window does not close yet.
            operations.runListOperation([&] {
                seen << u"list"_s;
                operations.throwIfCancelled();
                seen << u"list after its turn"_s;
            });
            QVERIFY(!operations.closeDue());
            operations.throwIfCancelled();
            seen << u"step after its turn"_s;
        });
        QVERIFY(ran);
        QCOMPARE(seen, (QStringList{u"step"_s, u"list"_s}));
        QVERIFY(!operations.stepRunning());
        QVERIFY(operations.closeDue());
        // After the close, a turn of anything left over unwinds too.
        QVERIFY_THROWS_EXCEPTION(base::Cancelled, operations.throwIfCancelled());
    }

    // A step ends however it ends: returned, unwound by a close, or left by a failure
    // that the window shows. The next one goes ahead.
    void aStepEndsHoweverItEnds()
    {
        app::Operations operations;
        QVERIFY_THROWS_EXCEPTION(base::Failure,
                                 operations.runStep([] { throw base::Failure(57, u"Device I/O error"_s); }));
        QVERIFY(!operations.anyRunning());
        QVERIFY(operations.runStep([] { throw base::Cancelled(); }));
        QVERIFY(!operations.anyRunning());
        QVERIFY(operations.runStep([&] { operations.runListLoop([] { throw base::Cancelled(); }); }));
        QVERIFY(!operations.anyRunning());
        bool ran = false;
        QVERIFY(operations.runStep([&] { ran = true; }));
        QVERIFY(ran);
        QVERIFY(!operations.closeDue());
    }

    // A step's list loop passes a cancellation on to the step, which ends quietly; a
    // list button inside the loop's turns waits.
    void aListLoopPassesTheCancellationOn()
    {
        app::Operations operations;
        bool afterLoop = false;
        bool buttonRan = false;
        QVERIFY(operations.runStep([&] {
            QVERIFY_THROWS_EXCEPTION(base::Cancelled, operations.runListLoop([&] {
                operations.runListOperation([&] { buttonRan = true; });
                throw base::Cancelled();
            }));
            QVERIFY(operations.stepRunning());
            QVERIFY(!operations.listRunning());
            afterLoop = true;
        }));
        QVERIFY(afterLoop);
        QVERIFY(!buttonRan);
    }
};

QTEST_APPLESS_MAIN(OperationsTest)
#include "test_operations.moc"
