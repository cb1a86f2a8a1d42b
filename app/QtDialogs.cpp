#include "app/QtDialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>

namespace kelvara {
namespace {

// A window of its own does not take its parent's font; the program's are laid out for it.
void useWindowFont(QWidget& dialog, const QWidget* parent)
{
    if (parent)
        dialog.setFont(parent->window()->font());
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.setEscapeButton(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    useWindowFont(box, parent);
    box.exec();
}

} // namespace

void QtDialogs::showMessage(QWidget* parent, const QString& caption, const QString& text)
{
    showBox(parent, QMessageBox::NoIcon, caption, text);
}

void QtDialogs::showError(QWidget* parent, const QString& caption, const QString& text)
{
    showBox(parent, QMessageBox::Critical, caption, text);
}

bool QtDialogs::askConfirmation(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    // Files move on a Yes only: a stray Enter or Escape leaves them alone.
    box.setEscapeButton(QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    useWindowFont(box, parent);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::askSaveFileName(QWidget* parent, const QString& folder, const QString& defaultName)
{
    QFileDialog dialog(parent);
    // A desktop's own dialog would not take the window's font.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    useWindowFont(dialog, parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!folder.isEmpty())
        dialog.setDirectory(folder);
    dialog.selectFile(defaultName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

QUrl documentUrl(const QString& target)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    if (scheme.match(target).hasMatch())
        return QUrl(target);
    return QUrl::fromLocalFile(target);
}

void QtDialogs::openDocument(const QString& target, bool)
{
    // How the opened window is sized is the desktop's choice here.
    QDesktopServices::openUrl(documentUrl(target));
}

} // namespace kelvara
