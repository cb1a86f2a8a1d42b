#include "app/MainUnit.h"

namespace kelvara {

void TMainForm::Button7Click()
{
}

} // namespace kelvara
