/*
 * Drives the language dialog as a user would and checks what it leaves behind in the session, the
 * settings store and the form-text callback. Test functions that open the dialog build a fresh
 * Fixture, pass its session, settings and callback to FrmLanguage, act on the dialog and then read
 * the Fixture's counters and stored value, so no state passes from one row to the next. Flag
 * artwork is judged by sampling single pixels and sorting their colour into rough hues. The
 * session language often has to be set at a certain point, before or after construction, because
 * the order is part of what is tested.
 */
#include "base/Session.h"
#include "i18n/FrmLanguage.h"
#include "i18n/LanguageSettings.h"
#include "i18n/TextTable.h"
#include "support/MemoryStore.h"
#include "support/RecordingSeams.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;
using basRegistry::Root;
using i18n::FrmLanguage;

namespace {

// Size of each flag button in device-independent pixels. The geometry, icon sizes and sample
// points below all build on it.
const QSize kButtonSize(153, 89);

// Must stay where it was constructed: the callbacks handed to the settings and to the dialog hold
// its address, so a copied or moved Fixture would leave them counting in the old object.
struct Fixture {
    basRegistry::MemoryStore store;
    base::Session session;
    int toldNotStored = 0;
    // Members are initialised in the order of declaration, so store and session have to stay above
    // this line, which passes them on. The lambda raises toldNotStored, letting a test assert that
    // no storing failure was reported.
    i18n::LanguageSettings settings{store, session, [this] { ++toldNotStored; }};
    int formTextCalls = 0;

    // Builds a new pixmap on every call, so two calls give icons with different cache keys. A test
    // that compares icons has to keep one result and use it on both sides.
    QIcon icon() const
    {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::green);
        return QIcon(pixmap);
    }
    std::function<void()> setFormText()
    {
        return [this] { ++formTextCalls; };
    }
    // Reads the store directly rather than through the settings object, so a test sees what was
    // really written.
    basRegistry::Value storedLanguage()
    {
        return store.queryValue(Root::LocalMachine, basRegistry::kProductKey, "Language"_ba);
    }
};

enum class Hue { Red, Blue, White, Yellow, Green, Black };

// Sorts a colour into a hue by ranges, not exact values, so shades and scaling don't matter. The
// ranges don't overlap: Blue needs b of at least 90 while Green needs b below 80, so no colour can
// pass for two hues. For example (0, 80, 150) is Blue, since r is below 60 and b exceeds both 90
// and g.
bool looksLike(QColor c, Hue hue)
{
    const int r = c.red(), g = c.green(), b = c.blue();
    switch (hue) {
    case Hue::Red:
        return r > 150 && g < 60 && b < 70;
    case Hue::Blue:
        return b >= 90 && r < 60 && b > g;
    case Hue::White:
        return r > 230 && g > 230 && b > 230;
    case Hue::Yellow:
        return r > 230 && g > 180 && b < 60;
    case Hue::Green:
        return g > 120 && r < 60 && b < 80;
    case Hue::Black:
        return r < 40 && g < 40 && b < 40;
    }
    // Reached only for a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new Hue has no range.
    return false;
}

struct Sample {
    QPoint at; // in a flag of 153 x 89 pixels
    Hue hue;
};

} // namespace

// Lets the sample lists travel through the test data table, which stores its cells as meta-type
// values. The macro specialises a Qt template, so it has to stand at global scope, after Sample is
// complete.
Q_DECLARE_METATYPE(QList<Sample>)

class tst_FrmLanguage : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a function with its rows by name: the slot with the suffix _data runs first
    // and fills the table. Renaming one means renaming the other.
    void captionFollowsTheLanguageAtLoad_data();
    void captionFollowsTheLanguageAtLoad();
    void window();
    void flagButtons_data();
    void flagButtons();
    void flagPictures_data();
    void flagPictures();
    void paintedDialog();
    void clickStoresAndCloses_data();
    void clickStoresAndCloses();
    void closeBoxChangesNothing();
    void firstRunThroughTheModalDialog();
    void preselection_data();
    void preselection();
};

void tst_FrmLanguage::captionFollowsTheLanguageAtLoad_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("caption");

    // Code 0 has the English caption, and so have 6, 12 and -1, which shows that codes without a
    // caption of their own, even out of range, fall back to it.
    QTest::newRow("0") << 0 << u"Please select language"_s;
    QTest::newRow("1") << 1 << u"Langue"_s;
    QTest::newRow("2") << 2 << u"Taal"_s;
    QTest::newRow("3") << 3 << u"Kieli"_s;
    QTest::newRow("4") << 4 << u"Språk"_s;
    QTest::newRow("5") << 5 << u"Idioma"_s;
    QTest::newRow("6") << 6 << u"Please select language"_s;
    QTest::newRow("7") << 7 << u"língua"_s;
    QTest::newRow("8") << 8 << u"Sprache"_s;
    QTest::newRow("12") << 12 << u"Please select language"_s;
    QTest::newRow("-1") << -1 << u"Please select language"_s;
}

void tst_FrmLanguage::captionFollowsTheLanguageAtLoad()
{
    QFETCH(int, code);
    QFETCH(QString, caption);

    Fixture f;
    FrmLanguage dialog(f.session, f.settings, f.setFormText(), f.icon());
    // Set after construction and before show() on purpose: the caption has to follow the language
    // at the time of showing, so a dialog that fixed its title in the constructor would fail here.
    f.session.intLanguage = qint16(code);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), caption);
}

void tst_FrmLanguage::window()
{
    Fixture f;
    const QIcon icon = f.icon();
    FrmLanguage dialog(f.session, f.settings, f.setFormText(), icon);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.parentWidget(), nullptr);
    QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
    QCOMPARE(dialog.size(), QSize(359, 222));
    // Equal minimum and maximum sizes mean that the user can't resize the window.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    const Qt::WindowFlags flags = dialog.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Copies of a QIcon share their cache key, so equal keys prove that the dialog carries this
    // very icon and not a lookalike.
    QCOMPARE(dialog.windowIcon().cacheKey(), icon.cacheKey());

    // Centred with room for a window frame: without a window manager to ask, the
    // toolkit allows for a title bar above and a border beside the client area.
    const QRect screen = dialog.screen()->availableGeometry();
    const QPoint offset = dialog.geometry().center() - screen.center();
    QVERIFY2(qAbs(offset.x()) <= 12 && qAbs(offset.y()) <= 45,
             qPrintable(u"%1,%2 from the centre"_s.arg(offset.x()).arg(offset.y())));
}

void tst_FrmLanguage::flagButtons_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QPoint>("topLeft");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("tooltip");

    // The columns start at x 24, 184 and 344, the rows at y 24, 120 and 216. The visible flags
    // fill the first two of each; the second column ends at 184 + 153 = 337, within the window
    // width of 359. The hidden buttons at 344 or 216 still overlap the window's edge, so only
    // their hidden state keeps them out of the picture.
    QTest::newRow("0 English") << 0 << QPoint(24, 24) << true << u"English"_s;
    QTest::newRow("1 French") << 1 << QPoint(184, 24) << true << u"French"_s;
    QTest::newRow("2 Dutch") << 2 << QPoint(24, 216) << false << u"Dutch"_s;
    QTest::newRow("3 Finnish") << 3 << QPoint(24, 120) << true << u"Finnish"_s;
    QTest::newRow("4 Swedish") << 4 << QPoint(184, 120) << true << u"Swedish"_s;
    QTest::newRow("5 Spanish") << 5 << QPoint(344, 24) << false << u"Spanish"_s;
    QTest::newRow("6 South Africa") << 6 << QPoint(344, 216) << false << u"South Africa (English)"_s;
    QTest::newRow("7 Portuguese") << 7 << QPoint(344, 120) << false << u"Portugese"_s;
    QTest::newRow("8 German") << 8 << QPoint(184, 216) << false << u"German"_s;
}

void tst_FrmLanguage::flagButtons()
{
    QFETCH(int, index);
    QFETCH(QPoint, topLeft);
    QFETCH(bool, visible);
    QFETCH(QString, tooltip);

    Fixture f;
    FrmLanguage dialog(f.session, f.settings, f.setFormText(), f.icon());
    // isVisible() is true only once the parent window is shown too, so the check below needs this
    // call.
    dialog.show();

    auto *button = dialog.findChild<QAbstractButton *>(u"cmdLanguage_"_s + QString::number(index));
    QVERIFY(button);
    QCOMPARE(button, dialog.cmdLanguage(index));
    QCOMPARE(button->property("index").toInt(), index);
    QCOMPARE(button->geometry(), QRect(topLeft, kButtonSize));
    QCOMPARE(button->isVisible(), visible);
    QCOMPARE(button->toolTip(), tooltip);
    QCOMPARE(button->accessibleName(), tooltip);
}

void tst_FrmLanguage::flagPictures_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QList<Sample>>("samples");

    using enum Hue;
    // Points are given for the unscaled 153 x 89 flag. They lie well inside a colour field, so
    // smoothing at the edges doesn't reach them.
    QTest::newRow("0 United Kingdom") << 0 << QList<Sample>{{{76, 44}, Red}, {{140, 80}, Blue}, {{10, 10}, White}};
    QTest::newRow("1 France") << 1 << QList<Sample>{{{10, 44}, Blue}, {{76, 44}, White}, {{140, 44}, Red}};
    QTest::newRow("2 Netherlands") << 2 << QList<Sample>{{{76, 10}, Red}, {{76, 44}, White}, {{76, 80}, Blue}};
    QTest::newRow("3 Finland") << 3 << QList<Sample>{{{10, 44}, Blue}, {{140, 44}, Blue}, {{140, 10}, White}};
    QTest::newRow("4 Sweden") << 4 << QList<Sample>{{{10, 10}, Blue}, {{140, 44}, Yellow}, {{140, 80}, Blue}};
    QTest::newRow("5 Spain") << 5 << QList<Sample>{{{76, 10}, Red}, {{140, 44}, Yellow}, {{76, 80}, Red}};
    QTest::newRow("6 South Africa") << 6 << QList<Sample>{{{140, 44}, Green}, {{140, 10}, Red}, {{140, 80}, Blue}};
    QTest::newRow("7 Portugal") << 7 << QList<Sample>{{{10, 44}, Green}, {{140, 44}, Red}};
    QTest::newRow("8 Germany") << 8 << QList<Sample>{{{76, 10}, Black}, {{76, 44}, Red}, {{76, 80}, Yellow}};
}

// Each button carries the flag of its language, at the button size and at twice
// that for high-dpi screens.
void tst_FrmLanguage::flagPictures()
{
    QFETCH(int, index);
    QFETCH(QList<Sample>, samples);

    Fixture f;
    FrmLanguage dialog(f.session, f.settings, f.setFormText(), f.icon());
    // The icon is read from the button without showing the dialog, so the flags of hidden buttons
    // are checked as well.
    const QIcon flag = dialog.cmdLanguage(index)->icon();
    QVERIFY(flag.availableSizes().contains(kButtonSize));
    QVERIFY(flag.availableSizes().contains(kButtonSize * 2));

    for (qreal ratio : {1.0, 2.0}) {
        const QPixmap pixmap = flag.pixmap(kButtonSize, ratio);
        QVERIFY(!pixmap.isNull());
        // size() counts device pixels: at ratio 2 the pixmap must be 306 x 178. The sample point
        // is scaled likewise, so (140, 80) is read at (280, 160).
        QCOMPARE(pixmap.size(), kButtonSize * ratio);
        const QImage image = pixmap.toImage();
        for (const Sample &sample : samples) {
            const QColor colour = image.pixelColor(sample.at * ratio);
            QVERIFY2(looksLike(colour, sample.hue),
                     qPrintable(u"%1 at %2,%3"_s.arg(colour.name()).arg(sample.at.x()).arg(sample.at.y())));
        }
    }
}

// What the user sees: the four flags in a two-by-two grid on black. With
// CORVANE_SCREENSHOT_DIR set, the picture is also saved there for a person to look at.
void tst_FrmLanguage::paintedDialog()
{
    Fixture f;
    FrmLanguage dialog(f.session, f.settings, f.setFormText(), f.icon());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage image = dialog.grab().toImage();

    const QString folder = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR");
    // If the picture can't be saved, for instance because the folder doesn't exist, the test
    // fails.
    if (!folder.isEmpty())
        QVERIFY(image.save(QDir(folder).filePath(u"FrmLanguage.png"_s)));

    const qreal ratio = image.devicePixelRatio();
    // Takes dialog coordinates and scales them by the ratio of the grabbed image, so the points
    // hold on high-dpi screens too. Below, each flag point is the button's corner plus a point
    // within the flag.
    auto at = [&](int x, int y) { return image.pixelColor(QPoint(x, y) * ratio); };
    using enum Hue;
    QVERIFY(looksLike(at(24 + 76, 24 + 44), Red)); // United Kingdom
    QVERIFY(looksLike(at(184 + 10, 24 + 44), Blue)); // France
    QVERIFY(looksLike(at(24 + 10, 120 + 44), Blue)); // Finland
    QVERIFY(looksLike(at(184 + 140, 120 + 44), Yellow)); // Sweden
    QVERIFY(looksLike(at(5, 5), Black));
    // Lies in the gap between the two columns, which runs from x 177 to 183.
    QVERIFY(looksLike(at(180, 100), Black));
    // Hidden buttons start at y 216 and the window is 222 high, so a Dutch flag that became
    // visible would show as a strip covering y 219.
    QVERIFY(looksLike(at(60, 219), Black)); // the hidden Dutch button
    QVERIFY(looksLike(at(220, 219), Black)); // the hidden German button
}

void tst_FrmLanguage::clickStoresAndCloses_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("index");

    QTest::newRow("English") << 1 << 0;
    QTest::newRow("French") << 0 << 1;
    QTest::newRow("Finnish") << 0 << 3;
    QTest::newRow("Swedish") << 8 << 4;
    // Choosing the language already in use still has to store it, call the form-text callback and
    // close the dialog.
    QTest::newRow("the current language") << 3 << 3;
}

void tst_FrmLanguage::clickStoresAndCloses()
{
    QFETCH(int, current);
    QFETCH(int, index);

    Fixture f;
    f.session.intLanguage = qint16(current);
    FrmLanguage dialog(f.session, f.settings, f.setFormText(), f.icon());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QTest::mouseClick(dialog.cmdLanguage(index), Qt::LeftButton);

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(f.storedLanguage(), basRegistry::Value::fromNumber(index));
    QCOMPARE(int(f.session.intLanguage), index);
    QCOMPARE(f.formTextCalls, 1);
    QCOMPARE(f.toldNotStored, 0);

    // A click that was already queued behind the first one changes nothing more.
    f.store.writes = 0;
    // click() works on a button that is no longer visible, which a simulated mouse click would
    // not. The other language is chosen so that a second handling would show up in the session:
    // after index 0 it clicks 1, otherwise 0.
    dialog.cmdLanguage(index == 0 ? 1 : 0)->click();
    QCOMPARE(f.store.writes, 0);
    QCOMPARE(int(f.session.intLanguage), index);
    QCOMPARE(f.formTextCalls, 1);
}

void tst_FrmLanguage::closeBoxChangesNothing()
{
    Fixture f;
    f.session.intLanguage = 4;
    FrmLanguage dialog(f.session, f.settings, f.setFormText(), f.icon());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QVERIFY(dialog.close());

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(f.store.writes, 0);
    QCOMPARE(f.session.intLanguage, qint16(4));
    QCOMPARE(f.formTextCalls, 0);
}

// The start-up path: "FirstRun" set, the dialog shown modally, Finnish chosen.
void tst_FrmLanguage::firstRunThroughTheModalDialog()
{
    Fixture f;
    basRegistry::SetValue(f.store, Root::LocalMachine, basRegistry::kProductKey, "FirstRun"_ba, 0);
    // Language 2 would give the caption "Taal". The English caption expected below therefore
    // proves that loading replaced this value before the dialog was shown.
    f.session.intLanguage = 2;
    QString captionShown;

    // Has to be queued before LoadLanguage, because the modal dialog holds up the calling code
    // until it closes. The timer fires inside the dialog's own event loop, finds it as the active
    // modal widget and clicks. If it never ran, captionShown would stay empty and the comparison
    // below would fail.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<FrmLanguage *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        captionShown = dialog->windowTitle();
        dialog->cmdLanguage(i18n::Language::Finnish)->click();
    });
    f.settings.LoadLanguage([&] { FrmLanguage::showModal(f.session, f.settings, f.setFormText(), f.icon()); });

    QCOMPARE(captionShown, u"Please select language"_s);
    QCOMPARE(f.session.intLanguage, qint16(3));
    QCOMPARE(f.storedLanguage(), basRegistry::Value::fromNumber(3));
    QCOMPARE(f.formTextCalls, 1);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// The flag that holds the focus when the dialog opens, which Enter then picks.
void tst_FrmLanguage::preselection_data()
{
    QTest::addColumn<int>("stored"); // -1: no language stored
    QTest::addColumn<QStringList>("desktop");
    QTest::addColumn<int>("preselected");

    QTest::newRow("nothing stored, French desktop") << -1 << QStringList{u"fr-FR"_s, u"fr"_s} << 1;
    QTest::newRow("nothing stored, Finnish desktop") << -1 << QStringList{u"fi-FI"_s} << 3;
    QTest::newRow("nothing stored, Swedish of Finland") << -1 << QStringList{u"sv-FI"_s, u"sv"_s} << 4;
    QTest::newRow("nothing stored, underscore form") << -1 << QStringList{u"fr_CA"_s} << 1;
    // A desktop language without a visible flag is passed over and the next in the list is tried:
    // German is skipped, so French, 1, is chosen.
    QTest::newRow("nothing stored, German before French") << -1 << QStringList{u"de-DE"_s, u"de"_s, u"fr"_s} << 1;
    QTest::newRow("nothing stored, German only: no flag") << -1 << QStringList{u"de-DE"_s, u"de"_s} << 0;
    QTest::newRow("nothing stored, Dutch only: no flag") << -1 << QStringList{u"nl-NL"_s} << 0;
    // English, 0, is expected here and not 6, whose button is hidden.
    QTest::newRow("nothing stored, English of South Africa") << -1 << QStringList{u"en-ZA"_s} << 0;
    QTest::newRow("nothing stored, no desktop language") << -1 << QStringList{} << 0;
    QTest::newRow("Swedish stored, French desktop") << 4 << QStringList{u"fr-FR"_s} << 4;
    QTest::newRow("English stored, French desktop") << 0 << QStringList{u"fr-FR"_s} << 0;
    // A stored language outranks the desktop even when it has no visible flag: the result is
    // English, 0, and not the desktop's French, 1.
    QTest::newRow("German stored (no flag), French desktop") << 8 << QStringList{u"fr-FR"_s} << 0;
}

void tst_FrmLanguage::preselection()
{
    QFETCH(int, stored);
    QFETCH(QStringList, desktop);
    QFETCH(int, preselected);

    Fixture f;
    if (stored >= 0)
        basRegistry::SetValue(f.store, Root::LocalMachine, basRegistry::kProductKey, "Language"_ba, stored);
    // Passing the desktop languages in keeps the result independent of the machine that runs the
    // test.
    FrmLanguage dialog(f.session, f.settings, f.setFormText(), f.icon(), desktop);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // focusWidget() names the child that holds the focus within this dialog, even if the window
    // itself is not active on the desktop.
    QCOMPARE(dialog.focusWidget(), dialog.cmdLanguage(preselected));

    QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(f.storedLanguage(), basRegistry::Value::fromNumber(preselected));
    QCOMPARE(int(f.session.intLanguage), preselected);
    QCOMPARE(f.formTextCalls, 1);
}

// Supplies main() with an application object, which the widgets need. The include after it brings
// in the generated meta-object code, needed because the Q_OBJECT class is declared in a source
// file.
QTEST_MAIN(tst_FrmLanguage)
#include "tst_FrmLanguage.moc"
