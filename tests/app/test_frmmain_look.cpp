// What the owner sees of the main window beyond its workflow: the controls in the
// desktop's own colours, and the banner at the screen's density.
// CTest runs this at the scale factors 1 and 2.

#include "AppFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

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
