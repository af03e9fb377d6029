/*
 * Drives the main window through its whole workflow, from the language dialog of a first start
 * over Connect and Update to Close, and checks what the owner sees at each point. Each test builds
 * its own AppFixture, prepares store, device or loopback server, calls Load() and then clicks
 * buttons or calls their handlers directly. The onTurn hook runs inside the window's own steps,
 * which lets a test click, choose or close while a step is under way. The button's "tag" property
 * names the step a press runs, while its text depends on the language too, so the two are checked
 * separately.
 */
#include "AppFixture.h"
#include "i18n/AppTexts.h"
#include "i18n/FormTexts.h"
#include "i18n/FrmLanguage.h"
#include "i18n/ServerTexts.h"
#include "LoopbackServer.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// One row in the server's form: country 44, England, with one region, 101 Kent. The tests of a
// whole Update serve it to the first request.
const QByteArray kCountryList = QByteArrayLiteral("44,England,101,Kent\r\n");
// Compared byte for byte with the golf.db that an Update leaves on the device, so the line ends
// count too.
const QByteArray kCourseDatabase = QByteArrayLiteral("C,1001,Kent Golf\r\nH,1,4,1,350\r\n");

// A handheld that answers Connect with its serial number.
void addHandheld(AppFixture &f)
{
    f.device.addFolder(u"\\DUVIRA"_s);
    f.device.addFile(u"\\DUVIRA\\serial.inf"_s, "CR4-77"_ba);
}

void addTransferRow(AppFixture &f)
{
    // One row of the stored transfer list, id and name parted by a comma, the form in which the
    // window saves its own rows. It is stored before Load() so that the Update has a course to ask
    // for.
    basRegistry::SetValue(f.store, basRegistry::Root::LocalMachine,
                          basRegistry::productSubkey(basRegistry::kCoursesSubkey), "Course1", "1001,Kent Golf"_ba);
}

// The language chosen as the owner chooses it, from the menu's dialog; one that the
// dialog does not offer as a stored language is applied at start.
void chooseLanguage(AppFixture &f, int code)
{
    // These four codes have a button in the dialog. Any other is put into the session and applied
    // with SetFormText(), which leaves the store as it was.
    if (code != 0 && code != 1 && code != 3 && code != 4) {
        f.session.intLanguage = qint16(code);
        f.window->SetFormText();
        return;
    }
    // The click is queued before the menu action is triggered, because the action does not return
    // while the modal dialog is open; the timer fires inside the dialog's own event loop.
    bool clicked = false;
    QTimer::singleShot(0, [&] {
        if (auto *dialog = qobject_cast<i18n::FrmLanguage *>(QApplication::activeModalWidget())) {
            dialog->cmdLanguage(code)->click();
            clicked = true;
        }
    });
    f.window->mnuMainLanguage->trigger();
    // Without this check a dialog that did not open would go unnoticed. QVERIFY returns from this
    // helper only, so the calling test still runs on with the failure recorded.
    QVERIFY(clicked);
    QCOMPARE(f.session.intLanguage, qint16(code));
}

// Fifteen twips make one pixel. Each value is rounded by itself: twips(412, 0, 4950, 2115) gives
// left 27 (27.47 rounded), top 0, width 330 and height 141.
QRect twips(int left, int top, int width, int height)
{
    return QRect(qRound(left / 15.0), qRound(top / 15.0), qRound(width / 15.0), qRound(height / 15.0));
}

// Everything that the window texts may set, to compare a window before and after.
struct TextState {
    // The fields are filled by position in of(), so their order here and the order of the values
    // there must change together; two swapped strings would still compile.
    QString title, menu, language, exit;
    QString country, region, clubList, transfer, listCourses;
    QRect listCoursesGeometry, mainButtonGeometry;
    QString mainButton, mainTag;
    QString addTip, addAllTip, removeTip, removeAllTip;
    QString status;
    double statusPoints = 0;
    Qt::Alignment statusAlignment;

    static TextState of(const frmMain &w)
    {
        // The button's tag is taken along with its text, so that a test can show that a change of
        // language alters the words but not the step.
        return {w.windowTitle(),
                w.mnuMain->title(),
                w.mnuMainLanguage->text(),
                w.MnuMainExit->text(),
                w.lblCountry->text(),
                w.lblRegion->text(),
                w.lblClubList->text(),
                w.lblTransfer->text(),
                w.cmdListCourses->text(),
                w.cmdListCourses->geometry(),
                w.cmdUpdateDevice->geometry(),
                w.cmdUpdateDevice->text(),
                w.cmdUpdateDevice->property("tag").toString(),
                w.cmdAdd->toolTip(),
                w.cmdAddAll->toolTip(),
                w.cmdRemove->toolTip(),
                w.cmdRemoveAll->toolTip(),
                w.lblStatus->text(),
                w.lblStatus->font().pointSizeF(),
                w.lblStatus->alignment()};
    }
};

} // namespace

// A function whose name ends in _data supplies the rows of the test of the same name, which then
// runs once for each row with a fixture of its own.
class FrmMainTest : public QObject {
    Q_OBJECT

private slots:
    void startState()
    {
        // The fixture has stored language 0, so Load() shows the English window without opening
        // the dialog.
        AppFixture f;
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;

        QVERIFY(w.cmdUpdateDevice->isEnabled());
        // The list buttons wait for a handheld: a successful Connect is what enables them.
        for (QPushButton *b : {w.cmdListCourses, w.cmdAdd, w.cmdAddAll, w.cmdRemove, w.cmdRemoveAll})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        QCOMPARE(w.cmdUpdateDevice->property("tag").toString(), u"Connect"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), u"Connect"_s);
        // The fixture's default endpoint is the one that puts the test mark into the caption;
        // captionWithoutTestServer shows the caption of another endpoint.
        QCOMPARE(w.windowTitle(), u"Corvane Ride Rizeza Golf  (v1.0.2) *** TEST MODE *** "_s);
        // No stored list: the built-in default, nothing chosen.
        QCOMPARE(w.cboCountry->count(), 1);
        QCOMPARE(w.cboCountry->itemText(0), u"UK"_s);
        QCOMPARE(w.cboCountry->itemData(0).toInt(), 1);
        // An index of -1 means that the built-in country is offered but not selected, so the owner
        // still has to choose.
        QCOMPARE(w.cboCountry->currentIndex(), -1);
        QCOMPARE(w.lstCourses->selectionMode(), QAbstractItemView::MultiSelection);
        QCOMPARE(w.lstDevice->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(f.messages.shown.isEmpty());
        QVERIFY(QFileInfo(f.session.strTempFolder).isDir());
    }

    // A first start asks for the language before the window shows and keeps the
    // choice, 0 when the dialog is closed; the next start goes straight to the window
    // in that language. "FirstRun", where someone has set it, asks at every start.
    void firstStartAsksForTheLanguage_data()
    {
        // When set, a language is stored as well, so that "FirstRun" alone can be the reason for
        // the dialog.
        QTest::addColumn<bool>("firstRunSet");
        QTest::addColumn<int>("choice"); // -1: the dialog is closed with its close box
        QTest::addColumn<QString>("countryLabel");
        QTest::newRow("nothing stored, Finnish chosen") << false << 3 << u"Maa"_s;
        QTest::newRow("nothing stored, French chosen") << false << 1 << u"Pays"_s;
        QTest::newRow("nothing stored, dialog closed") << false << -1 << u"Country"_s;
        QTest::newRow("FirstRun set, Swedish chosen") << true << 4 << u"Land"_s;
    }

    void firstStartAsksForTheLanguage()
    {
        QFETCH(bool, firstRunSet);
        QFETCH(int, choice);
        QFETCH(QString, countryLabel);
        AppFixture f;
        // Called after the fixture is built, because its constructor stores a language; this
        // deletes the product key and with it that value.
        f.firstStart();
        if (firstRunSet) {
            // French is stored here and Swedish chosen in the dialog, so the expected label "Land"
            // cannot come from the stored value.
            f.storeLanguage(1);
            basRegistry::SetValue(f.store, basRegistry::Root::LocalMachine, basRegistry::kProductKey, "FirstRun",
                                  "1"_ba);
        }
        // Answers the dialog of a start, and says whether one opened; nothing is
        // answered once the window has gone.
        const auto answerDialog = [&](frmMain &window, int answer) {
            // Shared by the timer and the caller, since the timer may fire after this lambda has
            // returned. An empty value means that no dialog was seen.
            auto opened = std::make_shared<std::optional<QString>>();
            // The window is the timer's context object: if it is destroyed first, Qt drops the
            // call and the captured pointer is not used.
            QTimer::singleShot(0, &window, [window = &window, answer, opened] {
                auto *dialog = qobject_cast<i18n::FrmLanguage *>(QApplication::activeModalWidget());
                // The timer also fires in a start that opens no dialog; opened then stays empty,
                // which the caller reads as "no dialog".
                if (!dialog)
                    return;
                *opened = window->isVisible() ? u"after the window"_s : dialog->windowTitle();
                // A code of 0 or more presses that language's button, and -1 closes the dialog
                // without a choice.
                if (answer >= 0)
                    dialog->cmdLanguage(answer)->click();
                else
                    dialog->close();
            });
            return opened;
        };

        // Must be queued before Load(), which does not return until the dialog has been answered.
        const auto firstDialog = answerDialog(*f.window, choice);
        QVERIFY(f.window->Load());
        QCOMPARE(firstDialog->value_or(u"no dialog"_s), u"Please select language"_s);
        // A closed dialog counts as English: -1 becomes 0, and 0 is stored just like a chosen
        // code.
        const qint16 chosen = qint16(std::max(choice, 0));
        QCOMPARE(f.session.intLanguage, chosen);
        QCOMPARE(
            basRegistry::QueryValue(f.store, basRegistry::Root::LocalMachine, basRegistry::kProductKey, "Language"),
            basRegistry::Value::fromNumber(chosen));
        QCOMPARE(f.window->lblCountry->text(), countryLabel);
        QVERIFY(f.window->windowTitle().contains(u" (v1.0.2)"_s));

        // The next start on the same PC.
        base::Session session;
        // The store is shared with the first window but the session is new, so the language can
        // reach the second window through the store alone.
        frmMain next({session,
                      f.store,
                      f.device,
                      &f.messages,
                      {QByteArrayLiteral(CORVANE_ENDPOINT_URL), {}},
                      f.temp.path() + u"/Temp/"_s,
                      QString()});
        // Queued although most rows expect no dialog: should one open against expectation, it is
        // closed and the test fails instead of hanging.
        const auto nextDialog = answerDialog(next, -1);
        QVERIFY(next.Load());
        if (firstRunSet)
            QCOMPARE(nextDialog->value_or(u"no dialog"_s), u"Please select language"_s);
        else
            QCOMPARE(nextDialog->value_or(u"no dialog"_s), u"no dialog"_s);
        // With "FirstRun" set the second dialog is closed without a choice, which gives 0 even
        // though 4 was stored by the first start. In the other rows the first choice is still in
        // force.
        QCOMPARE(session.intLanguage, firstRunSet ? qint16(0) : chosen);
        QVERIFY(f.messages.shown.isEmpty());
    }

    void captionWithoutTestServer()
    {
        // An endpoint other than the fixture's own; the rest of the set-up is the same, so the
        // missing mark in the caption is due to the address.
        AppFixture f("http://courses.example.net/CorvaneGolfCheck.cfm?"_ba);
        QVERIFY(f.window->Load());
        QCOMPARE(f.window->windowTitle(), u"Corvane Ride Rizeza Golf  (v1.0.2)"_s);
    }

    void controlPlaces_data()
    {
        // The name is the widget's objectName, by which the test finds it below the window.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        // Places are written in twips and converted to pixels, so cmdAdd's 495 by 495 becomes a
        // square of 33 pixels.
        QTest::newRow("Image1") << u"Image1"_s << twips(412, 0, 4950, 2115);
        QTest::newRow("lblStatus") << u"lblStatus"_s << twips(120, 2160, 5535, 1455);
        QTest::newRow("lblCountry") << u"lblCountry"_s << twips(120, 3600, 2295, 255);
        QTest::newRow("lblRegion") << u"lblRegion"_s << twips(3000, 3600, 2295, 255);
        QTest::newRow("cboCountry") << u"cboCountry"_s << twips(120, 3840, 2415, 315);
        QTest::newRow("cboCounty") << u"cboCounty"_s << twips(3000, 3840, 2655, 315);
        QTest::newRow("cmdListCourses") << u"cmdListCourses"_s << twips(4440, 4230, 1215, 375);
        QTest::newRow("lblClubList") << u"lblClubList"_s << twips(120, 4440, 4215, 255);
        QTest::newRow("lstCourses") << u"lstCourses"_s << twips(120, 4680, 4935, 1230);
        QTest::newRow("cmdAdd") << u"cmdAdd"_s << twips(5160, 4680, 495, 495);
        QTest::newRow("cmdAddAll") << u"cmdAddAll"_s << twips(5160, 5400, 495, 495);
        QTest::newRow("lblTransfer") << u"lblTransfer"_s << twips(120, 6000, 4935, 255);
        QTest::newRow("cmdRemove") << u"cmdRemove"_s << twips(120, 6240, 495, 495);
        QTest::newRow("lstDevice") << u"lstDevice"_s << twips(720, 6240, 4935, 1230);
        QTest::newRow("cmdRemoveAll") << u"cmdRemoveAll"_s << twips(120, 6975, 495, 495);
        QTest::newRow("cmdUpdateDevice") << u"cmdUpdateDevice"_s << twips(3960, 7560, 1695, 495);
        // Stands for the widget named "client", of which the test compares just the size: 385 by
        // 545 pixels.
        QTest::newRow("client area") << u"client"_s << twips(0, 0, 5775, 8175);
    }

    void controlPlaces()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        AppFixture f;
        QVERIFY(f.window->Load());
        auto *widget = f.window->findChild<QWidget *>(name);
        QVERIFY(widget);
        // The client's position is left to the window's layout, as the menu bar takes its own
        // room; the controls are placed relative to their parent and compare in full.
        if (name == u"client"_s)
            QCOMPARE(widget->size(), rect.size());
        else
            QCOMPARE(widget->geometry(), rect);
    }

    void windowLooks()
    {
        AppFixture f;
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        // Equal minimum and maximum sizes are what keeps the owner from resizing the window.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QWidget *client = w.findChild<QWidget *>(u"client"_s);
        // The pixel at (2, 2) lies left of the picture, which begins at x = 27, and above the
        // status label, so it shows the bare background.
        QCOMPARE(client->grab().toImage().pixelColor(2, 2), QColor(Qt::black));
        QCOMPARE(w.lblCountry->palette().color(QPalette::WindowText), QColor(Qt::white));
        QVERIFY(w.lblStatus->font().bold());
        QCOMPARE(w.lblStatus->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft); // the English instructions
        QVERIFY(!w.Image1->pixmap().isNull());
        // The same 330 by 141 pixels as the place of Image1, so the picture fills its label
        // without scaling.
        QCOMPARE(w.Image1->pixmap().size(), QSize(330, 141));
        QVERIFY(!w.windowIcon().isNull());
        QCOMPARE(w.mnuMainLanguage->shortcut(), QKeySequence(u"Ctrl+L"_s));
        QCOMPARE(w.MnuMainExit->shortcut(), QKeySequence(u"Ctrl+X"_s));
        QCOMPARE(w.cmdAdd->text(), u">"_s);
        QCOMPARE(w.cmdAddAll->text(), u">>"_s);
        QCOMPARE(w.cmdRemove->text(), u"<"_s);
        QCOMPARE(w.cmdRemoveAll->text(), u"<<"_s);
        // The button's text is just ">", which says little when read aloud, so the tooltip serves
        // as the accessible name.
        QCOMPARE(w.cmdAdd->accessibleName(), w.cmdAdd->toolTip());
    }

    void tabOrder()
    {
        AppFixture f;
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        // The order Tab is to follow, beginning at the main button; it is not the order in which
        // the controls stand on the window.
        const QList<QWidget *> expected
            = {w.cmdUpdateDevice, w.lstCourses, w.cmdRemoveAll,   w.cmdAddAll, w.cmdAdd,
               w.cmdRemove,       w.lstDevice,  w.cmdListCourses, w.cboCounty, w.cboCountry};
        QWidget *at = w.cmdUpdateDevice;
        // Steps along Qt's circular focus chain and passes over widgets that take no focus or are
        // not listed, such as inner parts of a combo box. The next listed control found must be
        // the next one in the list; one out of place is met too early or too late and fails the
        // comparison.
        for (qsizetype i = 1; i < expected.size(); ++i) {
            do
                at = at->nextInFocusChain();
            while (at->focusPolicy() == Qt::NoFocus || !expected.contains(at));
            QCOMPARE(at->objectName(), expected[i]->objectName());
        }
    }

    // The window texts, applied at start for a stored code, after French was shown:
    // every group a code sets takes its table value; every other keeps what it had.
    void formTextsApplied_data()
    {
        QTest::addColumn<int>("code");
        // Besides the codes 0 to 8 this takes -1, 9 and 12, so that values outside that range are
        // seen to leave the window usable.
        for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, -1, 9, 12})
            QTest::addRow("code %d", code) << code;
    }

    void formTextsApplied()
    {
        QFETCH(int, code);
        const i18n::FormTexts texts = i18n::formTexts(code);
        // The first pass starts in the language itself. The second starts in English and shows
        // French before the code is applied, so a text that a code does not set can be told from
        // one it does.
        for (bool afterFrench : {false, true}) {
            AppFixture f;
            if (!afterFrench)
                f.storeLanguage(code);
            QVERIFY(f.window->Load());
            frmMain &w = *f.window;
            if (afterFrench) {
                f.session.intLanguage = 1;
                w.SetFormText();
            }
            // Taken after French was applied in the second pass: a group the code leaves alone
            // must then still read French.
            const TextState before = TextState::of(w);
            f.session.intLanguage = qint16(code);
            // Set to true so that the check below proves that SetFormText() clears it, and not
            // that it was false all along.
            w.blnProceed = true;
            w.SetFormText();
            const TextState after = TextState::of(w);

            QCOMPARE(after.menu, texts.mnuMain);
            QCOMPARE(after.language, texts.mnuMainLanguage);
            QCOMPARE(after.exit, texts.MnuMainExit);
            // SetFormText() sets the bare caption. The version that other tests find in the title
            // comes with Load(), so it is absent here.
            QCOMPARE(after.title, texts.windowCaption);
            QVERIFY(!w.blnProceed);
            // The groups of texts are optional. One that is present must be applied in full, and
            // one that is absent must leave the values noted in before.
            if (texts.labels) {
                QCOMPARE(after.country, texts.labels->lblCountry);
                QCOMPARE(after.region, texts.labels->lblRegion);
                QCOMPARE(after.clubList, texts.labels->lblClubList);
                QCOMPARE(after.transfer, texts.labels->lblTransfer);
                QCOMPARE(after.listCourses, texts.labels->cmdListCourses);
                // A language may move and widen this button sideways to fit its words; the top,
                // 4230, and the height, 375, are the same for each.
                QCOMPARE(after.listCoursesGeometry,
                         twips(texts.labels->listCoursesPlace.left, 4230, texts.labels->listCoursesPlace.width, 375));
            } else {
                QCOMPARE(after.country, before.country);
                QCOMPARE(after.region, before.region);
                QCOMPARE(after.clubList, before.clubList);
                QCOMPARE(after.transfer, before.transfer);
                QCOMPARE(after.listCourses, before.listCourses);
                QCOMPARE(after.listCoursesGeometry, before.listCoursesGeometry);
            }
            if (texts.mainButton) {
                QCOMPARE(after.mainButton, texts.mainButton->caption);
                // A caption can come without a place of its own; the button then stays where the
                // language before had put it.
                if (texts.mainButton->place)
                    QCOMPARE(after.mainButtonGeometry,
                             twips(texts.mainButton->place->left, 7560, texts.mainButton->place->width, 495));
                else
                    QCOMPARE(after.mainButtonGeometry, before.mainButtonGeometry);
            } else {
                // The step is Connect: the first caption, which these codes keep, and
                // never that of the language before.
                QCOMPARE(after.mainButton, u"Connect Corvane+"_s);
                QCOMPARE(after.mainButtonGeometry, before.mainButtonGeometry);
            }
            // A change of language must not change which step a press runs.
            QCOMPARE(after.mainTag, before.mainTag);
            if (texts.tooltips) {
                QCOMPARE(after.addTip, texts.tooltips->cmdAdd);
                QCOMPARE(after.addAllTip, texts.tooltips->cmdAddAll);
                QCOMPARE(after.removeTip, texts.tooltips->cmdRemove);
                QCOMPARE(after.removeAllTip, texts.tooltips->cmdRemoveAll);
            } else {
                QCOMPARE(after.addTip, before.addTip);
                QCOMPARE(after.removeAllTip, before.removeAllTip);
            }
            if (texts.statusLines) {
                // The lines are joined with CR LF between them and none after the last, which the
                // next check confirms.
                QCOMPARE(after.status, texts.statusLines->join(u"\r\n"_s));
                QVERIFY(!after.status.endsWith(u'\n'));
                QCOMPARE(after.statusPoints, 9.0);
                QCOMPARE(after.statusAlignment & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
            } else {
                // Size and alignment belong to the group as well: without status lines the label
                // keeps them along with its text.
                QCOMPARE(after.status, before.status);
                QCOMPARE(after.statusPoints, before.statusPoints);
                QCOMPARE(after.statusAlignment, before.statusAlignment);
            }
        }
    }

    void startWithCodeWithoutOwnWindowTexts_data()
    {
        QTest::addColumn<int>("code");
        // Both codes lack label texts, so the window shows its first, English words.
        QTest::newRow("Spanish") << 5;
        QTest::newRow("Portuguese") << 7;
    }

    void startWithCodeWithoutOwnWindowTexts()
    {
        QFETCH(int, code);
        AppFixture f;
        f.storeLanguage(code);
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        // No label text exists for the code, so this is the word the window was built with.
        QCOMPARE(w.lblCountry->text(), u"Country"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), u"Connect Corvane+"_s);
        QCOMPARE(w.cmdAdd->toolTip(), u"a"_s);
        // The placeholder tooltips are not what a screen reader should say.
        QCOMPARE(w.cmdAdd->accessibleName(), u"Add Selected Club to Transfer List"_s);
        // Taken from the English table, since this code's own tooltip would be of no use to a
        // listener.
        QCOMPARE(w.cmdRemoveAll->accessibleName(), i18n::formTexts(0).tooltips->cmdRemoveAll);
        QCOMPARE(w.lstCourses->accessibleName(), u"Club List"_s);
        QCOMPARE(w.lstDevice->accessibleName(), u"For Transfer to Corvane+"_s);
        // Without status lines the label stays empty and keeps its first look, 8.25 points and
        // centred, in place of the 9 points and left alignment of the instructions.
        QCOMPARE(w.lblStatus->text(), QString());
        QCOMPARE(w.lblStatus->font().pointSizeF(), 8.25);
        QCOMPARE(w.lblStatus->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        QVERIFY(w.windowTitle().startsWith(i18n::formTexts(code).windowCaption + u" (v1.0.2)"_s));
    }

    // A language chosen from the menu that the store does not take: the one message,
    // in English whatever the language, and the language is used all the same.
    void languageThatCannotBeStoredIsTold()
    {
        AppFixture f;
        QVERIFY(f.window->Load());
        // Set after Load(), so that the start itself can still write and the one message can come
        // from the menu's choice alone.
        f.store.readOnly = true;
        chooseLanguage(f, 1);
        QCOMPARE(f.messages.shown.size(), 1);
        QCOMPARE(f.messages.shown[0].text, u"The language could not be stored in the registry"_s);
        QCOMPARE(f.messages.shown[0].title, u"Corvane Ride Updater Error"_s);
        QCOMPARE(f.messages.shown[0].icon, base::MessageIcon::None);
        // The label is French although nothing was stored: the choice holds for this session.
        QCOMPARE(f.window->lblCountry->text(), i18n::formTexts(1).labels->lblCountry);
    }

    // No handheld answers Connect: the status says so and what to check, in the
    // language of the moment; the button stays Connect and the owner can try again.
    void connectWithoutDeviceTellsWhatToCheck_data()
    {
        QTest::addColumn<int>("language");
        // The device's start mode is an enum, carried as an int in the table and cast back in the
        // test.
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("opening");
        QTest::addColumn<QStringList>("checks");
        const auto initFails = int(device::MemoryDevice::Start::InitFails);
        const auto neverSignals = int(device::MemoryDevice::Start::NeverSignals);
        // Each row gives the beginning of the status and some words from the advice after it, so
        // the full wording may change without breaking the test.
        QTest::newRow("English, the link cannot start")
            << 0 << initFails << u"No Corvane Ride answered."_s
            << QStringList{u"switched on"_s, u"USB cable"_s, u"link service corvane-linkd"_s};
        QTest::newRow("English, nothing within the wait")
            << 0 << neverSignals << u"No Corvane Ride answered."_s
            << QStringList{u"switched on"_s, u"USB cable"_s, u"link service corvane-linkd"_s};
        QTest::newRow("French") << 1 << initFails << u"Aucun Corvane Ride n'a répondu."_s
                                << QStringList{u"allumé"_s, u"câble USB"_s, u"service de liaison corvane-linkd"_s};
        QTest::newRow("Finnish") << 3 << initFails << u"Corvane Ride ei vastannut."_s
                                 << QStringList{u"päällä"_s, u"USB-kaapeli"_s, u"yhteyspalvelun corvane-linkd"_s};
        QTest::newRow("Swedish") << 4 << initFails << u"Ingen Corvane Ride svarade."_s
                                 << QStringList{u"påslagen"_s, u"USB-kabel"_s, u"anslutningstjänsten corvane-linkd"_s};
        // German has no text of its own for this status, so the English one is expected.
        QTest::newRow("German is English")
            << 8 << initFails << u"No Corvane Ride answered."_s << QStringList{u"link service corvane-linkd"_s};
    }

    void connectWithoutDeviceTellsWhatToCheck()
    {
        QFETCH(int, language);
        QFETCH(int, start);
        QFETCH(QString, opening);
        QFETCH(QStringList, checks);
        AppFixture f;
        f.storeLanguage(language);
        // The start of the link fails or is never signalled, and no device answers.
        f.device.start = device::MemoryDevice::Start(start);
        f.device.goneAfter = 0;
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        // Kept for later, because the caption differs by language and must be the same after the
        // failed try.
        const QString caption = w.cmdUpdateDevice->text();

        w.cmdUpdateDevice->click();
        const QString status = w.lblStatus->text();
        QVERIFY2(status.startsWith(opening), qPrintable(status));
        for (const QString &check : checks)
            QVERIFY2(status.contains(check), qPrintable(check));
        // The advice is several lines long and is shown at 9 points, where the serial number has
        // 12.
        QCOMPARE(w.lblStatus->font().pointSizeF(), 9.0);
        QCOMPARE(w.lblStatus->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        QCOMPARE(w.cmdUpdateDevice->property("tag").toString(), u"Connect"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), caption);
        QVERIFY(w.cmdUpdateDevice->isEnabled());
        QVERIFY(!w.cmdListCourses->isEnabled());
        QVERIFY(f.messages.shown.isEmpty());

        // The handheld is there at the next try: its serial number replaces the text.
        f.device.start = device::MemoryDevice::Start::Connects;
        // Undoes goneAfter = 0, so that the device answers again; the same window then has to
        // succeed at its second Connect.
        f.device.reattach();
        f.device.addFolder(u"\\DUVIRA"_s);
        f.device.addFile(u"\\DUVIRA\\serial.inf"_s, "CR4-9"_ba);
        w.cmdUpdateDevice->click();
        // Compares just the end, since the words before the serial number depend on the language
        // of the row.
        QVERIFY(w.lblStatus->text().endsWith(u"CR4-9"_s));
        QCOMPARE(w.cmdUpdateDevice->property("tag").toString(), u"Update"_s);
    }

    void connectShowsSerialAndEnablesButtons()
    {
        AppFixture f;
        f.device.addFolder(u"\\DUVIRA"_s);
        // The file ends with CR LF here and without it in other tests; the label shows the
        // contents as they are, line end included.
        f.device.addFile(u"\\DUVIRA\\serial.inf"_s, "CR4-1234\r\n"_ba);
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        w.cmdUpdateDevice->click();
        QCOMPARE(w.lblStatus->text(), u"Corvane Ride Serial No. CR4-1234\r\n"_s);
        QCOMPARE(w.lblStatus->font().pointSizeF(), 12.0);
        QCOMPARE(w.cmdUpdateDevice->property("tag").toString(), u"Update"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), u"Update Corvane+"_s);
        for (QPushButton *b : {w.cmdListCourses, w.cmdAdd, w.cmdAddAll, w.cmdRemove, w.cmdRemoveAll, w.cmdUpdateDevice})
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
        // The step ran to its end: a Connect that is closed during its pause leaves this false.
        QVERIFY(w.blnProceed);
        // The folder of the database follows from the folder in which serial.inf was found; the
        // device holds no DB folder at this point.
        QCOMPARE(w.handheld().strDeviceDbFolder, u"\\DUVIRA\\DB\\"_s);
    }

    // A handheld on which an update stopped in its swap: Connect tells the owner which
    // pair the next Update keeps, and goes on to Update as always.
    void connectTellsOfAnInterruptedUpdate()
    {
        AppFixture f;
        const QByteArray serial = "CR4-1234"_ba;
        const QByteArray database = "C,1001,Ashwick Links\r\n"_ba;
        // Together these files show a swap that stopped half way: the old database has been moved
        // aside, the new pair is complete under its ".new" names, and there is no golf.db.
        f.device.addFile(u"\\DUVIRA\\serial.inf"_s, serial);
        f.device.addFile(u"\\DUVIRA\\DB\\golf.db.new"_s, database);
        // The digest is the MD5 of the database followed by the serial number, in hex. It has to
        // match for the new pair to count as whole; this is why the message says that the new
        // courses are kept.
        f.device.addFile(u"\\DUVIRA\\DB\\golf.inf.new"_s,
                         "version     1.26.5.3\r\nmd5sum      "_ba
                             + QCryptographicHash::hash(database + serial, QCryptographicHash::Md5).toHex()
                             + "\r\n"_ba);
        f.device.addFile(u"\\DUVIRA\\DB\\golf.db.old"_s, "old"_ba);
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        w.cmdUpdateDevice->click();
        QCOMPARE(f.messages.shown.size(), 1);
        // The version in the message is read from golf.inf.new, the half of the pair that the next
        // update will put in place.
        QCOMPARE(f.messages.shown.first().text,
                 u"An update of the Corvane Ride was interrupted. Until the next update its courses cannot be used. "
                 u"\r\nThe next update finishes it first and keeps the new courses (golf.inf 1.26.5.3)."_s);
        QCOMPARE(f.messages.shown.first().icon, base::MessageIcon::Information);
        QCOMPARE(w.cmdUpdateDevice->property("tag").toString(), u"Update"_s);
        // Connect only tells: what the update left is as it was.
        QVERIFY(f.device.exists(u"\\DUVIRA\\DB\\golf.db.old"_s) && !f.device.exists(u"\\DUVIRA\\DB\\golf.db"_s));
    }

    // Without a serial number Connect does not lead to Update: the owner is told, the
    // window stays as it was, and a second Connect with the file in place goes on.
    void connectWithoutSerialNumberStaysConnect_data()
    {
        // The third row has both flags set: the file is there with contents, but reading it fails.
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<bool>("readsFail");
        QTest::newRow("no serial file") << false << false;
        QTest::newRow("empty serial file") << true << false;
        QTest::newRow("serial file cannot be read") << true << true;
    }

    void connectWithoutSerialNumberStaysConnect()
    {
        QFETCH(bool, withFile);
        QFETCH(bool, readsFail);
        AppFixture f;
        f.device.addFolder(u"\\DUVIRA"_s);
        // The unreadable file holds a serial number, so the failure comes from the read and not
        // from an empty file.
        if (withFile)
            f.device.addFile(u"\\DUVIRA\\serial.inf"_s, readsFail ? "CR4-OLD"_ba : QByteArray());
        f.device.failReads = readsFail;
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        // The status and caption before the press, to show that a Connect that fails here leaves
        // the window as it was.
        const QString status = w.lblStatus->text();
        const QString caption = w.cmdUpdateDevice->text();

        w.cmdUpdateDevice->click();
        QCOMPARE(f.messages.shown.size(), 1);
        // All three causes lead to the same message.
        QCOMPARE(f.messages.shown.first().text, u"Serial number file not found"_s);
        QCOMPARE(w.cmdUpdateDevice->property("tag").toString(), u"Connect"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), caption);
        QVERIFY(w.cmdUpdateDevice->isEnabled());
        for (QPushButton *b : {w.cmdListCourses, w.cmdAdd, w.cmdAddAll, w.cmdRemove, w.cmdRemoveAll})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        QCOMPARE(w.lblStatus->text(), status);

        f.device.failReads = false;
        // Puts a good serial number in place for each row, whatever the file held before.
        f.device.addFile(u"\\DUVIRA\\serial.inf"_s, "CR4-5678"_ba);
        w.cmdUpdateDevice->click();
        // Still one message, the one from the first try: the second Connect adds none.
        QCOMPARE(f.messages.shown.size(), 1);
        QCOMPARE(w.cmdUpdateDevice->property("tag").toString(), u"Update"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), u"Update Corvane+"_s);
        QCOMPARE(w.lblStatus->text(), u"Corvane Ride Serial No. CR4-5678"_s);
        QCOMPARE(w.handheld().strSerialNumber, "CR4-5678"_ba);
        QVERIFY(w.cmdListCourses->isEnabled());
    }

    // A country chosen in a turn of a running list loop gets its regions at once, and
    // the loop still ends as it would have.
    void countryChosenDuringListLoop_data()
    {
        QTest::addColumn<QString>("loop");
        QTest::newRow("course list filling") << u"fill"_s;
        QTest::newRow("add all") << u"add all"_s;
        QTest::newRow("saving the transfer list") << u"save"_s;
        QTest::newRow("regions of another country") << u"regions"_s;
    }

    void countryChosenDuringListLoop()
    {
        QFETCH(QString, loop);
        LoopbackServer server;
        // Five courses for the "course list filling" row. The update row sets a plan of its own
        // further down, and the other two rows send nothing.
        server.setPlan({LoopbackServer::httpReply(200, "1,One\r\n2,Two\r\n3,Three\r\n4,Four\r\n5,Five\r\n"_ba)});
        AppFixture f(server.endpoint());
        const QByteArray countries = basRegistry::productSubkey(basRegistry::kCountriesSubkey);
        // Two countries with two regions each. They are stored before Load(), which reads them
        // into the country list, as the count of 2 below confirms.
        basRegistry::SetValue(f.store, basRegistry::Root::LocalMachine, countries, "List1",
                              "44,England,101,Kent,102,Surrey"_ba);
        basRegistry::SetValue(f.store, basRegistry::Root::LocalMachine, countries, "List2",
                              "33,France,201,Normandie,202,Bretagne"_ba);
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        QCOMPARE(w.cboCountry->count(), 2);
        // Setting the index from code does not emit activated(), the signal of a choice by the
        // user, so it is emitted by hand.
        const auto choose = [&w](int row) {
            w.cboCountry->setCurrentIndex(row);
            emit w.cboCountry->activated(row);
        };
        const auto regions = [&w] {
            QStringList names;
            for (int row = 0; row < w.cboCounty->count(); ++row)
                names.append(w.cboCounty->itemText(row));
            return names;
        };
        // In the "regions" row the filling of England's regions is itself the loop under test, so
        // it must not have run yet.
        if (loop != u"regions"_s) {
            choose(0);
            QCOMPARE(regions(), (QStringList{u"Kent"_s, u"Surrey"_s}));
        }
        // Five rows with their ids. In the "fill" row they stand for an older list, which has to
        // be cleared before the courses received are added.
        for (int id = 1; id <= 5; ++id) {
            auto *item = new QListWidgetItem(u"Course %1"_s.arg(id), loop == u"save"_s ? w.lstDevice : w.lstCourses);
            item->setData(Qt::UserRole, id);
        }
        const QByteArray courses = basRegistry::productSubkey(basRegistry::kCoursesSubkey);

        // The choice comes once the loop is part way through its rows.
        bool chosen = false;
        // True part way through each loop: two of five rows in the list, the second of five saved,
        // or the first of England's two regions added. In the "fill" row the count starts at 5, so
        // 2 is reached only after the old rows are gone.
        const auto midway = [&] {
            if (loop == u"fill"_s)
                return w.lstCourses->count() == 2;
            if (loop == u"add all"_s)
                return w.lstDevice->count() == 2;
            if (loop == u"save"_s)
                return !basRegistry::QueryValue(f.store, basRegistry::Root::LocalMachine, courses, "Course2").isEmpty();
            return w.cboCounty->count() == 1;
        };
        f.onTurn = [&] {
            if (chosen || !midway())
                return;
            // Set before the choice, because filling the regions gives turns of its own and would
            // otherwise come back in here.
            chosen = true;
            choose(1);
        };
        if (loop == u"fill"_s) {
            // A region has to be selected, as the course list is asked for by region and the click
            // does nothing without one.
            w.cboCounty->setCurrentIndex(0);
            w.cmdListCourses_Click();
        } else if (loop == u"add all"_s) {
            w.cmdAddAll_Click();
        } else if (loop == u"save"_s) {
            // An Update, which saves the list after its downloads; the country list it
            // receives is the one stored, and no device answers.
            f.device.start = device::MemoryDevice::Start::InitFails;
            f.device.goneAfter = 0;
            // Makes the next press run Update without a Connect before it.
            w.cmdUpdateDevice->setProperty("tag", u"Update"_s);
            // The same two countries as stored above, so the reply does not change which regions
            // the chosen country has.
            server.setPlan({LoopbackServer::httpReply(
                200, "44,England,101,Kent,102,Surrey\r\n33,France,201,Normandie,202,Bretagne\r\n"_ba)});
            w.cmdUpdateDevice->click();
        } else {
            choose(0);
        }

        // Guards the test itself: if the loop gave no turn at the right moment, the checks below
        // would prove nothing.
        QVERIFY(chosen);
        // Only the regions of France, in order and with the first selected: none of England's may
        // be left over or added by the interrupted loop.
        QCOMPARE(regions(), (QStringList{u"Normandie"_s, u"Bretagne"_s}));
        QCOMPARE(w.cboCounty->currentIndex(), 0);
        // Five, and not ten or fewer: the old rows are gone and the choice of a country did not
        // cut the loop short.
        if (loop == u"fill"_s)
            QCOMPARE(w.lstCourses->count(), 5);
        if (loop == u"add all"_s)
            QCOMPARE(w.lstDevice->count(), 5);
        if (loop == u"save"_s) {
            // The last row was saved too, so the loop ran on to its end after the choice.
            QCOMPARE(basRegistry::QueryValue(f.store, basRegistry::Root::LocalMachine, courses, "Course5").text(),
                     "5,Course 5"_ba);
        }
    }

    // The main button's caption names the step a press runs, in the language chosen
    // at any point of the workflow: Connect, then Update, then Close.
    void mainButtonNamesItsStep_data()
    {
        // Each row gives the three captions in the order in which the button goes through them.
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("connectCaption");
        QTest::addColumn<QString>("updateCaption");
        QTest::addColumn<QString>("closeCaption");
        QTest::newRow("English") << 0 << u"Connect"_s << u"Update Corvane+"_s << u"Close Program"_s;
        QTest::newRow("French") << 1 << u"Connecter le Corvane Ride"_s << u"Mise à jour du Corvane+"_s
                                << u"Fermer l'application"_s;
        QTest::newRow("Finnish") << 3 << u"Yhdistä Corvane Ride"_s << u"Päivitä Corvane+"_s << u"Sulje Ohjelma"_s;
        QTest::newRow("Swedish") << 4 << u"Koppla Corvane Ride"_s << u"Uppdatera Corvane+"_s << u"Stäng programmet"_s;
        // Stored only: the dialog does not offer them.
        QTest::newRow("German") << 8 << u"Verbindung"_s << u"Update Corvane+"_s << u"Close Program"_s;
        // This code has no words for the button, so the first caption and the English ones for
        // Update and Close are expected.
        QTest::newRow("Spanish") << 5 << u"Connect Corvane+"_s << u"Update Corvane+"_s << u"Close Program"_s;
    }

    void mainButtonNamesItsStep()
    {
        QFETCH(int, language);
        QFETCH(QString, connectCaption);
        QFETCH(QString, updateCaption);
        QFETCH(QString, closeCaption);
        LoopbackServer server;
        server.setPlan({LoopbackServer::httpReply(200, kCountryList)});
        // Requests whose line contains "&st=3&" get the course database; the others take the
        // plan's reply, the country list.
        server.addRoute("&st=3&"_ba, {LoopbackServer::httpReply(200, kCourseDatabase)});
        AppFixture f(server.endpoint());
        addHandheld(f);
        addTransferRow(f);
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        const auto tag = [&w] { return w.cmdUpdateDevice->property("tag").toString(); };

        chooseLanguage(f, language);
        QCOMPARE(w.cmdUpdateDevice->text(), connectCaption);
        QCOMPARE(tag(), u"Connect"_s);

        w.cmdUpdateDevice->click();
        QCOMPARE(tag(), u"Update"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), updateCaption);
        // Applying the language again in the middle of the workflow must keep the Update caption
        // and not bring back that of Connect. The same is checked at Close.
        chooseLanguage(f, language);
        QCOMPARE(w.cmdUpdateDevice->text(), updateCaption);
        QCOMPARE(tag(), u"Update"_s);

        // The press runs what the caption says: the Update, which writes golf.db.
        w.cmdUpdateDevice->click();
        // Shows that the press did run the Update: the database is on the device exactly as it was
        // served.
        QCOMPARE(f.device.file(u"\\DUVIRA\\DB\\golf.db"_s), std::optional<QByteArray>(kCourseDatabase));
        QCOMPARE(tag(), u"Close"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), closeCaption);
        chooseLanguage(f, language);
        QCOMPARE(w.cmdUpdateDevice->text(), closeCaption);
        QCOMPARE(tag(), u"Close"_s);
        QVERIFY(f.messages.shown.isEmpty());
    }

    // The main button turns into the Close button only when the Update's last run
    // has ended well: while the course database is fetched and written it still
    // reads Update. After a last run that failed the owner can try again: Update
    // after a failure on the server's side, Connect after the handheld failed.
    void mainButtonAfterTheUpdatesLastRun_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QByteArray>("databaseReply");
        // Makes the device refuse writes once Connect is done, so the failure falls into the
        // install of the database.
        QTest::addColumn<bool>("handheldFails");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("caption");
        const QByteArray good = LoopbackServer::httpReply(200, kCourseDatabase);
        QTest::newRow("English, written") << 0 << good << false << u"Close"_s << u"Close Program"_s;
        QTest::newRow("French, written") << 1 << good << false << u"Close"_s << u"Fermer l'application"_s;
        QTest::newRow("Finnish, written") << 3 << good << false << u"Close"_s << u"Sulje Ohjelma"_s;
        QTest::newRow("Swedish, written") << 4 << good << false << u"Close"_s << u"Stäng programmet"_s;
        QTest::newRow("Spanish, written") << 5 << good << false << u"Close"_s << u"Close Program"_s;
        // The server reports this error in the body with an HTTP status of 200, so the status
        // alone would make it look like a success.
        QTest::newRow("error response") << 0 << LoopbackServer::httpReply(200, "*** Unknown course ***\r\n"_ba) << false
                                        << u"Update"_s << u"Update Corvane+"_s;
        QTest::newRow("French, the server fails")
            << 1 << LoopbackServer::httpReply(500, "oops"_ba) << false << u"Update"_s << u"Mise à jour du Corvane+"_s;
        // A page such as a network's login form also comes with status 200, and it must not reach
        // the handheld as a course database.
        QTest::newRow("a web page instead of the database")
            << 0 << LoopbackServer::httpReply(200, "<html><body>Log in</body></html>\r\n"_ba) << false << u"Update"_s
            << u"Update Corvane+"_s;
        QTest::newRow("the handheld refuses the write") << 0 << good << true << u"Connect"_s << u"Connect"_s;
        QTest::newRow("French, the handheld refuses the write")
            << 1 << good << true << u"Connect"_s << u"Connecter le Corvane Ride"_s;
        QTest::newRow("Spanish, the handheld refuses the write")
            << 5 << good << true << u"Connect"_s << u"Connect Corvane+"_s;
    }

    void mainButtonAfterTheUpdatesLastRun()
    {
        QFETCH(int, language);
        QFETCH(QByteArray, databaseReply);
        QFETCH(bool, handheldFails);
        QFETCH(QString, tag);
        QFETCH(QString, caption);
        LoopbackServer server;
        server.setPlan({LoopbackServer::httpReply(200, kCountryList)});
        server.addRoute("&st=3&"_ba, {databaseReply});
        AppFixture f(server.endpoint());
        f.storeLanguage(language);
        addHandheld(f);
        addTransferRow(f);
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        w.cmdUpdateDevice->click();
        QCOMPARE(w.cmdUpdateDevice->property("tag").toString(), u"Update"_s);
        // Set after Connect, so that the handheld has been accepted before its writes start to
        // fail.
        f.device.refuseWrites = handheldFails;

        // What the button offers while the course database is under way.
        QSet<QString> offeredDuringDatabase;
        f.onTurn = [&] {
            if (w.isStepRunning() && w.intRequestType == server::RequestType::CourseDatabase)
                offeredDuringDatabase << w.cmdUpdateDevice->property("tag").toString() + u": "_s
                        + w.cmdUpdateDevice->text();
        };
        // The Close button is enabled whatever the button was; nothing else enables it.
        w.cmdUpdateDevice->setEnabled(false);
        // The handler is called directly, because click() has no effect on a disabled button.
        w.cmdUpdateDevice_Click();
        f.onTurn = {};
        // One entry, in the words of this language. An empty set would fail as well, so the check
        // also proves that turns were given while the database was under way.
        QCOMPARE(offeredDuringDatabase, QSet<QString>{u"Update: "_s + i18n::updateButtonCaption(language)});
        // One request for the country list and one for the database; a failure of the last run is
        // not followed by another try on its own.
        QCOMPARE(server.requestHeads().size(), 2);
        QCOMPARE(w.cmdUpdateDevice->property("tag").toString(), tag);
        QCOMPARE(w.cmdUpdateDevice->text(), caption);
        const bool written = tag == u"Close"_s;
        QCOMPARE(w.cmdUpdateDevice->isEnabled(), written);
        // Enabled again by the test, so that the next press can go through click().
        w.cmdUpdateDevice->setEnabled(true);
        // The status that tells of downloaded courses must appear exactly when the database was
        // written, so both sides are compared as true or false.
        QCOMPARE(w.lblStatus->text() == i18n::coursesDownloadedStatus(language), written);
        // After a failure no golf.db may be on the device; it had none at the start.
        QCOMPARE(f.device.exists(u"\\DUVIRA\\DB\\golf.db"_s), written);

        // The next press runs the step the button names.
        if (tag == u"Update"_s) {
            // Routes on the whole head count before those on the request line.
            server.addHeadRoute("&st=3&"_ba, {LoopbackServer::httpReply(200, kCourseDatabase)});
            // The second Update in the same window gets the good database, though the earlier
            // route with the failing reply is still registered.
            w.cmdUpdateDevice->click();
            QCOMPARE(w.cmdUpdateDevice->property("tag").toString(), u"Close"_s);
            QCOMPARE(f.device.file(u"\\DUVIRA\\DB\\golf.db"_s), std::optional<QByteArray>(kCourseDatabase));
        } else if (tag == u"Connect"_s) {
            f.device.refuseWrites = false;
            // The count before the press. Connect talks to the handheld alone, so the server must
            // see no further request.
            const qsizetype requests = server.requestHeads().size();
            w.cmdUpdateDevice->click();
            QCOMPARE(server.requestHeads().size(), requests);
            QCOMPARE(w.cmdUpdateDevice->property("tag").toString(), u"Update"_s);
            QCOMPARE(w.cmdUpdateDevice->text(), i18n::updateButtonCaption(language));
        }
    }

    void closeStepEndsTheWindow()
    {
        AppFixture f;
        QVERIFY(f.window->Load());
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        // The tag by itself selects the step, so the test can go straight to Close without an
        // Update.
        f.window->cmdUpdateDevice->setProperty("tag", u"Close"_s);
        f.window->cmdUpdateDevice->click();
        QVERIFY(!f.window->isVisible());
    }

    // The close box during the pause after the serial number: the step unwinds at its
    // next turn instead of finishing, and the window goes.
    void closeDuringConnectPause()
    {
        AppFixture f;
        f.device.addFolder(u"\\DUVIRA"_s);
        f.device.addFile(u"\\DUVIRA\\serial.inf"_s, "CR4-1"_ba);
        QVERIFY(f.window->Load());
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        // At the first turn that shows the serial number: the pause has begun.
        bool closedInPause = false;
        // Runs at each turn of the step, but acts once: the flag is true after the first turn on
        // which the serial number shows.
        f.onTurn = [&] {
            if (closedInPause || !f.window->lblStatus->text().endsWith(u"CR4-1"_s))
                return;
            // Noted before the window is closed, to prove that the step was still running when the
            // close came.
            closedInPause = f.window->isStepRunning();
            f.window->close();
        };
        f.window->cmdUpdateDevice->click();
        QVERIFY(closedInPause);
        // A pause that ran to its end would have let the step go on to Update.
        QVERIFY(!f.window->blnProceed);
        // The close reaches the step as a request to cancel, which it sees at its next turn.
        QVERIFY(f.window->operations().cancelRequested());
        QVERIFY(!f.window->isVisible());
        QVERIFY(!f.window->isStepRunning());
        // The step did not finish, so the button was not moved on to Update.
        QCOMPARE(f.window->cmdUpdateDevice->property("tag").toString(), u"Connect"_s);
    }

    // A click on the main button while its step gives turns starts nothing more.
    void secondClickDuringStepIgnored()
    {
        AppFixture f;
        f.device.addFolder(u"\\DUVIRA"_s);
        f.device.addFile(u"\\DUVIRA\\serial.inf"_s, "CR4-1"_ba);
        QVERIFY(f.window->Load());
        int nestedRuns = 0;
        bool clickedDuringStep = false;
        // The clicks come at the first turn of the pause after the serial number.
        f.onTurn = [&] {
            if (clickedDuringStep || !f.window->isStepRunning() || !f.window->lblStatus->text().endsWith(u"CR4-1"_s))
                return;
            // Set before the clicks: should one of them start a step, its turns would call this
            // hook again, and the flag ends that at once.
            clickedDuringStep = true;
            // The device counts its operations, so a nested Connect would show as a higher number
            // even if it changed nothing on the window.
            const qint64 before = f.device.operations();
            // Both handlers are called directly, so a disabled button cannot hide a missing check
            // inside them.
            f.window->cmdUpdateDevice_Click();
            f.window->cmdListCourses_Click();
            if (f.device.operations() != before)
                ++nestedRuns;
        };
        f.window->cmdUpdateDevice->click();
        QVERIFY(clickedDuringStep);
        QCOMPARE(nestedRuns, 0);
        // The first step was not disturbed by the clicks and went on to its normal end.
        QCOMPARE(f.window->cmdUpdateDevice->property("tag").toString(), u"Update"_s);
    }

    // The bar and its line of text stand left of the main button, where they overlap
    // no control in any language (the languages move and widen the button), and the
    // bar stands out from the black window: green for the part done, a dark groove
    // for the rest.
    void progressStandsOutInItsOwnPlace_data()
    {
        QTest::addColumn<int>("language");
        for (int code : {0, 1, 3, 4, 8})
            QTest::addRow("code %d", code) << code;
    }

    void progressStandsOutInItsOwnPlace()
    {
        QFETCH(int, language);
        AppFixture f;
        f.storeLanguage(language);
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QProgressBar *bar = w.progressBar;
        // Bar and line are hidden while nothing is being fetched, so the test has to show them
        // itself.
        QVERIFY(bar->isHidden());
        QVERIFY(w.lblProgress->isHidden());
        // 400 of 1000 fills 40 per cent of the bar. The two samples below are taken at 20 and at
        // 80 per cent of its width, well on either side of that edge.
        bar->setRange(0, 1000);
        bar->setValue(400);
        bar->show();
        w.lblProgress->setText(u"Downloading: 40%"_s);
        w.lblProgress->show();

        QWidget *client = w.centralWidget();
        for (QWidget *shown : {static_cast<QWidget *>(bar), static_cast<QWidget *>(w.lblProgress)}) {
            QVERIFY(client->rect().contains(shown->geometry()));
            // Direct children only: their geometry is in the client's coordinates, so the
            // rectangles can be compared without conversion.
            for (QWidget *other : client->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (other == bar || other == w.lblProgress || other->isHidden())
                    continue;
                QVERIFY2(!other->geometry().intersects(shown->geometry()),
                         qPrintable(shown->objectName() + u" overlaps "_s + other->objectName()));
            }
        }
        QVERIFY(w.lblProgress->geometry().bottom() < bar->geometry().top());

        // Painted without needing the screen's contents. With CORVANE_SCREENSHOTS set to a folder,
        // the whole window is saved there as well for a person to look at.
        const QImage image = client->grab().toImage();
        if (!qEnvironmentVariableIsEmpty("CORVANE_SCREENSHOTS"))
            w.grab().save(qEnvironmentVariable("CORVANE_SCREENSHOTS") + u"/progress.png"_s);
        // The image counts device pixels and the geometry logical ones, so at a density of 2 each
        // coordinate has to be doubled.
        const qreal density = w.devicePixelRatioF();
        const QRect place = bar->geometry();
        const int y = qRound((place.top() + place.height() / 2) * density);
        const QColor done = image.pixelColor(qRound((place.left() + place.width() / 5) * density), y);
        const QColor rest = image.pixelColor(qRound((place.left() + place.width() * 4 / 5) * density), y);
        // Tested as a range and not as one exact colour, since the style may shade the bar.
        QVERIFY2(done.green() > 150 && done.red() < done.green(), qPrintable(done.name()));
        // The groove must differ from the black window and still be dark, so that the end of the
        // bar can be seen.
        QVERIFY2(rest != QColor(Qt::black) && rest.lightness() < 100, qPrintable(rest.name()));
        QCOMPARE(w.lblProgress->palette().color(QPalette::WindowText), QColor(Qt::white));
    }

    // While a download runs, the line over the bar names the step and tells how far
    // it is, in the language of the moment: a share when the server gave the length,
    // the amount come so far when it did not. Bar and line go when it ends.
    void progressOfADownload_data()
    {
        QTest::addColumn<int>("language");
        // Without a length the window cannot work out a share and shows the bytes received
        // instead.
        QTest::addColumn<bool>("withLength");
        QTest::addColumn<QString>("shown");
        QTest::newRow("English, with length") << 0 << true << u"Downloading: 25%"_s;
        QTest::newRow("French, with length") << 1 << true << u"Téléchargement : 25 %"_s;
        QTest::newRow("Swedish, with length") << 4 << true << u"Hämtar: 25 %"_s;
        QTest::newRow("English, no length") << 0 << false << u"Downloading: 50 bytes"_s;
        QTest::newRow("Finnish, no length") << 3 << false << u"Ladataan: 50 tavut"_s;
    }

    void progressOfADownload()
    {
        QFETCH(int, language);
        QFETCH(bool, withLength);
        QFETCH(QString, shown);
        QByteArray body;
        for (int id = 10; id <= 19; ++id)
            body += QByteArray::number(id) + ",Course name " + QByteArray::number(100 + id) + "\r\n";
        // Ten lines of 20 bytes each: 2 for the id, 13 for ",Course name ", 3 for the number and 2
        // for the line end. A quarter is 50 bytes, which gives the expected "25%" and "50 bytes".
        QCOMPARE(body.size(), 200);
        // With no Content-Length header, the end of the connection marks the end of the body.
        const QByteArray reply = withLength ? LoopbackServer::httpReply(200, body)
                                            : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"_ba + body;
        LoopbackServer server;
        // A quarter of the body at once, the rest when the test lets it go.
        server.setPlan({reply, LoopbackServer::Behaviour::HoldBody, reply.size() - body.size() + body.size() / 4});
        AppFixture f(server.endpoint());
        f.storeLanguage(language);
        basRegistry::SetValue(f.store, basRegistry::Root::LocalMachine,
                              basRegistry::productSubkey(basRegistry::kCountriesSubkey), "List1",
                              "44,England,101,Kent"_ba);
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        // A country and then one of its regions, without which the course list is not asked for.
        w.cboCountry->setCurrentIndex(0);
        emit w.cboCountry->activated(0);
        w.cboCounty->setCurrentIndex(0);

        QString seen;
        int barValue = -1;
        int barMaximum = -1;
        int heldTurns = 0;
        f.onTurn = [&] {
            // Nothing is noted until the server has sent the first quarter and holds the rest, so
            // what is seen belongs to a known amount.
            if (server.heldBodies() == 0)
                return;
            // The last values seen before the release stay in these variables, since bar and line
            // are hidden again once the click returns.
            if (!w.lblProgress->isHidden()) {
                seen = w.lblProgress->text();
                barValue = w.progressBar->value();
                barMaximum = w.progressBar->maximum();
            }
            // Only a hang reaches the bound: the quarter has long arrived by then.
            if (seen == shown || ++heldTurns > 5000)
                server.releaseHeldBodies();
        };
        // Returns when the download is over; the hook above releases the rest of the body from
        // within this call.
        w.cmdListCourses_Click();
        f.onTurn = {};
        QCOMPARE(seen, shown);
        // A maximum of 0 with a minimum of 0 makes a QProgressBar show that it is busy without
        // showing a share.
        QCOMPARE(barMaximum, withLength ? 1000 : 0);
        // 50 of 200 bytes on a scale of 1000 is 250.
        if (withLength)
            QCOMPARE(barValue, 250);
        QVERIFY(w.progressBar->isHidden());
        QVERIFY(w.lblProgress->isHidden());
        // The part held back was received as well: all ten lines became courses.
        QCOMPARE(w.lstCourses->count(), 10);
        QCOMPARE(w.lblStatus->text(), i18n::pick(i18n::kCourseListReceived, language));
    }

    void listCoursesWithoutRegionDoesNothing()
    {
        AppFixture f;
        QVERIFY(f.window->Load());
        f.window->cmdListCourses_Click();
        // The request type still has its value of 0: the handler returned before it began a
        // request, and the owner is not bothered with a message.
        QCOMPARE(qint16(f.window->intRequestType), qint16(0));
        QVERIFY(f.messages.shown.isEmpty());
    }
};

// Supplies main() with the QApplication that widgets need. The include below it brings in the moc
// output, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_MAIN(FrmMainTest)
#include "test_frmmain.moc"
