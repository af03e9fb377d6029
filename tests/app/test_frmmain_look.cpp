// What the owner sees of the main window beyond its workflow: the About box, the
// controls in the desktop's own colours, and the banner at the screen's density.
// CTest runs this at the scale factors 1 and 2.

#include "AppFixture.h"
#include "i18n/ProgressTexts.h"
#include "LoopbackServer.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextDocument>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

QMessageBox *aboutBoxOf(const frmMain &w)
{
    return w.findChild<QMessageBox *>(u"aboutBox"_s);
}

// The letter after the single "&" of a menu caption, in lower case.
QChar mnemonicOf(const QString &caption)
{
    const qsizetype at = caption.indexOf(u'&');
    return at >= 0 && at + 1 < caption.size() ? caption.at(at + 1).toLower() : QChar();
}

void fillList(QListWidget *list, int rows)
{
    for (int id = 1; id <= rows; ++id) {
        auto *item = new QListWidgetItem(u"Course %1"_s.arg(id), list);
        item->setData(Qt::UserRole, id);
    }
}

// Every colour of every group, so that a single role the window's colours reach
// shows up.
QString paletteDifference(const QPalette &seen, const QPalette &native)
{
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto r = QPalette::ColorRole(role);
            if (r == QPalette::NoRole)
                continue;
            if (seen.color(group, r) != native.color(group, r))
                return u"group %1 role %2: %3 instead of %4"_s.arg(int(group))
                    .arg(role)
                    .arg(seen.color(group, r).name(), native.color(group, r).name());
        }
    }
    return {};
}

void saveScreenshot(QWidget *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("CORVANE_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    const QString scale = QString::number(window->devicePixelRatioF());
    window->grab().save(folder + u"/"_s + name + u"-"_s + scale + u"x.png"_s);
}

} // namespace

class FrmMainLookTest : public QObject {
    Q_OBJECT

private slots:
    // The version, the course server and the places of the files, in a box that
    // names each as the program uses it.
    void aboutBox_data()
    {
        QTest::addColumn<QByteArray>("endpoint");
        QTest::addColumn<bool>("testServer");
        QTest::addColumn<bool>("withBackups");
        QTest::newRow("built-in test server, backups") << QByteArrayLiteral(CORVANE_ENDPOINT_URL) << true << true;
        QTest::newRow("the maker's server, no copies kept")
            << "https://courses.example.net/CorvaneGolfCheck.cfm?"_ba << false << false;
    }

    void aboutBox()
    {
        QFETCH(QByteArray, endpoint);
        QFETCH(bool, testServer);
        QFETCH(bool, withBackups);
        QTemporaryDir places;
        const QString backups = withBackups ? places.path() + u"/data/corvane-ride/backups"_s : QString();
        AppFixture f(endpoint, backups);
        f.store.path = places.path() + u"/config/corvane-ride/registry.reg"_s;
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;

        // In the window's one menu, between Language and Exit.
        const QList<QAction *> entries = w.mnuMain->actions();
        const qsizetype at = entries.indexOf(w.mnuMainAbout);
        QVERIFY(at > entries.indexOf(w.mnuMainLanguage));
        QVERIFY(at < entries.indexOf(w.MnuMainExit));
        QCOMPARE(w.mnuMainAbout->text(), u"&About"_s);

        w.mnuMainAbout->trigger();
        QMessageBox *box = aboutBoxOf(w);
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QVERIFY(!box->isModal());
        QVERIFY(f.messages.shown.isEmpty());
        QTextDocument shown;
        shown.setHtml(box->text());
        const QString text = shown.toPlainText();

        // One version: the package's in full, and the caption's short form of it.
        QVERIFY2(text.contains(u"Version "_s + QStringLiteral(PACKAGE_VERSION) + u" "_s), qPrintable(text));
        const QStringList parts = QStringLiteral(PACKAGE_VERSION).split(u'.');
        QCOMPARE(parts.size(), 4);
        const QString shortForm = parts[0] + u"."_s + parts[1] + u"."_s + parts[3];
        QVERIFY2(w.windowTitle().contains(u" (v"_s + shortForm + u")"_s), qPrintable(w.windowTitle()));
        QVERIFY2(text.contains(u"v"_s + shortForm), qPrintable(text));

        QVERIFY2(text.contains(u"Course server: "_s + QString::fromLatin1(endpoint)), qPrintable(text));
        QCOMPARE(text.contains(u"(a test server)"_s), testServer);
        QCOMPARE(w.windowTitle().contains(u"*** TEST MODE ***"_s), testServer);
        QVERIFY2(text.contains(u"Settings: "_s + f.store.path + u"\n"_s), qPrintable(text));
        const QString kept = withBackups ? backups : u"none are kept"_s;
        QVERIFY2(text.contains(u"Backups of the handheld's courses: "_s + kept + u"\n"_s), qPrintable(text));
        QVERIFY2(text.contains(u"Temporary files: "_s + f.session.strTempFolder + u"\n"_s), qPrintable(text));
        QVERIFY(!f.session.strTempFolder.isEmpty());
        QVERIFY2(text.contains(u"journalctl -u 'corvane-linkd@*'"_s), qPrintable(text));
        saveScreenshot(box, u"about"_s);

        // A second click shows the same box again rather than a second one.
        box->hide();
        w.mnuMainAbout->trigger();
        QCOMPARE(w.findChildren<QMessageBox *>().size(), 1);
        QVERIFY(aboutBoxOf(w)->isVisible());
    }

    // Each language gives the entry a caption of its own whose mnemonic is not that
    // of another entry of the menu, so Alt and the letter reach one entry.
    void aboutEntryInEveryLanguage()
    {
        AppFixture f;
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        QSet<QString> captions;
        for (int code = 0; code <= 8; ++code) {
            f.session.intLanguage = qint16(code);
            w.SetFormText();
            const QString about = w.mnuMainAbout->text();
            captions.insert(about);
            const QChar letter = mnemonicOf(about);
            QVERIFY2(!letter.isNull(), qPrintable(about));
            QVERIFY2(letter != mnemonicOf(w.mnuMainLanguage->text()), qPrintable(about));
            QVERIFY2(letter != mnemonicOf(w.MnuMainExit->text()), qPrintable(about));
        }
        f.session.intLanguage = 1;
        w.SetFormText();
        QCOMPARE(w.mnuMainAbout->text(), u"À &propos"_s);
        // Code 6 shares the English caption; every other code has its own.
        QCOMPARE(captions.size(), 8);
    }

    // The box opened while a course list downloads: the download goes on behind it
    // and fills the list.
    void aboutDuringADownload()
    {
        LoopbackServer server;
        server.setPlan({LoopbackServer::httpReply(200, "1,Alpha Links\r\n2,Beta Park\r\n"_ba)});
        AppFixture f(server.endpoint());
        basRegistry::SetValue(f.store, basRegistry::Root::LocalMachine,
                              basRegistry::productSubkey(basRegistry::kCountriesSubkey), "List1",
                              "44,England,101,Kent"_ba);
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        w.cboCountry->setCurrentIndex(0);
        emit w.cboCountry->activated(0);
        w.cboCounty->setCurrentIndex(0);
        bool opened = false;
        f.onTurn = [&] {
            if (opened || !w.isStepRunning())
                return;
            opened = true;
            w.mnuMainAbout->trigger();
        };
        w.cmdListCourses_Click();
        QVERIFY(opened);
        QVERIFY(aboutBoxOf(w) && aboutBoxOf(w)->isVisible());
        QCOMPARE(w.lstCourses->count(), 2);
        QCOMPARE(w.lstCourses->item(1)->text(), u"Beta Park"_s);
    }

    // The black window's white text stops at its labels: the lists, their scroll
    // bars, the drop-down lists and the buttons keep the desktop's colours.
    void controlsKeepTheDesktopColours()
    {
        AppFixture f;
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        fillList(w.lstCourses, 30);
        fillList(w.lstDevice, 30);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        saveScreenshot(&w, u"window"_s);

        QList<QWidget *> controls = {w.lstCourses->verticalScrollBar(),
                                     w.lstDevice->verticalScrollBar(),
                                     w.lstCourses->viewport(),
                                     w.cboCountry,
                                     w.cboCountry->view(),
                                     w.cboCountry->view()->verticalScrollBar(),
                                     w.cmdListCourses,
                                     w.cmdAdd,
                                     w.cmdUpdateDevice};
        QVERIFY(w.lstCourses->verticalScrollBar()->isVisible());
        for (QWidget *control : controls) {
            const QString difference = paletteDifference(control->palette(), QApplication::palette(control));
            QVERIFY2(difference.isEmpty(),
                     qPrintable(QString::fromLatin1(control->metaObject()->className()) + u": "_s + difference));
        }
        // And the window itself stays black with white labels.
        const QImage client = w.centralWidget()->grab().toImage();
        const qreal density = w.devicePixelRatioF();
        for (QPoint emptyPlace : {QPoint(3, 3), QPoint(200, 520), QPoint(380, 540)})
            QCOMPARE(client.pixelColor(emptyPlace * density), QColor(Qt::black));
        for (QLabel *label : {w.lblStatus, w.lblCountry, w.lblRegion, w.lblClubList, w.lblTransfer})
            QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    }

    // The line over the progress bar fits its place beside the main button for every
    // step in each language of the dialog, at its longest: a share of 100 and an
    // amount of hundreds of megabytes. Nothing is cut off.
    void progressLineFits()
    {
        AppFixture f;
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QFontMetrics metrics(w.lblProgress->font());
        QString longest;
        for (int code : {0, 1, 3, 4}) {
            for (base::ProgressStep step : {base::ProgressStep::Download, base::ProgressStep::WriteToHandheld,
                                            base::ProgressStep::ReadBack, base::ProgressStep::Backup}) {
                for (const QString &text :
                     {i18n::progressText(step, 100, 100, code), i18n::progressText(step, 888'800'000, -1, code)}) {
                    QVERIFY2(metrics.horizontalAdvance(text) <= w.lblProgress->width(),
                             qPrintable(text + u" is "_s + QString::number(metrics.horizontalAdvance(text))
                                        + u" wide, its place "_s + QString::number(w.lblProgress->width())));
                    if (metrics.horizontalAdvance(text) > metrics.horizontalAdvance(longest))
                        longest = text;
                }
            }
        }
        QVERIFY(metrics.height() <= w.lblProgress->height());
        w.lblProgress->setText(longest);
        w.lblProgress->show();
        w.progressBar->setRange(0, 1000);
        w.progressBar->setValue(1000);
        w.progressBar->show();
        saveScreenshot(&w, u"progress"_s);
    }

    // The status of a Connect that no handheld answered fits the status label, whole,
    // in each language that has its own wording.
    void noHandheldStatusFits()
    {
        for (int code : {0, 1, 3, 4}) {
            AppFixture f;
            f.storeLanguage(code);
            f.device.goneAfter = 0;
            QVERIFY(f.window->Load());
            frmMain &w = *f.window;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.cmdUpdateDevice->click();
            const QString status = w.lblStatus->text();
            QVERIFY2(status.contains(u"corvane-linkd"_s), qPrintable(status));
            const QRect needed = QFontMetrics(w.lblStatus->font())
                                     .boundingRect(QRect(0, 0, w.lblStatus->width(), 100000),
                                                   Qt::TextWordWrap | Qt::AlignHCenter, status);
            QVERIFY2(needed.height() <= w.lblStatus->height(),
                     qPrintable(u"code %1 needs %2 of %3"_s.arg(code).arg(needed.height()).arg(w.lblStatus->height())));
            saveScreenshot(&w, u"no-handheld-"_s + QString::number(code));
        }
    }

    // The banner is drawn from the picture made for the screen's density: at twice the
    // density it is the picture of twice the size, pixel for pixel, not the small one
    // stretched.
    void bannerAtTheScreensDensity()
    {
        AppFixture f;
        QVERIFY(f.window->Load());
        frmMain &w = *f.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const qreal density = w.Image1->devicePixelRatioF();
        QCOMPARE(density, qEnvironmentVariable("QT_SCALE_FACTOR", u"1"_s).toDouble());
        QVERIFY2(density == 1.0 || density == 2.0, qPrintable(QString::number(density)));
        const QImage expected = QImage(density == 2.0 ? u":/images/banner@2x.jpg"_s : u":/images/banner.jpg"_s)
                                    .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(expected.size(), QSize(330, 141) * density);
        const QImage drawn = w.Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(drawn.size(), expected.size());
        QVERIFY(drawn == expected);
        QCOMPARE(w.Image1->size(), QSize(330, 141));
    }
};

QTEST_MAIN(FrmMainLookTest)
#include "test_frmmain_look.moc"
