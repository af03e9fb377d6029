/*
 * Drives the program's main window through one whole first-start session, from loading to Close,
 * and prints a PASS or FAIL verdict. run() goes through a fixed table of steps, each returning an
 * empty string or the problem that ends the walk. Meanwhile an event filter logs status texts and
 * answers the message boxes and the language dialog that open inside a step. The order of the
 * steps matters, since later ones use what earlier ones left: the serial number read at Connect
 * and the courses chosen for transfer are both used after Update. A message box that a step does
 * not account for fails it.
 */
#include "SessionWalk.h"

#include "base/Ansi.h"
#include "base/MessageBoxes.h"
#include "DeviceCheck.h"
#include "frmMain.h"
#include "i18n/AppTexts.h"
#include "i18n/CatalogueTexts.h"
#include "i18n/DeviceTexts.h"
#include "i18n/FrmLanguage.h"
#include "i18n/ServerTexts.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace walk {
namespace {

// The Connect step may wait up to 30 seconds for a device that does not answer.
constexpr int kConnectTimeoutMs = 45000;
// List Courses gets this time once, Update twice, which makes 120 seconds.
constexpr int kDownloadTimeoutMs = 60000;
// The waits with a limit in the steps add up to 265 seconds (10 + 45 + 10 + 60 + 10 + 120 + 10),
// under the 300 here, so a step that runs out of time can report its own reason first. Check the
// sum when raising one of them.
constexpr int kWholeWalkTimeoutMs = 5 * 60000;
// Long enough for a message box to be painted before it is grabbed and answered.
constexpr int kMessageBoxLookMs = 400;

// CR LF has to go before the single LF; the other way round each CR would stay behind in the log
// line. "a\r\nb" becomes "a / b".
QString oneLine(QString text)
{
    return text.replace(u"\r\n"_s, u" / "_s).replace(u'\n', u" / "_s);
}

QString quoted(const QString &text)
{
    return u"\""_s + oneLine(text) + u"\""_s;
}

// Gives -1 when no entry matches, which the choosing steps test before they set an index.
int rowOf(const QComboBox *combo, const QString &text)
{
    return combo->findText(text, Qt::MatchExactly);
}

QStringList rowsOf(const QComboBox *combo)
{
    QStringList rows;
    for (int row = 0; row < combo->count(); ++row)
        rows << combo->itemText(row);
    return rows;
}

// A snapshot of a device file, taken before and after Update to tell whether the file was written
// in between.
struct FileState {
    bool exists = false;
    QByteArray content;
    QDateTime modified;

    static FileState of(const QString &path)
    {
        FileState state;
        QFile file(path);
        // A file that cannot be opened counts as absent, whatever the reason, and leaves the
        // content empty.
        if (!file.open(QIODevice::ReadOnly))
            return state;
        state.exists = true;
        state.content = file.readAll();
        state.modified = QFileInfo(path).lastModified();
        return state;
    }
    bool sameAs(const FileState &other) const
    {
        // The time is compared as well as the content, because an Update may rightly write the
        // same bytes again, for instance the same courses twice on one day.
        return exists == other.exists && content == other.content && modified == other.modified;
    }
};

} // namespace

SessionWalk::SessionWalk(frmMain &window, base::Session &session, basRegistry::Store &store, WalkPlaces places)
    : window_(window)
    , session_(session)
    , store_(store)
    , places_(std::move(places))
{
}

// Flushes after each line, so the log is complete up to the last step even when the watchdog ends
// the process with _Exit, which need not write out buffers.
void SessionWalk::say(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool SessionWalk::run()
{
    // A step that never ends (a modal window nobody answers, a server that keeps
    // the line open) must still end the walk with a verdict.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QString runningStep;
    // The name is captured by reference and read when the timer fires, so it is that of the step
    // then in progress.
    connect(&watchdog, &QTimer::timeout, this, [&runningStep] {
        say(u"walk: FAIL - the step \""_s + runningStep + u"\" did not end within five minutes"_s);
        // The step that hangs is still on the stack, so control cannot get back to run() for a
        // normal verdict; the process ends here without unwinding.
        std::_Exit(1);
    });
    watchdog.start(kWholeWalkTimeoutMs);

    if (!QDir().mkpath(places_.screenshotFolder)) {
        say(u"walk: FAIL - cannot create the screenshot folder "_s + places_.screenshotFolder);
        return false;
    }
    say(u"walk: screenshots go to "_s + QDir(places_.screenshotFolder).absolutePath());
    window_.lblStatus->installEventFilter(this);
    // The filter on the application is needed because the dialogs and message boxes do not exist
    // yet. It has to be in place before the first step, since the language dialog opens inside
    // Load(). It sees the label's events too, but noteStatus ignores a text it has already logged.
    qApp->installEventFilter(this);

    struct Step {
        const char16_t *name;
        QString (SessionWalk::*body)();
        bool screenshot;
    };
    // The names also become part of the screenshot file names, so they must be usable there.
    static constexpr Step kSteps[] = {
        {u"start", &SessionWalk::start, true},
        {u"connect", &SessionWalk::connectDevice, true},
        {u"country", &SessionWalk::chooseCountry, true},
        {u"region", &SessionWalk::chooseRegion, true},
        {u"list-courses", &SessionWalk::listCourses, true},
        {u"add-courses", &SessionWalk::addTwoCourses, true},
        {u"update", &SessionWalk::updateDevice, true},
        // The window is gone after Close: nothing to grab.
        {u"close", &SessionWalk::closeProgram, false},
    };

    QString failure;
    for (const Step &step : kSteps) {
        runningStep = QString::fromUtf16(step.name);
        say(u"walk: step "_s + runningStep);
        stepMessages_.clear();
        QString problem = (this->*step.body)();
        // A step may set the status just before it returns, with no repaint yet for the filter to
        // see.
        noteStatus();
        // Boxes a step expected have been taken off the list by the step itself, so whatever is
        // left is a failure, even if the step found no problem. If it did find one, the box is
        // added to the message, as it often explains the problem.
        if (!stepMessages_.isEmpty()) {
            const QString seen = quoted(stepMessages_.join(u" | "_s));
            problem = problem.isEmpty() ? u"unexpected message box "_s + seen
                                        : problem + u", after the message box "_s + seen;
        }
        // The order of the conditions matters: the picture is taken for a failed step too, and a
        // failed grab does not replace the step's own problem.
        if (step.screenshot && !screenshot(runningStep) && problem.isEmpty())
            problem = u"the screen could not be grabbed"_s;
        if (!problem.isEmpty()) {
            failure = u"step "_s + runningStep + u": "_s + problem;
            break;
        }
    }
    watchdog.stop();
    qApp->removeEventFilter(this);

    const QString shots = u"; screenshots in "_s + QDir(places_.screenshotFolder).absolutePath();
    if (!failure.isEmpty()) {
        say(u"walk: FAIL - "_s + failure + shots);
        return false;
    }
    say(u"walk: PASS - "_s + summary_ + shots);
    return true;
}

// Only watches: events go on to their targets. A Show event comes before the box is painted and
// before it can take input, so the answer is put off with a timer, which then runs in the box's
// own event loop.
bool SessionWalk::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window_.lblStatus && event->type() == QEvent::Paint) {
        noteStatus();
    } else if (event->type() == QEvent::Show) {
        if (auto *box = qobject_cast<QMessageBox *>(watched)) {
            // The box may be closed and destroyed before the timer fires; the guarded pointer is
            // null in that case and the answer is dropped.
            QTimer::singleShot(kMessageBoxLookMs, this,
                               [this, guarded = QPointer<QMessageBox>(box)] { answerMessageBox(guarded); });
        } else if (auto *dialog = qobject_cast<i18n::FrmLanguage *>(watched)) {
            QTimer::singleShot(kMessageBoxLookMs, this, [this, guarded = QPointer<i18n::FrmLanguage>(dialog)] {
                answerLanguageDialog(guarded);
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

// An empty text is remembered although it is not logged, so a message that comes back after the
// line was cleared is logged again.
void SessionWalk::noteStatus()
{
    const QString text = window_.lblStatus->text();
    if (text == lastStatus_)
        return;
    lastStatus_ = text;
    if (!text.isEmpty())
        say(u"status: "_s + oneLine(text));
}

void SessionWalk::answerMessageBox(const QPointer<QMessageBox> &box)
{
    if (!box || !box->isVisible())
        return;
    // Title, colon and text: chooseCountry builds the hint it expects in the same form, so the two
    // must change together.
    const QString seen = box->windowTitle() + u": "_s + box->text();
    say(u"message box: "_s + quoted(seen));
    stepMessages_ << seen;
    screenshot(u"message"_s, box);
    // Prefers OK, then the first button the box lists; a box without buttons is rejected, as it
    // would otherwise keep its modal loop running.
    QAbstractButton *ok = box->button(QMessageBox::Ok);
    if (!ok && !box->buttons().isEmpty())
        ok = box->buttons().constFirst();
    if (ok)
        QTest::mouseClick(ok, Qt::LeftButton);
    else
        box->reject();
}

// A first start asks for the language: the flag that holds the focus (the desktop's
// language, or English) is picked with Enter, as an owner who agrees does.
void SessionWalk::answerLanguageDialog(const QPointer<i18n::FrmLanguage> &dialog)
{
    if (!dialog || !dialog->isVisible())
        return;
    // start() takes an empty title as a sign that no dialog appeared, so the dialog needs a title
    // for the walk to pass.
    languageDialog_ = dialog->windowTitle();
    languageDialogBeforeWindow_ = !window_.isVisible();
    screenshot(u"language"_s, dialog);
    QWidget *flag = dialog->focusWidget();
    if (!flag) {
        dialog->reject();
        return;
    }
    say(u"language dialog: "_s + quoted(languageDialog_) + u", Enter on the flag "_s + quoted(flag->toolTip()));
    QTest::keyClick(flag, Qt::Key_Return);
}

// Events are handled while waiting, so timers, downloads and the answers to message boxes go on.
// The condition is tested before the first wait: a step that waits for isStepRunning() to turn
// false relies on the click having started the work by then.
bool SessionWalk::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    const bool reached = QTest::qWaitFor(done, timeoutMs);
    // The text the step ended with, before the step reports on it.
    noteStatus();
    return reached;
}

// The same button serves as Connect, Update and Close in turn. The steps tell the state from this
// tag because the caption changes with the language.
QString SessionWalk::mainButtonTag() const
{
    return window_.cmdUpdateDevice->property("tag").toString();
}

// Maps a device path into the folder that stands for the device: "\Program Files\Golf" becomes
// "Program Files/Golf" under deviceRoot. Dropping the empty first name is essential, as a leading
// slash would make the path absolute and filePath would then ignore the root.
QString SessionWalk::deviceFolder(const QString &devicePath) const
{
    const QStringList names = devicePath.split(u'\\', Qt::SkipEmptyParts);
    return QDir(places_.deviceRoot).filePath(names.join(u'/'));
}

// Reads the screen rather than rendering the widget, so a box lying over the window is in the
// picture. The area is the window's frame, joined with that of the other widget if one is given.
bool SessionWalk::screenshot(const QString &name, const QWidget *also)
{
    // Let the last changes reach the X server before its pixels are read.
    QTest::qWait(150);
    // Before the window first shows (the language dialog of a first start) only the
    // other window is taken.
    QRect area = window_.isVisible() || !also ? window_.frameGeometry() : QRect();
    if (also)
        area |= also->frameGeometry();
    QScreen *screen = also && !window_.isVisible() ? also->screen() : window_.screen();
    if (!screen)
        return false;
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    // The counter goes up even when saving fails, so a gap in the numbers marks a lost picture.
    // Shot 3, taken for the step country, is 03-country.png.
    const QString path
        = QDir(places_.screenshotFolder)
              .filePath(QString::number(++shotNumber_).rightJustified(2, u'0') + u"-"_s + name + u".png"_s);
    if (shot.isNull() || !shot.save(path, "PNG")) {
        say(u"screenshot: could not save "_s + path);
        return false;
    }
    screenshots_ << path;
    say(u"screenshot: "_s + path);
    return true;
}

QString SessionWalk::start()
{
    // The language dialog is opened and answered while Load() runs, so the fields that
    // answerLanguageDialog fills can be judged as soon as it returns.
    if (!window_.Load())
        return u"the load sequence ended the program"_s;
    // The walk is a first start: the language dialog opens before the window, and
    // what was picked is stored for the next start.
    if (languageDialog_.isEmpty())
        return u"a first start showed no language dialog"_s;
    if (!languageDialogBeforeWindow_)
        return u"the language dialog opened after the window"_s;
    const basRegistry::Value stored
        = basRegistry::QueryValue(store_, basRegistry::Root::LocalMachine, basRegistry::kProductKey, "Language");
    if (!stored.isNumber() || stored.number() != session_.intLanguage)
        return u"the language picked in the dialog was not stored"_s;
    window_.show();
    if (!QTest::qWaitForWindowExposed(&window_, 10000))
        return u"the window did not appear on the screen"_s;
    noteStatus();
    say(u"window: "_s + quoted(window_.windowTitle()));
    if (mainButtonTag() != u"Connect"_s)
        return u"the main button starts with the tag "_s + quoted(mainButtonTag());
    // The main button is left out, since it has to be usable for Connect; connectDevice later
    // checks that these five have been enabled.
    for (const QPushButton *button :
         {window_.cmdListCourses, window_.cmdAdd, window_.cmdAddAll, window_.cmdRemove, window_.cmdRemoveAll}) {
        if (button->isEnabled())
            return button->objectName() + u" is enabled before a device has answered"_s;
    }
    return {};
}

QString SessionWalk::connectDevice()
{
    QFile serialFile(QDir(places_.deviceRoot).filePath(u"DUVIRA/serial.inf"_s));
    if (!serialFile.open(QIODevice::ReadOnly))
        return u"the device folder holds no readable DUVIRA/serial.inf: "_s + serialFile.fileName();
    // Read straight from the device folder, so the program's own reading can be held against it
    // here and after Update. The bytes are taken whole: a line end in the file would count as part
    // of the serial number.
    serial_ = serialFile.readAll();

    QTest::mouseClick(window_.cmdUpdateDevice, Qt::LeftButton);
    if (!waitFor([this] { return !window_.isStepRunning(); }, kConnectTimeoutMs))
        return u"Connect did not end"_s;
    // The end of the step alone does not mean success; only a changed tag shows that a device
    // answered.
    if (mainButtonTag() != u"Update"_s)
        return u"no device answered: the main button kept the tag "_s + quoted(mainButtonTag());

    const int language = session_.intLanguage;
    const QString serialLine = i18n::pick(i18n::kSerialLinePrefix, language) + Ansi::toText(serial_);
    if (window_.lblStatus->text() != serialLine)
        return u"the status shows "_s + quoted(window_.lblStatus->text()) + u" instead of "_s + quoted(serialLine);
    if (window_.cmdUpdateDevice->text() != i18n::updateButtonCaption(language))
        return u"the main button reads "_s + quoted(window_.cmdUpdateDevice->text());
    for (const QPushButton *button : {window_.cmdListCourses, window_.cmdAdd, window_.cmdAddAll, window_.cmdRemove,
                                      window_.cmdRemoveAll, window_.cmdUpdateDevice}) {
        if (!button->isEnabled())
            return button->objectName() + u" is still disabled after Connect"_s;
    }
    return {};
}

QString SessionWalk::chooseCountry()
{
    // On a first start the combo boxes hold the built-in default; once a country
    // list has been stored, Aberdeenshire belongs to Scotland.
    const bool listStored = basRegistry::KeyExists(store_, basRegistry::Root::LocalMachine,
                                                   basRegistry::kProductKey + '\\' + basRegistry::kCountriesSubkey);
    const QString country = listStored ? u"Scotland"_s : u"UK"_s;
    const int row = rowOf(window_.cboCountry, country);
    if (row < 0)
        return u"the country list "_s + quoted(rowsOf(window_.cboCountry).join(u", "_s)) + u" has no "_s + country;

    window_.cboCountry->setFocus();
    window_.cboCountry->setCurrentIndex(row);
    // Setting the index from code does not emit activated, which Qt keeps for choices made by the
    // user, so it is emitted by hand to set off what a real choice would.
    emit window_.cboCountry->activated(row);
    // Regions alone are not enough: the hint box must have been answered too, because its text is
    // compared just below.
    if (!waitFor([this] { return window_.cboCounty->count() > 0 && !QApplication::activeModalWidget(); }, 10000))
        return u"choosing "_s + country + u" listed no region"_s;
    say(u"country: "_s + country + u"; regions: "_s + rowsOf(window_.cboCounty).join(u", "_s));

    if (!listStored) {
        // Without a stored list every choice of a country asks for a download.
        const QString hint = base::applicationTitle() + u": "_s + i18n::countryListHint(session_.intLanguage);
        if (stepMessages_ != QStringList{hint})
            return u"expected the one message box "_s + quoted(hint) + u", saw "_s
                + quoted(stepMessages_.join(u" | "_s));
        // The hint is accounted for, so it is taken off the list; left there, run() would report
        // it as unexpected. With a stored list nothing is cleared, and a box then fails the step.
        stepMessages_.clear();
    }
    return {};
}

QString SessionWalk::chooseRegion()
{
    const int row = rowOf(window_.cboCounty, u"Aberdeenshire"_s);
    if (row < 0)
        return u"the region list has no Aberdeenshire"_s;
    window_.cboCounty->setFocus();
    window_.cboCounty->setCurrentIndex(row);
    emit window_.cboCounty->activated(row);
    say(u"region: Aberdeenshire, id "_s + window_.cboCounty->itemData(row).toString());
    return {};
}

QString SessionWalk::listCourses()
{
    QTest::mouseClick(window_.cmdListCourses, Qt::LeftButton);
    const QString received = i18n::pick(i18n::kCourseListReceived, session_.intLanguage);
    if (!waitFor([this] { return !window_.isStepRunning(); }, kDownloadTimeoutMs))
        return u"List Courses did not end"_s;
    // The step also ends when the download fails, so the status text decides.
    if (window_.lblStatus->text() != received)
        return u"the status shows "_s + quoted(window_.lblStatus->text()) + u" instead of the course-list text"_s;
    // addTwoCourses takes rows 0 and 1 without asking whether they exist.
    if (window_.lstCourses->count() < 2)
        return u"the server listed "_s + QString::number(window_.lstCourses->count())
            + u" course(s) for Aberdeenshire; the walk needs two"_s;
    QStringList names;
    for (int row = 0; row < window_.lstCourses->count(); ++row)
        names << window_.lstCourses->item(row)->text();
    say(u"courses: "_s + names.join(u", "_s));
    return {};
}

QString SessionWalk::addTwoCourses()
{
    const int before = window_.lstDevice->count();
    for (int row : {0, 1}) {
        QListWidgetItem *item = window_.lstCourses->item(row);
        // The click goes to a position in the viewport, so the row must be scrolled into view
        // first or it would miss.
        window_.lstCourses->scrollToItem(item);
        QTest::mouseClick(window_.lstCourses->viewport(), Qt::LeftButton, {},
                          window_.lstCourses->visualItemRect(item).center());
        if (!item->isSelected())
            return u"a click on "_s + quoted(item->text()) + u" did not select it"_s;
        chosenCourses_ << item->text();
    }
    QTest::mouseClick(window_.cmdAdd, Qt::LeftButton);
    // Also shows that both rows were still selected when Add was clicked: had the second click
    // dropped the first, only one row would arrive.
    if (!waitFor([&] { return window_.lstDevice->count() == before + 2; }, 10000))
        return u"the transfer list holds "_s + QString::number(window_.lstDevice->count()) + u" rows, expected "_s
            + QString::number(before + 2);
    // New rows are expected below the old ones and in the order of choice; with 3 rows before,
    // they are rows 3 and 4.
    for (int i = 0; i < 2; ++i) {
        const QString added = window_.lstDevice->item(before + i)->text();
        if (added != chosenCourses_[i])
            return u"the transfer list got "_s + quoted(added) + u" instead of "_s + quoted(chosenCourses_[i]);
    }
    say(u"transfer list: "_s + chosenCourses_.join(u", "_s));
    return {};
}

QString SessionWalk::updateDevice()
{
    if (window_.handheld().strDeviceDbFolder.isEmpty())
        return u"Connect did not find the device's application folder"_s;
    const QString dbFolder = deviceFolder(window_.handheld().strDeviceDbFolder);
    const QString dbPath = QDir(dbFolder).filePath(u"golf.db"_s);
    const QString infPath = QDir(dbFolder).filePath(u"golf.inf"_s);
    // Both snapshots must be taken before the click, or they could already show the new files.
    const FileState dbBefore = FileState::of(dbPath);
    const FileState infBefore = FileState::of(infPath);

    QTest::mouseClick(window_.cmdUpdateDevice, Qt::LeftButton);
    if (!waitFor([this] { return !window_.isStepRunning(); }, 2 * kDownloadTimeoutMs))
        return u"Update did not end"_s;
    if (mainButtonTag() != u"Close"_s)
        return u"the Update did not end with the Close button; the status shows "_s + quoted(window_.lblStatus->text());

    const int language = session_.intLanguage;
    if (window_.lblStatus->text() != i18n::coursesDownloadedStatus(language))
        return u"the status shows "_s + quoted(window_.lblStatus->text()) + u" instead of "_s
            + quoted(i18n::coursesDownloadedStatus(language));
    if (window_.cmdUpdateDevice->text() != i18n::pick(i18n::kCloseProgramButton, language))
        return u"the main button reads "_s + quoted(window_.cmdUpdateDevice->text());
    // This is the key chooseCountry looks for when it decides between Scotland and UK.
    if (!basRegistry::KeyExists(store_, basRegistry::Root::LocalMachine,
                                basRegistry::kProductKey + '\\' + basRegistry::kCountriesSubkey))
        return u"the country list was not stored"_s;

    const FileState db = FileState::of(dbPath);
    const FileState inf = FileState::of(infPath);
    if (!db.exists || !inf.exists)
        return u"the device folder "_s + dbFolder + u" lacks golf.db or golf.inf"_s;
    // Both files must have changed. Without this, files left by an earlier run could pass the
    // digest check although this Update wrote nothing.
    if (db.sameAs(dbBefore) || inf.sameAs(infBefore))
        return u"golf.db or golf.inf on the device was not written by this Update"_s;
    if (window_.handheld().strSerialNumber != serial_)
        return u"the program read the serial number "_s + quoted(Ansi::toText(window_.handheld().strSerialNumber));
    const QDate today = QDate::currentDate();
    const QString problem = checkCourseFiles(db.content, inf.content, serial_, {today, today.addDays(-1)});
    if (!problem.isEmpty())
        return problem;

    // Trimmed for the log only, so the last CR LF does not show up as a trailing " / "; the check
    // above saw the untouched bytes.
    const QByteArray infoLines = inf.content.trimmed();
    say(u"device: "_s + dbPath + u" ("_s + QString::number(db.content.size()) + u" bytes); golf.inf: "_s
        + oneLine(Ansi::toText(infoLines)));
    // Set only after every check has passed; run() prints it in the PASS line.
    summary_ = u"serial "_s + Ansi::toText(serial_) + u", courses "_s + chosenCourses_.join(u" and "_s)
        + u" written to "_s + dbPath + u" ("_s + QString::number(db.content.size())
        + u" bytes), golf.inf digest matches"_s;
    return {};
}

// The window object has to survive its own closing, since it is asked here whether it is visible
// and run() reads its status label once more afterwards.
QString SessionWalk::closeProgram()
{
    QTest::mouseClick(window_.cmdUpdateDevice, Qt::LeftButton);
    if (!waitFor([this] { return !window_.isVisible(); }, 10000))
        return u"the window is still open after Close"_s;
    say(u"window: closed"_s);
    return {};
}

} // namespace walk
