// The main window's menu bar: the file commands, the options of Select and Make, the review
// window and the help. An item with a button beside it runs that button's handler; every item runs through
// TMainForm::guard.
#pragma once

#include <QString>

class QAction;
class QMenu;
class QMenuBar;

namespace kelvara {

class TMainForm;

struct MainMenu {
    QMenuBar* bar = nullptr;
    QMenu* file = nullptr;
    QMenu* make = nullptr;
    QMenu* review = nullptr;
    QMenu* help = nullptr;
    QAction* workFile = nullptr;       // Button4Click
    QAction* resultFile = nullptr;     // Button9Click
    QAction* showWorkFile = nullptr;   // Button10Click
    QAction* showResultFile = nullptr; // Button11Click
    QAction* exit = nullptr;           // Button5Click
    // Checked: Make takes unchanged photos from the photo-ID cache and keeps what it decodes
    // there. Kept in the settings under UsePhotoIdCacheKey.
    QAction* usePhotoIdCache = nullptr;
    // Checked: Select takes the files of every photo format Kelvara reads, not *.jpg alone.
    // Kept in the settings under AllPhotoFormatsKey.
    QAction* allPhotoFormats = nullptr;
    QAction* reviewDuplicates = nullptr;
    QAction* helpWindow = nullptr; // Button6Click
    QAction* buildInformation = nullptr;
};

inline constexpr const char* UsePhotoIdCacheKey = "make/usePhotoIdCache";
inline constexpr const char* AllPhotoFormatsKey = "select/allPhotoFormats";

// Makes the bar as a child of form; placing it is the form's business.
MainMenu buildMainMenu(TMainForm& form);

// The program, its version and the Qt and libjpeg-turbo it was built with.
QString buildInformationText(const TMainForm& form);

} // namespace kelvara
