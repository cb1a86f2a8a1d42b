#include "app/MainUnit.h"

namespace kelvara {

void TMainForm::Button2Click()
{
}

} // namespace kelvara
