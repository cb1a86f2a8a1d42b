#include "app/MainUnit.h"

namespace kelvara {

void TMainForm::Button4Click()
{
}

void TMainForm::Button9Click()
{
}

void TMainForm::Button10Click()
{
}

void TMainForm::Button11Click()
{
}

void TMainForm::Button5Click()
{
    close();
}

void TMainForm::Button6Click()
{
}

void TMainForm::Label4DblClick()
{
    SaveKeyList = true;
}

} // namespace kelvara
