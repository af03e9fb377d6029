#pragma once

#include "BackupDialogs.h"
#include "base/HandheldIdentity.h"
#include "base/Session.h"
#include "base/Turn.h"
#include "catalogue/CountryLists.h"
#include "catalogue/CourseLists.h"
#include "device/DeviceConnection.h"
#include "device/DeviceFiles.h"
#include "device/PairInstaller.h"
#include "i18n/AboutTexts.h"
#include "i18n/AppTexts.h"
#include "i18n/LanguageSettings.h"
#include "Operations.h"
#include "server/RequestQuery.h"
#include "settings/basRegistry.h"
#include "update/DownloadDriver.h"
#include "update/HandheldSteps.h"
#include "update/UpdateSteps.h"
#include "WidgetControls.h"
#include "WindowSink.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;

// What the main window works with. Tests pass their own store, device, message
// boxes, endpoint and temporary folder.
struct frmMainServices {
    base::Session &session;
    basRegistry::Store &store;
    device::WindowsCE &device;
    // Null: message boxes are shown on the screen.
    base::MessageBoxes *messages = nullptr;
    update::Endpoint endpoint;
    QString tempFolder;
    // Where the device's pair is kept before each update; empty: no copies.
    QString backupFolder;
    // Tests: called at every turn of the window's operations, after the window system's
    // own, to act at an exact point of a running loop.
    std::function<void()> onTurn = {};
    // Tests: the monotonic clock (milliseconds) that the pause on the serial number
    // reads; empty: the real one.
    std::function<qint64()> deviceClock = {};
    // Tests: chooses among the kept copies of Menu > Restore Earlier Courses (the id,
    // empty for none); empty: the owner chooses in the restore dialog.
    std::function<QString(const QList<update::KeptCopy> &)> chooseCopy = {};
    // The operations that the program's other turns share (the USB link's, made
    // before the window); null: the window keeps its own.
    app::Operations *operations = nullptr;
};

// The program's working window: every control, the load sequence and the
// Connect/Update/Close workflow of the main button.
class frmMain : public QMainWindow {
    Q_OBJECT

public:
    explicit frmMain(frmMainServices services);
    ~frmMain() override;

    // The load sequence. False when the program must end (the temporary files could
    // not be removed; the message has been shown).
    bool Load();

    void SetFormText();
    void EnableButtons(bool blnEnable);
    // One download run. The Update step turns the main button into the Close button
    // once its last run has ended well.
    update::DownloadResult DownloadData();

    // The window state.
    server::RequestType intRequestType{};
    qint16 intCountyId = 0;
    QByteArray strCourseIds;

    // The controls, by their names.
    QLabel *Image1;
    QLabel *lblStatus;
    QLabel *lblCountry;
    QLabel *lblRegion;
    QComboBox *cboCountry;
    QComboBox *cboCounty;
    QPushButton *cmdListCourses;
    QLabel *lblClubList;
    QListWidget *lstCourses;
    QPushButton *cmdAdd;
    QPushButton *cmdAddAll;
    QLabel *lblTransfer;
    QPushButton *cmdRemove;
    QListWidget *lstDevice;
    QPushButton *cmdRemoveAll;
    QPushButton *cmdUpdateDevice;
    // How far a download or a copy is: the step and its share over the bar.
    QLabel *lblProgress;
    QMenu *mnuMain;
    QAction *mnuMainLanguage;
    QAction *mnuMainHandheldCourses;
    QAction *mnuMainRestore;
    QAction *mnuMainAbout;
    QAction *MnuMainExit;
    QProgressBar *progressBar;

    // True while the running operation may go on: set by Connect and at the start of
    // every download run, cleared by a failed run and by SetFormText between steps.
    bool blnProceed = false;

    // True while a step of the main button or List Courses is giving turns.
    bool isStepRunning() const { return operations_.stepRunning(); }
    // What runs in the window's turns, and whether the owner has closed it meanwhile.
    const app::Operations &operations() const { return operations_; }
    // The handheld the last Connect that went through found.
    const base::HandheldIdentity &handheld() const { return handheld_; }
    // Which courses it holds, as far as this PC knows, since Connect or the last step.
    const update::HandheldCourses &handheldCourses() const { return handheldCourses_; }

public slots:
    void cmdUpdateDevice_Click();
    void cmdListCourses_Click();
    void cboCountry_Click();
    void cmdAdd_Click();
    void cmdAddAll_Click();
    void cmdRemove_Click();
    void cmdRemoveAll_Click();
    void mnuMainLanguage_Click();
    void MnuMainExit_Click();
    void mnuMainAbout_Click();
    void mnuMainHandheldCourses_Click();
    void mnuMainRestore_Click();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void createMenu();
    void applyTabOrder();
    void ConnectStep();
    void UpdateStep();
    void RestoreStep();
    // What the handheld holds now, told in the transfer area and the menu.
    void showHandheldCourses(const update::HandheldCourses &courses);
    void noteWrittenCourses(const update::DownloadResult &result);
    void fillCoursesBox();
    void enableHandheldEntries();
    void showLanguageDialog();
    i18n::MainButtonStep mainButtonStep() const;
    // Sets the tag and the caption of the step in the language of the moment.
    void setMainButtonStep(i18n::MainButtonStep step);
    void showStepAfterUpdate(const update::DownloadResult &lastRun);
    void showMessage(const app::WindowMessage &message);
    QList<catalogue::Course> fillCourseList(const QString &cleanedPath);
    void runStep(const std::function<void()> &step);
    void runListStep(const std::function<void()> &step);
    void closeIfDue();
    static QString captionVersion();
    bool isTestServer() const;
    i18n::AboutFacts aboutFacts() const;

    frmMainServices services_;
    base::Session &session_;
    std::unique_ptr<app::Operations> ownOperations_;
    app::Operations &operations_;
    base::Turn turn_;
    std::unique_ptr<base::MessageBoxes> ownMessages_;
    base::MessageBoxes &messages_;
    std::unique_ptr<app::LabelStatus> status_;
    std::unique_ptr<app::ButtonMain> mainButton_;
    std::unique_ptr<app::ComboBoxControl> countryControl_;
    std::unique_ptr<app::ComboBoxControl> countyControl_;
    std::unique_ptr<app::ListWidgetControl> coursesControl_;
    std::unique_ptr<app::ListWidgetControl> deviceControl_;
    std::unique_ptr<app::BarProgress> progress_;
    std::unique_ptr<app::WindowSink> sink_;
    std::unique_ptr<catalogue::CountryLists> countryLists_;
    std::unique_ptr<catalogue::CourseLists> courseLists_;
    std::unique_ptr<device::DeviceFiles> deviceFiles_;
    std::unique_ptr<device::DeviceConnection> connection_;
    std::unique_ptr<device::PairInstaller> installer_;
    std::unique_ptr<i18n::LanguageSettings> language_;
    std::unique_ptr<update::UpdateSteps> downloadSteps_;
    std::unique_ptr<update::DownloadDriver> driver_;
    base::HandheldIdentity handheld_;
    update::HandheldCourses handheldCourses_;
    // The courses of the Update under way, as the transfer list had them when it began.
    QList<catalogue::Course> updateCourses_;
    QPointer<QMessageBox> aboutBox_;
    QPointer<app::HandheldCoursesBox> coursesBox_;
};
