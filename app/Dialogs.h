// Everything the windows show or hand outside themselves: message boxes, the save-file
// dialog and the desktop's "open". The program uses the Qt implementation; the GUI tests
// put a recording fake in its place. Boxes and dialogs take the font of parent's window.
#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace kelvara {

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A plain message: the caption, the text word-wrapped, no icon, one OK button that
    // Enter and Escape also press.
    virtual void showMessage(QWidget* parent, const QString& caption, const QString& text) = 0;
    // The error box: like a message, with the error icon.
    virtual void showError(QWidget* parent, const QString& caption, const QString& text) = 0;
    // A question with Yes and No, No the default and Escape's answer: true for Yes.
    virtual bool askConfirmation(QWidget* parent, const QString& caption, const QString& text) = 0;
    // The save-file dialog, opened in folder (its own choice when empty) on a bare default
    // name, without filter, default extension or overwrite question. The chosen full path,
    // or nothing when cancelled.
    virtual std::optional<QString> askSaveFileName(QWidget* parent, const QString& folder,
                                                   const QString& defaultName) = 0;
    // Hands a file path or an address to the desktop's own "open". Failures are silent.
    virtual void openDocument(const QString& target, bool maximized) = 0;
};

} // namespace kelvara
