/*
 * Shows a modal grid of flags and turns a click on one into the program's language. The table of
 * button places decides which codes are offered: the constructor builds a button from each row,
 * and preselectedLanguage reads the same rows to find the flag that gets the focus. Form_Load sets
 * the caption and that focus as the dialog is shown. A click goes through cmdLanguage_Click to
 * LanguageSettings, which stores the code, updates the session and re-applies the window texts
 * before the dialog closes.
 */
#include "FrmLanguage.h"

#include "LanguageTexts.h"
#include "TextTable.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QShowEvent>

#include <algorithm>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace i18n {
namespace {

constexpr int kTwipsPerPixel = 15;

constexpr int pixels(int twips)
{
    // Integer division drops a remainder; the sizes and places below are multiples of 15, so 2295
    // twips give exactly 153 pixels.
    return twips / kTwipsPerPixel;
}

// 359 by 222 pixels: the right column ends at 184 + 153 = 337 and the lower row at 120 + 89 = 209,
// so the four flags fit with a margin.
constexpr QSize kClientSize{pixels(5385), pixels(3330)};
constexpr QSize kButtonSize{pixels(2295), pixels(1335)};

// By the language code each button selects. Only English, French, Finnish and
// Swedish are offered; the other buttons stand beyond the grid and stay hidden.
struct FlagButtonPlace {
    int left; // twips
    int top; // twips
    // Also decides whether preselectedLanguage may return this code, so a hidden button is not
    // given the focus.
    bool visible;
    QStringView flag; // country code of the flag picture
};
constexpr FlagButtonPlace kFlagButtons[FrmLanguage::kLanguageCount] = {
    {360, 360, true, u"gb"},    {2760, 360, true, u"fr"},   {360, 3240, false, u"nl"},
    {360, 1800, true, u"fi"},   {2760, 1800, true, u"se"},  {5160, 360, false, u"es"},
    {5160, 3240, false, u"za"}, {5160, 1800, false, u"pt"}, {2760, 3240, false, u"de"},
};

QIcon flagIcon(QStringView country)
{
    const QString base = u":/flags/"_s + country.toString();
    QIcon icon;
    icon.addFile(base + u".png"_s, kButtonSize);
    icon.addFile(base + u"@2x.png"_s, kButtonSize * 2);
    return icon;
}

// A button whose whole face is its flag; a light frame marks focus and hover.
class FlagButton : public QAbstractButton {
public:
    explicit FlagButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        // Has Qt repaint on enter and leave, without which the frame that depends on underMouse()
        // would lag behind the pointer.
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

    QSize sizeHint() const override { return kButtonSize; }

protected:
    // Enter picks the flag that holds the focus, as the space bar does.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            // Returning without the base handler keeps the key from passing on to the dialog.
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(rect(), icon().pixmap(size(), devicePixelRatioF()));
        if (isDown())
            painter.fillRect(rect(), QColor(0, 0, 0, 80));
        if (hasFocus() || underMouse()) {
            painter.setPen(QPen(Qt::white, 3));
            // The pen is 3 wide and centred on its path; an inset of 1.5 keeps the whole stroke
            // inside the button.
            painter.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
        }
    }
};

} // namespace

// Keeps session and settings by reference, so both must outlive the dialog.
FrmLanguage::FrmLanguage(const base::Session &session, LanguageSettings &settings, std::function<void()> setFormText,
                         const QIcon &windowIcon, QStringList desktopLanguages)
    : QDialog(nullptr,
              Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                  | Qt::WindowCloseButtonHint)
    , session_(session)
    , settings_(settings)
    , setFormText_(std::move(setFormText))
    , windowIcon_(windowIcon)
    , desktopLanguages_(std::move(desktopLanguages))
{
    setObjectName(u"FrmLanguage"_s);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(kClientSize);

    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    for (int index = 0; index < kLanguageCount; ++index) {
        const FlagButtonPlace &place = kFlagButtons[index];
        auto *button = new FlagButton(this);
        button->setObjectName(u"cmdLanguage_"_s + QString::number(index));
        button->setProperty("index", index);
        button->setIcon(flagIcon(place.flag));
        button->setToolTip(flagTooltip(index));
        button->setAccessibleName(flagTooltip(index));
        button->setGeometry(QRect(QPoint(pixels(place.left), pixels(place.top)), kButtonSize));
        button->setVisible(place.visible);
        connect(button, &QAbstractButton::clicked, this, [this, index] { cmdLanguage_Click(index); });
        cmdLanguage_[index] = button;
    }
    // Tab order follows the grid: English, French, Finnish, Swedish.
    setTabOrder(cmdLanguage_[0], cmdLanguage_[1]);
    setTabOrder(cmdLanguage_[1], cmdLanguage_[3]);
    setTabOrder(cmdLanguage_[3], cmdLanguage_[4]);
}

void FrmLanguage::showModal(const base::Session &session, LanguageSettings &settings,
                            const std::function<void()> &setFormText, const QIcon &windowIcon)
{
    FrmLanguage dialog(session, settings, setFormText, windowIcon);
    dialog.exec();
}

QAbstractButton *FrmLanguage::cmdLanguage(int index) const
{
    if (index < 0 || index >= kLanguageCount)
        return nullptr;
    return cmdLanguage_[index];
}

void FrmLanguage::showEvent(QShowEvent *event)
{
    // A spontaneous show comes from the window system, as on restoring a minimised window; loading
    // again would move the focus back.
    if (!event->spontaneous())
        Form_Load();
    QDialog::showEvent(event);
}

void FrmLanguage::Form_Load()
{
    if (!windowIcon_.isNull())
        setWindowIcon(windowIcon_);
    setWindowTitle(languageDialogCaption(session_.intLanguage));
    cmdLanguage_[preselectedLanguage()]->setFocus();
}

int FrmLanguage::preselectedLanguage()
{
    std::vector<qint16> offered;
    for (int index = 0; index < kLanguageCount; ++index) {
        if (kFlagButtons[index].visible)
            offered.push_back(qint16(index));
    }
    const auto isOffered
        = [&offered](qint16 code) { return std::find(offered.begin(), offered.end(), code) != offered.end(); };
    // A stored code that is not offered, such as 8, gives English without asking the desktop's
    // languages.
    if (const std::optional<qint16> stored = settings_.storedLanguage())
        return isOffered(*stored) ? *stored : Language::English;
    // With "de-DE", "sv-FI" German is passed over as not offered and Swedish, 4, is returned.
    return desktopLanguage(desktopLanguages_, offered).value_or(qint16(Language::English));
}

void FrmLanguage::cmdLanguage_Click(int index)
{
    // A second click queued behind the first must not store again.
    if (chosen_)
        return;
    // Set before SaveLanguage, whose callbacks may run an event loop and deliver that second
    // click.
    chosen_ = true;
    settings_.SaveLanguage(qint16(index), setFormText_);
    accept();
}

} // namespace i18n
