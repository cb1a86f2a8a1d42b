// Opens the real main window offscreen, with its help window and faked dialogs, and
// waits until its first activation has run the start-up steps.
#pragma once

#include "app/MainUnit.h"
#include "help/HelpUnit.h"
#include "tests/app/FakeDialogs.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kelvara::test {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TMainForm>(dialogs);
        help = std::make_unique<THelpForm>(*form, dialogs);
        form->setHelpForm(help.get());
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        ASSERT_FALSE(form->AppTitle.empty()) << "start-up steps did not run";
    }

    void TearDown() override
    {
        help.reset();
        form.reset();
    }

    FakeDialogs dialogs;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<THelpForm> help;
};

} // namespace kelvara::test
