#include "frmMain.h"

#include "BackupMessages.h"
#include "BannerPicture.h"
#include "base/Failure.h"
#include "device/PairBackups.h"
#include "i18n/AboutTexts.h"
#include "i18n/AppTexts.h"
#include "i18n/BackupTexts.h"
#include "i18n/FormTexts.h"
#include "i18n/FrmLanguage.h"
#include "i18n/LanguageTexts.h"
#include "i18n/ServerTexts.h"
#include "Pause.h"
#include "ProgramTurn.h"
#include "SetIconMod.h"
#include "update/HandheldSteps.h"
#include "workspace/TempFolder.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPaintEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

using namespace Qt::Literals::StringLiterals;

// The images live in the program library's resources, which a static library must
// register itself.
static void initResources()
{
    // The macro declares a function at the place of its use, so it has to stand outside every
    // namespace, which is why this helper is not in the one below.
    Q_INIT_RESOURCE(resources);
}

namespace {

// Positions and sizes of the window are given in twips: 15 twips a pixel at 96 dpi.
int px(int twips)
{
    // The result is rounded to whole pixels: the client width of 5775 twips gives 385, and a left
    // edge of 412 twips gives 27.47 and so 27.
    return qRound(twips / 15.0);
}

QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

// A text of several lines whose lines are never wrapped, so that a path stays whole;
// the first line, the name, in bold.
QString unwrappedHtml(const QString &text)
{
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        line = line.toHtmlEscaped();
    lines.first() = u"<b>"_s + lines.first() + u"</b>"_s;
    return u"<p style=\"white-space:pre\">"_s + lines.join(u"<br>"_s) + u"</p>"_s;
}

// The tags are the states of the main button. They are compared in code and stay the same in every
// language, while the caption beside them is translated.
const QString kConnectTag = u"Connect"_s;
const QString kUpdateTag = u"Update"_s;
const QString kCloseTag = u"Close"_s;
constexpr int kSerialReadingPauseMs = 1000;

// The window's black is painted, not set in its colours: colours set on the client
// area would reach every control in it, down to the arrows of the lists' scroll bars.
class BlackClientArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override { QPainter(this).fillRect(event->rect(), Qt::black); }
};

// The hook runs after the program's own turn, so a turn that throws base::Cancelled skips it.
// Without a hook the program's turn is handed back unwrapped.
base::Turn withTurnHook(base::Turn programTurn, std::function<void()> onTurn)
{
    if (!onTurn)
        return programTurn;
    return base::Turn([programTurn = std::move(programTurn), onTurn = std::move(onTurn)] {
        programTurn();
        onTurn();
    });
}

} // namespace

frmMain::frmMain(frmMainServices services)
    : services_(std::move(services))
    , session_(services_.session)
    , ownOperations_(services_.operations ? nullptr : std::make_unique<app::Operations>())
    , operations_(services_.operations ? *services_.operations : *ownOperations_)
    , turn_(withTurnHook(app::makeProgramTurn(operations_), services_.onTurn))
    , ownMessages_(services_.messages ? nullptr : std::make_unique<app::WidgetMessageBoxes>(this))
    , messages_(services_.messages ? *services_.messages : *ownMessages_)
{
    initResources();
    setObjectName(u"frmMain"_s);
    setWindowTitle(u"Updater"_s);
    createControls();
    createMenu();
    applyTabOrder();

    status_ = std::make_unique<app::LabelStatus>(lblStatus);
    mainButton_ = std::make_unique<app::ButtonMain>(cmdUpdateDevice);
    mainButton_->setTag(kConnectTag);
    countryControl_ = std::make_unique<app::ComboBoxControl>(cboCountry);
    countyControl_ = std::make_unique<app::ComboBoxControl>(cboCounty);
    coursesControl_ = std::make_unique<app::ListWidgetControl>(lstCourses);
    deviceControl_ = std::make_unique<app::ListWidgetControl>(lstDevice);
    progress_ = std::make_unique<app::BarProgress>(progressBar, lblProgress, [this] { return session_.intLanguage; });

    sink_ = std::make_unique<app::WindowSink>(session_, *status_, messages_, *progress_, [this] { activateWindow(); });
    countryLists_
        = std::make_unique<catalogue::CountryLists>(services_.store, turn_, *countryControl_, *countyControl_);
    courseLists_ = std::make_unique<catalogue::CourseLists>(services_.store, turn_, *coursesControl_, *deviceControl_);
    deviceFiles_ = std::make_unique<device::DeviceFiles>(services_.device, turn_, *sink_);
    connection_ = std::make_unique<device::DeviceConnection>(*deviceFiles_);
    installer_ = std::make_unique<device::PairInstaller>(*deviceFiles_, *connection_,
                                                         [this] { return workspace::stagingFilePath(session_); });
    language_ = std::make_unique<i18n::LanguageSettings>(services_.store, session_, [this] {
        messages_.show(i18n::languageNotStoredMessage(), i18n::languageNotStoredTitle(), base::MessageIcon::None);
    });
    downloadSteps_ = std::make_unique<update::UpdateSteps>(update::UpdateSteps::Parts{
        services_.store, turn_, sink_.get(), [this](const QString &cleanedPath) { return fillCourseList(cleanedPath); },
        installer_.get(), services_.backupFolder, [this] { return updateCourses_; }});
    driver_ = std::make_unique<update::DownloadDriver>(
        update::DriverSeams{session_, turn_, *sink_, *downloadSteps_, [this] { return !blnProceed; }},
        services_.endpoint);

    connect(cmdUpdateDevice, &QPushButton::clicked, this, &frmMain::cmdUpdateDevice_Click);
    connect(cmdListCourses, &QPushButton::clicked, this, &frmMain::cmdListCourses_Click);
    connect(cboCountry, &QComboBox::activated, this, &frmMain::cboCountry_Click);
    connect(cmdAdd, &QPushButton::clicked, this, &frmMain::cmdAdd_Click);
    connect(cmdAddAll, &QPushButton::clicked, this, &frmMain::cmdAddAll_Click);
    connect(cmdRemove, &QPushButton::clicked, this, &frmMain::cmdRemove_Click);
    connect(cmdRemoveAll, &QPushButton::clicked, this, &frmMain::cmdRemoveAll_Click);
    connect(mnuMainLanguage, &QAction::triggered, this, &frmMain::mnuMainLanguage_Click);
    connect(mnuMainAbout, &QAction::triggered, this, &frmMain::mnuMainAbout_Click);
    connect(mnuMainHandheldCourses, &QAction::triggered, this, &frmMain::mnuMainHandheldCourses_Click);
    connect(mnuMainRestore, &QAction::triggered, this, &frmMain::mnuMainRestore_Click);
    connect(MnuMainExit, &QAction::triggered, this, &frmMain::MnuMainExit_Click);
}

frmMain::~frmMain() = default;

// The caption's form of the version: major, minor and revision, the first, second
// and fourth parts of the package's version.
QString frmMain::captionVersion()
{
    return QString::number(CORVANE_VERSION_MAJOR) + u"."_s + QString::number(CORVANE_VERSION_MINOR) + u"."_s
        + QString::number(CORVANE_VERSION_REVISION);
}

bool frmMain::isTestServer() const
{
    return services_.endpoint.url.contains(QByteArrayLiteral(CORVANE_TEST_SERVER_MARKER));
}

void frmMain::createControls()
{
    auto *client = new BlackClientArea(this);
    client->setObjectName(u"client"_s);
    client->setFixedSize(px(5775), px(8175));
    setCentralWidget(client);

    // "MS Sans Serif" does not exist here: its metric-compatible stand-ins keep the
    // fixed layout fitting.
    QFont::insertSubstitutions(u"MS Sans Serif"_s, {u"Liberation Sans"_s, u"DejaVu Sans"_s});
    QFont font(u"MS Sans Serif"_s);
    font.setPointSizeF(8.25);
    client->setFont(font);

    const auto place = [client](QWidget *widget, const char *name, QRect rect) {
        widget->setParent(client);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(rect);
    };
    const auto label = [&](const char *name, const QString &text, QRect rect) {
        auto *created = new QLabel(text);
        place(created, name, rect);
        created->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // White on the black window, for the labels only: the lists, their scroll
        // bars and the buttons keep the desktop's colours.
        QPalette white = created->palette();
        white.setColor(QPalette::WindowText, Qt::white);
        created->setPalette(white);
        return created;
    };
    const auto button = [&](const char *name, const QString &text, QRect rect) {
        auto *created = new QPushButton(text);
        place(created, name, rect);
        created->setAutoDefault(false);
        return created;
    };

    Image1 = new app::BannerPicture;
    place(Image1, "Image1", twipsRect(412, 0, 4950, 2115));

    lblStatus = label("lblStatus", QString(), twipsRect(120, 2160, 5535, 1455));
    lblStatus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblStatus->setWordWrap(true);
    QFont statusFont = font;
    statusFont.setBold(true);
    lblStatus->setFont(statusFont);

    lblCountry = label("lblCountry", u"Country"_s, twipsRect(120, 3600, 2295, 255));
    lblRegion = label("lblRegion", u"County/Region"_s, twipsRect(3000, 3600, 2295, 255));

    cboCountry = new QComboBox;
    place(cboCountry, "cboCountry", twipsRect(120, 3840, 2415, 315));
    cboCounty = new QComboBox;
    place(cboCounty, "cboCounty", twipsRect(3000, 3840, 2655, 315));
    lblCountry->setBuddy(cboCountry);
    lblRegion->setBuddy(cboCounty);

    cmdListCourses = button("cmdListCourses", u"List Courses"_s, twipsRect(4440, 4230, 1215, 375));
    lblClubList = label("lblClubList", u"Club List"_s, twipsRect(120, 4440, 4215, 255));

    lstCourses = new QListWidget;
    place(lstCourses, "lstCourses", twipsRect(120, 4680, 4935, 1230));
    lstCourses->setSelectionMode(QAbstractItemView::MultiSelection);
    lblClubList->setBuddy(lstCourses);

    cmdAdd = button("cmdAdd", u">"_s, twipsRect(5160, 4680, 495, 495));
    cmdAdd->setToolTip(u"a"_s);
    cmdAddAll = button("cmdAddAll", u">>"_s, twipsRect(5160, 5400, 495, 495));
    cmdAddAll->setToolTip(u"b"_s);

    lblTransfer = label("lblTransfer", u"For Transfer to Corvane+"_s, twipsRect(120, 6000, 4935, 255));
    cmdRemove = button("cmdRemove", u"<"_s, twipsRect(120, 6240, 495, 495));
    cmdRemove->setToolTip(u"c"_s);

    lstDevice = new QListWidget;
    place(lstDevice, "lstDevice", twipsRect(720, 6240, 4935, 1230));
    lstDevice->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lblTransfer->setBuddy(lstDevice);

    cmdRemoveAll = button("cmdRemoveAll", u"<<"_s, twipsRect(120, 6975, 495, 495));
    cmdRemoveAll->setToolTip(u"d"_s);

    cmdUpdateDevice = button("cmdUpdateDevice", i18n::firstConnectCaption(), twipsRect(3960, 7560, 1695, 495));
    cmdUpdateDevice->setDefault(true);

    // How far a download or a copy is: the step and its share in a line of text over a
    // bar, left of the main button, where nothing else ever stands; the status above
    // keeps its texts. The width leaves room for the main button where the languages
    // widen it.
    lblProgress = label("lblProgress", QString(), twipsRect(120, 7560, 3220, 270));
    lblProgress->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblProgress->hide();
    progressBar = new QProgressBar;
    place(progressBar, "progressBar", twipsRect(120, 7845, 3220, 150));
    progressBar->setTextVisible(false);
    // The window's black would hide the bar: a dark groove with the banner's green.
    progressBar->setStyleSheet(u"QProgressBar { background: #2a2a2a; border: none; }"
                               u" QProgressBar::chunk { background: #8fd064; }"_s);
    progressBar->setAccessibleName(u"Progress"_s);
    progressBar->hide();

    for (QPushButton *disabled : {cmdListCourses, cmdAdd, cmdAddAll, cmdRemove, cmdRemoveAll})
        disabled->setEnabled(false);
}

void frmMain::createMenu()
{
    mnuMain = menuBar()->addMenu(u"&Menu"_s);
    mnuMain->setObjectName(u"mnuMain"_s);
    mnuMainLanguage = mnuMain->addAction(u"&Language"_s);
    mnuMainLanguage->setObjectName(u"mnuMainLanguage"_s);
    mnuMainLanguage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // Both need the handheld that Connect finds.
    mnuMainHandheldCourses = mnuMain->addAction(i18n::handheldCoursesMenuCaption(0));
    mnuMainHandheldCourses->setObjectName(u"mnuMainHandheldCourses"_s);
    mnuMainHandheldCourses->setEnabled(false);
    mnuMainRestore = mnuMain->addAction(i18n::restoreMenuCaption(0));
    mnuMainRestore->setObjectName(u"mnuMainRestore"_s);
    mnuMainRestore->setEnabled(false);
    mnuMainAbout = mnuMain->addAction(i18n::aboutMenuCaption(0));
    mnuMainAbout->setObjectName(u"mnuMainAbout"_s);
    MnuMainExit = mnuMain->addAction(u"&Exit"_s);
    MnuMainExit->setObjectName(u"MnuMainExit"_s);
    MnuMainExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));

    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    // The window itself is a top-level window, not a dialog of another one.
    setWindowFlag(Qt::Window, true);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void frmMain::applyTabOrder()
{
    const QList<QWidget *> order = {cmdUpdateDevice, lstCourses, cmdRemoveAll,   cmdAddAll, cmdAdd,
                                    cmdRemove,       lstDevice,  cmdListCourses, cboCounty, cboCountry};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    for (QLabel *l : {Image1, lblStatus, lblCountry, lblRegion, lblClubList, lblTransfer, lblProgress})
        l->setFocusPolicy(Qt::NoFocus);
    progressBar->setFocusPolicy(Qt::NoFocus);
    cmdUpdateDevice->setFocus();
}

bool frmMain::Load()
{
    SetIconMod::SetIcon(this, u"AAA"_s, true);
    const workspace::TempFolderStart started = workspace::InitTempFolder(session_, services_.tempFolder);
    if (!started.ok()) {
        showMessage(app::tempFolderMessage(started));
        return false;
    }

    try {
        countryLists_->LoadCombos(0);
        courseLists_->LoadTransferList();
        language_->LoadLanguage([this] { showLanguageDialog(); });
    } catch (const base::Cancelled &) {
        return false;
    }
    SetFormText();
    setWindowTitle(windowTitle() + u" (v"_s + captionVersion() + u")"_s);
    if (isTestServer())
        setWindowTitle(windowTitle() + u" *** TEST MODE *** "_s);

    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
    adjustSize();
    if (screen.isValid())
        move(screen.center() - rect().center());
    cmdUpdateDevice->setFocus();
    return true;
}

void frmMain::SetFormText()
{
    const i18n::FormTexts texts = i18n::formTexts(session_.intLanguage);
    mnuMain->setTitle(texts.mnuMain);
    mnuMainLanguage->setText(texts.mnuMainLanguage);
    MnuMainExit->setText(texts.MnuMainExit);
    mnuMainAbout->setText(i18n::aboutMenuCaption(session_.intLanguage));
    mnuMainHandheldCourses->setText(i18n::handheldCoursesMenuCaption(session_.intLanguage));
    mnuMainRestore->setText(i18n::restoreMenuCaption(session_.intLanguage));
    setWindowTitle(texts.windowCaption);

    if (texts.labels) {
        lblCountry->setText(texts.labels->lblCountry);
        lblRegion->setText(texts.labels->lblRegion);
        lblClubList->setText(texts.labels->lblClubList);
        lblTransfer->setText(texts.labels->lblTransfer);
        cmdListCourses->setText(texts.labels->cmdListCourses);
        cmdListCourses->setGeometry(px(texts.labels->listCoursesPlace.left), cmdListCourses->y(),
                                    px(texts.labels->listCoursesPlace.width), cmdListCourses->height());
    }
    if (texts.mainButton && texts.mainButton->place)
        cmdUpdateDevice->setGeometry(px(texts.mainButton->place->left), cmdUpdateDevice->y(),
                                     px(texts.mainButton->place->width), cmdUpdateDevice->height());
    // The caption names the step a press runs, whatever the step: a language chosen
    // after Connect must not offer Connect while a press runs an Update.
    cmdUpdateDevice->setText(i18n::mainButtonCaption(mainButtonStep(), session_.intLanguage));
    if (texts.tooltips) {
        cmdAdd->setToolTip(texts.tooltips->cmdAdd);
        cmdAddAll->setToolTip(texts.tooltips->cmdAddAll);
        cmdRemove->setToolTip(texts.tooltips->cmdRemove);
        cmdRemoveAll->setToolTip(texts.tooltips->cmdRemoveAll);
    }
    // Screen readers name the arrow buttons by what they do (the design-time tooltips
    // are placeholders, so the English ones stand in until a language sets its own),
    // and the lists by their labels, which Qt does not take from a buddy for lists.
    const i18n::FormTexts::Tooltips names = texts.tooltips ? *texts.tooltips : *i18n::formTexts(0).tooltips;
    if (texts.tooltips || cmdAdd->accessibleName().isEmpty()) {
        cmdAdd->setAccessibleName(names.cmdAdd);
        cmdAddAll->setAccessibleName(names.cmdAddAll);
        cmdRemove->setAccessibleName(names.cmdRemove);
        cmdRemoveAll->setAccessibleName(names.cmdRemoveAll);
    }
    lstCourses->setAccessibleName(lblClubList->text());
    lstDevice->setAccessibleName(lblTransfer->text());
    if (texts.statusLines) {
        status_->setFontSize(9);
        status_->setAlignment(app::TextAlignment::Left);
        status_->setCaption(texts.statusLines->join(u"\r\n"_s));
    }
    // A language chosen while a download runs must not pause it: the flag only says
    // that the running operation may go on.
    if (operations_.mayClearProceed())
        blnProceed = false;
}

void frmMain::EnableButtons(bool blnEnable)
{
    for (QPushButton *button : {cmdListCourses, cmdAddAll, cmdAdd, cmdRemove, cmdRemoveAll, cmdUpdateDevice})
        button->setEnabled(blnEnable);
}

update::DownloadResult frmMain::DownloadData()
{
    blnProceed = true;
    update::DownloadResult result = driver_->DownloadData(
        {{intRequestType, intCountyId, strCourseIds}, handheld_, [this] { return deviceControl_->count(); }});
    // A failed fetch or device step is what stops the operation going on.
    blnProceed = !result.failed();
    return result;
}

QList<catalogue::Course> frmMain::fillCourseList(const QString &cleanedPath)
{
    // The list buttons wait while the rows come: they would walk the list being filled.
    QList<catalogue::Course> courses;
    operations_.runListLoop([&] { courses = courseLists_->FillCourseList(cleanedPath); });
    return courses;
}

void frmMain::showMessage(const app::WindowMessage &message)
{
    sink_->show(message);
}

i18n::MainButtonStep frmMain::mainButtonStep() const
{
    const QString tag = mainButton_->tag();
    if (tag == kConnectTag)
        return i18n::MainButtonStep::Connect;
    if (tag == kUpdateTag)
        return i18n::MainButtonStep::Update;
    return i18n::MainButtonStep::Close;
}

void frmMain::setMainButtonStep(i18n::MainButtonStep step)
{
    switch (step) {
    case i18n::MainButtonStep::Connect:
        mainButton_->setTag(kConnectTag);
        break;
    case i18n::MainButtonStep::Update:
        mainButton_->setTag(kUpdateTag);
        break;
    case i18n::MainButtonStep::Close:
        mainButton_->setTag(kCloseTag);
        mainButton_->setEnabled(true);
        break;
    }
    mainButton_->setCaption(i18n::mainButtonCaption(step, session_.intLanguage));
}

// What the main button offers once an Update's downloads are over, by how its last
// run ended: Close only when the course database is on the handheld; after a
// handheld that failed, Connect, so that it is found and its serial number read
// again before anything more is written to it; after any other failure Update, to
// try again.
void frmMain::showStepAfterUpdate(const update::DownloadResult &lastRun)
{
    if (lastRun.endsWithClose())
        setMainButtonStep(i18n::MainButtonStep::Close);
    else if (lastRun.outcome == update::DownloadOutcome::DeviceDisconnected)
        setMainButtonStep(i18n::MainButtonStep::Connect);
}

void frmMain::runStep(const std::function<void()> &step)
{
    operations_.runStep([&] {
        // No restore while a step writes to the handheld or waits for the server.
        enableHandheldEntries();
        try {
            step();
        } catch (const base::Failure &failure) {
            showMessage(app::stepFailureMessage(failure));
        }
    });
    enableHandheldEntries();
    closeIfDue();
}

void frmMain::runListStep(const std::function<void()> &step)
{
    operations_.runListOperation(step);
    closeIfDue();
}

// A close during an operation has hidden the window; once the operations have
// unwound, it closes.
void frmMain::closeIfDue()
{
    if (operations_.closeDue())
        close();
}

void frmMain::cmdUpdateDevice_Click()
{
    const QString tag = mainButton_->tag();
    if (tag == kConnectTag)
        runStep([this] { ConnectStep(); });
    else if (tag == kUpdateTag)
        runStep([this] { UpdateStep(); });
    else if (operations_.closeButtonMayClose())
        close();
}

void frmMain::ConnectStep()
{
    const device::ConnectOutcome connected = update::connectHandheld(*connection_, *sink_);
    if (connected.failure)
        blnProceed = false;
    if (connected.outcome == device::ConnectOutcome::Outcome::NoAnswer) {
        // A handheld that turned the owner away has had its reason told; the status
        // must not say then that nothing answered.
        if (!connected.turnedAway)
            sink_->noHandheldAnswered();
        return;
    }
    // Without a serial number the step stays Connect: Update would write a database
    // that the device cannot use, and the owner can plug in the right device and press
    // Connect again.
    if (connected.outcome == device::ConnectOutcome::Outcome::NoSerial)
        showMessage(app::serialFileNotFoundMessage());
    if (!connected.ready())
        return;
    // The serial number stays on the screen for a second, so that the owner can read
    // it before the window moves on.
    app::Pause(kSerialReadingPauseMs, turn_,
               services_.deviceClock ? app::PauseClock{services_.deviceClock, {}} : app::PauseClock::steady());
    handheld_ = connected.handheld;
    blnProceed = true;
    EnableButtons(true);
    setMainButtonStep(i18n::MainButtonStep::Update);
    // Until the next update the navigation software finds no pair it can use.
    if (const std::optional<device::InterruptedUpdate> interrupted
        = update::interruptedUpdate(*deviceFiles_, handheld_))
        showMessage(app::interruptedUpdateMessage(*interrupted));
    showHandheldCourses(update::coursesOnHandheld(*deviceFiles_, handheld_, services_.backupFolder));
}

void frmMain::UpdateStep()
{
    strCourseIds.clear();
    intRequestType = server::RequestType::CountryList;
    update::DownloadResult lastRun = DownloadData();
    intRequestType = server::RequestType::CourseDatabase;
    if (lstDevice->count() > 0) {
        QList<qint32> ids;
        updateCourses_.clear();
        for (int row = 0; row < deviceControl_->count(); ++row) {
            ids.append(deviceControl_->itemData(row));
            updateCourses_.append({deviceControl_->itemData(row), deviceControl_->text(row)});
        }
        strCourseIds = server::joinCourseIds(ids);
        lastRun = DownloadData();
        noteWrittenCourses(lastRun);
    }
    std::optional<base::Failure> notStored;
    operations_.runListLoop([&] { notStored = courseLists_->SaveTransferList(); });
    if (notStored)
        showMessage(app::transferListNotStoredMessage(services_.store.location(), *notStored));
    showStepAfterUpdate(lastRun);
}

// After an install the window knows what it wrote; after a failed one only the
// handheld can say which pair it holds.
void frmMain::noteWrittenCourses(const update::DownloadResult &result)
{
    if (!result.database || !result.database->install)
        return;
    const device::InstallOutcome &install = *result.database->install;
    if (install.written) {
        showHandheldCourses(
            update::coursesOfDigest(services_.backupFolder, handheld_.strSerialNumber, install.info.digest));
        if (result.database->recordFailure)
            showMessage(app::recordNotWrittenMessage(services_.backupFolder, *result.database->recordFailure));
    } else {
        showHandheldCourses(update::coursesOnHandheld(*deviceFiles_, handheld_, services_.backupFolder));
    }
}

void frmMain::showHandheldCourses(const update::HandheldCourses &courses)
{
    handheldCourses_ = courses;
    const QString tip = app::handheldCoursesTip(courses);
    lblTransfer->setToolTip(tip);
    lstDevice->setToolTip(tip);
    lstDevice->setAccessibleDescription(tip);
    // A box left open follows what the handheld holds.
    if (coursesBox_)
        fillCoursesBox();
}

void frmMain::fillCoursesBox()
{
    const app::HandheldCoursesView view = app::handheldCoursesView(handheld_, handheldCourses_);
    coursesBox_->setContent(view.heading, view.rows);
}

void frmMain::enableHandheldEntries()
{
    const bool connected = !handheld_.strDeviceDbFolder.isEmpty();
    mnuMainHandheldCourses->setEnabled(connected);
    mnuMainRestore->setEnabled(connected && !services_.backupFolder.isEmpty() && !isStepRunning());
}

// Puts a pair kept on this PC back on the handheld, as a step of its own: the copies
// are checked and the pair written in the window's turns, and no other step starts
// meanwhile.
void frmMain::RestoreStep()
{
    const QByteArray &serial = handheld_.strSerialNumber;
    const QList<update::KeptCopy> copies = update::keptCopies(services_.backupFolder, serial, turn_);
    if (copies.isEmpty()) {
        showMessage(app::noCopiesMessage(device::PairBackups(services_.backupFolder).deviceFolder(serial)));
        return;
    }
    const QString id = services_.chooseCopy ? services_.chooseCopy(copies) : app::RestoreDialog::choose(copies, this);
    if (id.isEmpty())
        return;
    const update::RestoreOutcome restored
        = update::restoreKeptCopy(*installer_, handheld_, services_.backupFolder, id, turn_);
    if (const std::optional<app::WindowMessage> message = app::restoreFailureMessage(restored, session_.intLanguage))
        showMessage(*message);
    status_->setFontSize(9);
    status_->setAlignment(app::TextAlignment::Center);
    status_->setCaption(app::restoreStatus(restored));
    if (restored.restored())
        showHandheldCourses(update::coursesOfDigest(services_.backupFolder, serial, restored.install->info.digest));
    else if (restored.install)
        showHandheldCourses(update::coursesOnHandheld(*deviceFiles_, handheld_, services_.backupFolder));
}

void frmMain::cmdListCourses_Click()
{
    const int row = cboCounty->currentIndex();
    if (row < 0)
        return;
    const qint32 countyId = countyControl_->itemData(row);
    // A region id that a 16-bit county id cannot hold would ask for another region.
    if (countyId < std::numeric_limits<qint16>::min() || countyId > std::numeric_limits<qint16>::max())
        return;
    runStep([this, countyId] {
        intCountyId = qint16(countyId);
        intRequestType = server::RequestType::CourseList;
        DownloadData();
    });
}

void frmMain::cboCountry_Click()
{
    // The regions of a chosen country are filled at once, also in the middle of a step
    // or of another list operation: none of them walks the region box, and each re-reads
    // its own lists after every turn.
    operations_.runRegionRefill([this] {
        if (countryLists_->cboCountryClick() == catalogue::ComboFill::HintDue)
            showMessage(app::countryListHintMessage(session_.intLanguage));
    });
    closeIfDue();
}

void frmMain::cmdAdd_Click()
{
    runListStep([this] {
        if (courseLists_->cmdAddClick() == catalogue::AddOutcome::LimitReached)
            showMessage(app::transferLimitMessage(session_.intLanguage, false, catalogue::CourseLists::kTransferLimit));
    });
}

void frmMain::cmdAddAll_Click()
{
    runListStep([this] {
        if (courseLists_->cmdAddAllClick() == catalogue::AddOutcome::LimitReached)
            showMessage(app::transferLimitMessage(session_.intLanguage, true, catalogue::CourseLists::kTransferLimit));
    });
}

void frmMain::cmdRemove_Click()
{
    runListStep([this] { courseLists_->cmdRemoveClick(); });
}

void frmMain::cmdRemoveAll_Click()
{
    runListStep([this] { courseLists_->cmdRemoveAllClick(); });
}

// The dialog is opened directly and not as an operation, so it can also appear during a download;
// SetFormText() allows for that when it handles blnProceed.
void frmMain::mnuMainLanguage_Click()
{
    showLanguageDialog();
}

// Not modal, as the About box: it shows what the window knows without asking the
// handheld, so it may be opened while a step runs.
void frmMain::mnuMainHandheldCourses_Click()
{
    if (!coursesBox_) {
        coursesBox_ = new app::HandheldCoursesBox(this);
        coursesBox_->setAttribute(Qt::WA_DeleteOnClose);
    }
    fillCoursesBox();
    coursesBox_->show();
    coursesBox_->raise();
}

void frmMain::mnuMainRestore_Click()
{
    runStep([this] { RestoreStep(); });
}

// close() leads to closeEvent(), so the menu entry follows the same rules during an operation as
// the button in the title bar.
void frmMain::MnuMainExit_Click()
{
    close();
}

// The About box is not modal: it may be opened while a download runs, and the
// download goes on in the window's turns behind it.
void frmMain::mnuMainAbout_Click()
{
    if (!aboutBox_) {
        aboutBox_ = new QMessageBox(QMessageBox::NoIcon, i18n::aboutTitle(), QString(), QMessageBox::Ok, this);
        aboutBox_->setObjectName(u"aboutBox"_s);
        aboutBox_->setAttribute(Qt::WA_DeleteOnClose);
        aboutBox_->setWindowModality(Qt::NonModal);
        aboutBox_->setIconPixmap(SetIconMod::programIcon(u"AAA"_s).pixmap(48, 48));
        aboutBox_->setTextFormat(Qt::RichText);
        // The paths can be copied into a file manager or a terminal.
        aboutBox_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    aboutBox_->setText(unwrappedHtml(i18n::aboutText(aboutFacts())));
    aboutBox_->show();
    aboutBox_->raise();
    aboutBox_->activateWindow();
}

i18n::AboutFacts frmMain::aboutFacts() const
{
    return {QStringLiteral(CORVANE_VERSION), captionVersion(),       services_.endpoint.url, isTestServer(),
            services_.store.location(),      services_.backupFolder, session_.strTempFolder};
}

// Load() also hands this to LoadLanguage(), so it must work before the first SetFormText() there.
// The callback lets the dialog have the window's texts set anew.
void frmMain::showLanguageDialog()
{
    i18n::FrmLanguage::showModal(
        session_, *language_, [this] { SetFormText(); }, SetIconMod::programIcon(u"AAA"_s));
}

void frmMain::closeEvent(QCloseEvent *event)
{
    if (!operations_.requestClose()) {
        // The running operation unwinds at its next turn and closes the window then;
        // nothing half-written is left where it matters.
        hide();
        event->ignore();
        return;
    }
    event->accept();
    if (operations_.cancelRequested())
        QCoreApplication::quit();
}
