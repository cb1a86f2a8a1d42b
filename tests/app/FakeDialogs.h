// Stands in for every message box, the save dialog and the desktop's "open": records
// what the window showed and answers as the test scripted.
#pragma once

#include "app/Dialogs.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace kelvara::test {

struct ShownBox {
    enum Kind { Message, Error, Confirmation } kind;
    QString caption;
    QString text;
};

struct OpenedDocument {
    QString target;
    bool maximized;
};

class FakeDialogs : public Dialogs {
public:
    void showMessage(QWidget*, const QString& caption, const QString& text) override
    {
        boxes.push_back({ShownBox::Message, caption, text});
        if (onBox)
            onBox(boxes.back());
    }
    void showError(QWidget*, const QString& caption, const QString& text) override
    {
        boxes.push_back({ShownBox::Error, caption, text});
        if (onBox)
            onBox(boxes.back());
    }
    bool askConfirmation(QWidget*, const QString& caption, const QString& text) override
    {
        boxes.push_back({ShownBox::Confirmation, caption, text});
        if (onBox)
            onBox(boxes.back());
        if (confirmAnswers.empty())
            return false;
        const bool answer = confirmAnswers.front();
        confirmAnswers.pop_front();
        return answer;
    }
    std::optional<QString> askSaveFileName(QWidget*, const QString& folder, const QString& defaultName) override
    {
        offeredFolders.push_back(folder);
        offeredNames.push_back(defaultName);
        if (saveAnswers.empty())
            return std::nullopt;
        // Copied out as a plain QString: GCC 12 misreads a copied optional<QString> as
        // maybe uninitialised, which -Werror turns into a failed build.
        const bool confirmed = saveAnswers.front().has_value();
        const QString answer = confirmed ? *saveAnswers.front() : QString();
        saveAnswers.pop_front();
        if (!confirmed)
            return std::nullopt;
        return answer;
    }
    void openDocument(const QString& target, bool maximized) override { opened.push_back({target, maximized}); }

    std::vector<ShownBox> boxes;
    std::function<void(const ShownBox&)> onBox;     // runs while the "box" is up
    std::deque<std::optional<QString>> saveAnswers; // nullopt = Cancel
    std::deque<bool> confirmAnswers;                // none left = No
    std::vector<QString> offeredFolders;
    std::vector<QString> offeredNames;
    std::vector<OpenedDocument> opened;
};

} // namespace kelvara::test
