#pragma once

#include "app/Dialogs.h"

#include <QUrl>

namespace kelvara {

class QtDialogs final : public Dialogs {
public:
    void showMessage(QWidget* parent, const QString& caption, const QString& text) override;
    void showError(QWidget* parent, const QString& caption, const QString& text) override;
    bool askConfirmation(QWidget* parent, const QString& caption, const QString& text) override;
    std::optional<QString> askSaveFileName(QWidget* parent, const QString& folder, const QString& defaultName) override;
    void openDocument(const QString& target, bool maximized) override;
};

// A file path becomes a file address; anything with a scheme ("mailto:", "https:") stays.
QUrl documentUrl(const QString& target);

} // namespace kelvara
