#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the window texts of one language code set on the main window. A group that
// is not set for a code leaves its controls as they are.
namespace i18n {

struct ButtonPlace {
    int left = 0;  // twips
    int width = 0; // twips
};

struct FormTexts {
    // Set for every code.
    QString mnuMain;
    QString mnuMainLanguage;
    QString MnuMainExit;
    QString windowCaption;

    // The four labels and the List Courses button (codes 1, 3, 4 and English).
    struct Labels {
        QString lblCountry;
        QString lblRegion;
        QString lblClubList;
        QString lblTransfer;
        QString cmdListCourses;
        ButtonPlace listCoursesPlace;
    };
    std::optional<Labels> labels;

    // The main button: its connect caption, and its place where the code sets one.
    struct MainButtonText {
        QString caption;
        std::optional<ButtonPlace> place;
    };
    std::optional<MainButtonText> mainButton;

    // Tooltips of the four arrow buttons (codes 1, 3, 4 and English).
    struct Tooltips {
        QString cmdAdd;
        QString cmdAddAll;
        QString cmdRemove;
        QString cmdRemoveAll;
    };
    std::optional<Tooltips> tooltips;

    // The numbered instructions of the status label, one entry per line, joined by
    // CR LF with none after the last; font 9 points, left-justified. Not set for
    // codes 5 and 7.
    std::optional<QStringList> statusLines;
};

FormTexts formTexts(int code);

} // namespace i18n
