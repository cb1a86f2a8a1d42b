#include "app/MainUnit.h"

namespace kelvara {

void TMainForm::Button1Click()
{
}

} // namespace kelvara
